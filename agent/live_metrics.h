#pragma once

#include "system_readers.h"

#include <QDateTime>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>

namespace kavrel::brain {

class SensorsCpuTemp;
class Nvml;

// The machine at one moment; rates (CPU, processes) cover the time since the reading before.
struct Reading {
    QDateTime time;
    double cpuUsage = 0; // percent of all cores
    int cores = 0;
    std::optional<double> cpuTemp;
    std::optional<Memory> memory;
    QList<Disk> disks;
    std::optional<Gpu> gpu;
    QList<TopProcess> topProcesses;
};

// Takes readings of the machine under `roots`. Not thread-safe: one owner samples.
class Sampler {
public:
    explicit Sampler(SystemRoots roots = {});
    ~Sampler();
    Reading sample();

private:
    SystemRoots m_roots;
    std::optional<CpuTimes> m_cpu;
    QList<ProcessTicks> m_processes;
    std::unique_ptr<SensorsCpuTemp> m_sensors;
    std::unique_ptr<Nvml> m_nvml;
    qint64 m_pageSize;
};

// The newest reading, handed from the sampling thread to the server's workers.
class LatestReading {
public:
    void set(Reading reading);
    std::shared_ptr<const Reading> get() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Reading> m_reading = std::make_shared<Reading>();
};

// The current-metrics answer: bytes as integers, percentages and temperatures with two
// decimals; a value the machine does not have (no sensor, no GPU) is left out.
nlohmann::json currentMetricsJson(const Reading& reading);

// Local wall-clock time without a zone (2024-03-05T14:07:31), the form the dashboard
// shows as written; `secs` since the epoch.
std::string localTimestamp(qint64 secs);
double round2(double value);

} // namespace kavrel::brain
