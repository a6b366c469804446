#pragma once

#include "brain_api/machine_figures.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kavrel::brain_api {

// The metrics answers as kavrel-brain and the simulator write them: bytes as whole numbers,
// percentages and temperatures to two decimals, a value the machine does not have (no sensor,
// no GPU) left out. The dashboard reads them by rules of its own.

// Local wall-clock time without a zone, to the second (2024-03-05T14:07:31), as the answers give
// their times; `secs` since the epoch.
std::string localTimestamp(qint64 secs);

struct CpuNow {
    double usage = 0; // percent of all cores
    int cores = 0;
    std::optional<double> temp;
};

struct RamNow {
    double percent = 0;
    qint64 used = 0; // bytes
    qint64 total = 0;
};

struct GpuNow {
    QString name;
    std::optional<double> temp;
    std::optional<double> usage;
};

struct DiskNow {
    QString name; // the device
    QString mountPoint;
    double percent = 0;
    qint64 used = 0; // bytes
    qint64 total = 0;
    std::optional<double> temp;
    std::optional<DeviceIo> io; // of the block device its filesystem sits on
};

struct ProcessNow {
    qint64 pid = 0;
    QString name;
    double cpuPercent = 0; // of one core, summed over the cores
    // Whole MB, or to a tenth: the dashboard shows 512 and 512.0 as they are spelled.
    std::variant<qint64, double> memoryMb;
};

// GET /metrics/hardware/current.
struct CurrentMetrics {
    qint64 time = 0; // seconds since the epoch
    CpuNow cpu;
    std::optional<RamNow> ram;
    std::optional<GpuNow> gpu;
    QList<DiskNow> disks;
    QList<ProcessNow> topProcesses;
    MachineFigures further;
};
nlohmann::json writeCurrentMetrics(const CurrentMetrics& metrics);

// A member of a history point beyond its groups, by name (the network totals:
// netReceivedMember, netSentMember); absent or not finite: left out.
struct HistoryFigure {
    const char* member;
    std::optional<double> value;
};

// One point of GET /metrics/hardware/history.
struct HistoryPoint {
    qint64 time = 0;
    double cpuUsage = 0;
    std::optional<double> cpuTemp;
    double ramPercent = 0;
    std::optional<double> gpuTemp;
    std::optional<double> gpuUsage;
    QVarLengthArray<HistoryFigure, 4> further;
};
// The answer of `count` points, `pointAt` giving each in turn. Written straight as text: a week
// is ten thousand points, and building them as JSON objects first took longer than the whole
// answer may.
QByteArray writeHistory(qsizetype count, const std::function<HistoryPoint(qsizetype)>& pointAt);

// One element of GET /metrics/events/cpu: a stretch of samples at or over the CPU threshold.
struct HighLoadEvent {
    qint64 start = 0;        // the first sample's time
    qint64 durationSecs = 0; // from the first sample to one interval past the last
    double peakCpu = 0;
    std::optional<double> peakTemp;
    QString topProcess; // the top process of the sample with the peak CPU
};
nlohmann::json writeHighLoadEvent(const HighLoadEvent& event);

// GET /metrics/summary/weekly
struct WeeklySummary {
    double avgCpu = 0;
    double peakCpu = 0;
    std::optional<double> avgTemp;
    std::optional<double> peakTemp;
    qint64 highLoadCount = 0; // samples at or over the threshold
    qint64 samples = 0;
};
nlohmann::json writeWeeklySummary(const WeeklySummary& summary);

} // namespace kavrel::brain_api
