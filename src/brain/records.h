#pragma once

#include "brain_api/machine_figures.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace kavrel {

// The dashboard's own records of what the Brain API delivers. Each is built whole
// and replaced whole; nothing edits one in place.

// The metrics records' members keep the snake-case names the dashboard's readers and
// views know them by (usage_percent, total_gb).
// NOLINTBEGIN(readability-identifier-naming)
struct DiskMetrics {
    QString name;
    double percent = 0;
    double used_gb = 0;
    double total_gb = 0;
    double temp = 0;
    std::optional<brain_api::DeviceIo> io = std::nullopt; // of the device its filesystem is on
};

struct MetricsSnapshot {
    struct {
        double usage_percent = 0;
        double temperature = 0;
    } cpu;
    struct {
        double usage_percent = 0;
        double used_gb = 0;
        double total_gb = 0;
    } memory;
    struct {
        double temperature = 0;
        double usage_percent = 0;
    } gpu;
    QList<DiskMetrics> disks;
    // Passed on exactly as delivered; the process list's readers interpret it.
    nlohmann::json top_cpu_processes = nlohmann::json::array();
    // What a Brain may report beyond these; a Brain that does not leaves it all absent.
    brain_api::MachineFigures machine;
};
// NOLINTEND(readability-identifier-naming)

struct MetricsHistoryPoint {
    double cpuUsage = 0;
    double cpuTemp = 0;
    double ramPercent = 0;
    double gpuTemp = 0;
    brain_api::NetworkTotals network; // absent from a Brain that does not keep them
};

// The insight records are read leniently: a member that is missing or of another kind
// holds its empty value (0, absent), so that one odd member never hides the rest.

// One element of top_cpu_processes.
struct TopProcess {
    std::optional<QString> name;
    double cpuPercent = 0;
    nlohmann::json memoryMb; // the number as spelled (512 and 512.0 differ), or null
    bool operator==(const TopProcess&) const = default;
};

// One high-load period of /metrics/events/cpu.
struct CpuEvent {
    double durationSecs = 0;
    double peakCpu = 0;
    double peakTemp = 0;
    std::optional<QString> topProcess;
    std::optional<QString> startTime; // ISO 8601 as delivered
    bool operator==(const CpuEvent&) const = default;
};

// The answer of /metrics/summary/weekly.
struct WeeklySummary {
    double avgCpu = 0;
    double peakCpu = 0;
    double avgTemp = 0;
    double peakTemp = 0;
    nlohmann::json highLoadCount; // the number as spelled, or null
    bool operator==(const WeeklySummary&) const = default;
};

// Containers and services are kept as the decoded JSON objects, unchanged; their
// readers take the members they need.
using ContainerInfo = nlohmann::json;
using ServiceInfo = nlohmann::json;

} // namespace kavrel
