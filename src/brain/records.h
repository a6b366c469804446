#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace kavrel {

// The dashboard's own records of what the Brain API delivers. Each is built whole
// and replaced whole; nothing edits one in place.

struct DiskMetrics {
    QString name;
    double percent = 0;
    double used_gb = 0;
    double total_gb = 0;
    double temp = 0;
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
};

struct MetricsHistoryPoint {
    double cpuUsage = 0;
    double cpuTemp = 0;
    double ramPercent = 0;
    double gpuTemp = 0;
};

// Containers and services are kept as the decoded JSON objects, unchanged; their
// readers take the members they need.
using ContainerInfo = nlohmann::json;
using ServiceInfo = nlohmann::json;

} // namespace kavrel
