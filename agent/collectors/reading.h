#pragma once

#include "system_readers.h"

#include <QDateTime>

#include <chrono>

namespace kavrel::brain {

// One network interface that carries the machine's traffic: a physical one or a bridge.
struct InterfaceTraffic {
    QString name;
    bool bridge = false;
    quint64 receivedBytes = 0; // the kernel's counters since the interface came up
    quint64 sentBytes = 0;
    std::optional<double> receivedPerSecond; // over the time since the reading before
    std::optional<double> sentPerSecond;
};

// One whole block device's traffic and the time it was busy.
struct DeviceTraffic {
    QString device;        // e.g. nvme0n1
    quint64 readBytes = 0; // the kernel's counters since boot
    quint64 writtenBytes = 0;
    quint64 busyMs = 0;
    std::optional<double> readPerSecond;
    std::optional<double> writtenPerSecond;
    std::optional<double> busyPercent;
};

// What one container's cgroup says it uses.
struct ContainerLoad {
    QString id;   // Docker's full id
    QString name; // empty when Docker did not name it (or the config does not open it)
    std::optional<double> cpuSeconds;   // CPU time of all its processes since it started
    std::optional<double> cpuPercent;   // of one core, summed over the cores
    std::optional<quint64> memoryBytes; // less the page cache it could give back
};

// A process that holds GPU memory or uses the GPU's engines.
struct GpuUser {
    int pid = 0;
    QString name;
    QString containerId; // Docker's full id when it runs in a container
    QString container;   // its name, when Docker named it and the config opens it
    std::optional<quint64> memoryBytes;
    std::optional<double> enginePercent; // its busiest engine's share of the time
};

struct FanSpeed {
    QString label;
    quint64 rpm = 0;
};

// The machine at one moment; rates cover the time since the reading before. A figure a
// collector could not read (no such file, a collector the kernel kept waiting) is absent.
struct Reading {
    QDateTime time;
    std::chrono::steady_clock::time_point monotonic{};
    double cpuUsage = 0; // percent of all cores
    int cores = 0;
    std::optional<double> cpuTemp;
    std::optional<Memory> memory;
    QList<Disk> disks;
    std::optional<Gpu> gpu;
    QList<TopProcess> topProcesses;
    std::optional<QList<InterfaceTraffic>> network;
    std::optional<QList<DeviceTraffic>> diskIo;
    std::optional<QList<ContainerLoad>> containers;
    std::optional<QList<GpuUser>> gpuProcesses;
    std::optional<QList<FanSpeed>> fans;
};

} // namespace kavrel::brain
