#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace kavrel::brain_api {

// The machine's figures beyond CPU, memory, disk space and GPU load: throughput, disk I/O,
// the GPU's power and its processes, fans, and what each container uses. kavrel-brain and the
// simulator write them with these, the dashboard reads them with these.
//
// Each figure is optional: one the machine does not report (or, for a rate, has not yet
// measured twice) is absent, never zero. Reading holds to the same rule: a member of the wrong
// kind, negative or not finite reads as absent, and a list element without its name is left
// out. Writing leaves out what is absent, or not finite, or negative, so what one half writes
// the other reads back unchanged (rates and shares to two decimals, bytes and speeds whole).

// One interface's bytes per second.
struct InterfaceRates {
    enum class Kind { Physical, Bridge };
    QString name;
    std::optional<Kind> kind;
    std::optional<double> receivedPerSecond;
    std::optional<double> sentPerSecond;
    bool operator==(const InterfaceRates&) const = default;
};

// One block device's traffic and the share of the time it was busy.
struct DeviceIo {
    QString device;
    std::optional<double> readPerSecond;
    std::optional<double> writtenPerSecond;
    std::optional<double> busyPercent;
    bool operator==(const DeviceIo&) const = default;
};

struct GpuProcess {
    qint64 pid = 0;
    QString name;
    std::optional<QString> container; // only when the process runs in one
    std::optional<qint64> memoryBytes;
    std::optional<double> enginePercent;
    bool operator==(const GpuProcess&) const = default;
};

struct Fan {
    QString label;
    qint64 rpm = 0;
    bool operator==(const Fan&) const = default;
};

// The members these figures add to the current-metrics answer. A list that is absent is not
// known; an empty one is known to hold nothing.
struct MachineFigures {
    std::optional<QList<InterfaceRates>> network;
    std::optional<QList<DeviceIo>> diskIo;
    std::optional<double> gpuPowerWatts; // inside the answer's gpu object
    std::optional<QList<GpuProcess>> gpuProcesses;
    std::optional<QList<Fan>> fans;
    bool operator==(const MachineFigures&) const = default;
};

// What one element of the containers' list adds.
struct ContainerUsage {
    std::optional<double> cpuPercent; // of one core, summed over the cores
    std::optional<qint64> memoryBytes;
    bool operator==(const ContainerUsage&) const = default;
};

// What one history point adds: the listed interfaces' throughput together.
struct NetworkTotals {
    std::optional<double> receivedPerSecond;
    std::optional<double> sentPerSecond;
    bool operator==(const NetworkTotals&) const = default;
};

// The most elements a list is read with; the rest are left unread.
constexpr qsizetype maxListed = 64;
// The most characters of a name that are kept.
constexpr qsizetype maxNameLength = 128;
// The GPU's process list holds the largest users only, this many.
constexpr qsizetype maxGpuProcesses = 16;

// The members of a history point, for a reader that reads it as it is parsed.
inline constexpr char netReceivedMember[] = "net_rx_bytes_per_s";
inline constexpr char netSentMember[] = "net_tx_bytes_per_s";

// A figure's value by the reading rule: a finite number of at least zero, else absent.
std::optional<double> readFigure(const nlohmann::json& value);
// The member `key` of `object`; null when there is none or `object` is not an object.
const nlohmann::json* memberOf(const nlohmann::json& object, const char* key);
// To two decimals, as the answers give their figures.
double round2(double value);

// Adds the figures to `current`, the answer of GET /metrics/hardware/current. The GPU's power
// goes into the answer's gpu object, and only when there is one.
void putMachineFigures(nlohmann::json& current, const MachineFigures& figures);
MachineFigures readMachineFigures(const nlohmann::json& current);

// The I/O of the device a disk's filesystem sits on, in one element of the answer's disk list.
void putDiskIo(nlohmann::json& disk, const DeviceIo& io);
std::optional<DeviceIo> readDiskIo(const nlohmann::json& disk);

// In one element of GET /docker/containers' list.
void putContainerUsage(nlohmann::json& container, const ContainerUsage& usage);
ContainerUsage readContainerUsage(const nlohmann::json& container);

// In one point of GET /metrics/hardware/history.
void putNetworkTotals(nlohmann::json& point, const NetworkTotals& totals);
NetworkTotals readNetworkTotals(const nlohmann::json& point);

} // namespace kavrel::brain_api
