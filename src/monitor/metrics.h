#pragma once

#include "brain/records.h"

#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace kavrel {

// The Brain API's current-metrics object as a MetricsSnapshot: bytes become GB of
// 1073741824 bytes, a missing or null member counts as 0, and a present member of the
// wrong kind fails the whole transform (nullopt) so that nothing half-read is shown.
std::optional<MetricsSnapshot> _transformBrainMetrics(const nlohmann::json& response);

// The fixed sample values shown, with a banner, when the Brain API gives no usable metrics.
MetricsSnapshot _createMockMetrics();

// What the monitor shows, as texts in their display formats and bar fractions (0 to 1),
// for the views to bind to. Lists hold at most the first five entries.
// Snapshot: cpuUsage, cpuUsageBar, cpuTemp, cpuTempBar, ram, ramBar, gpu, gpuBar,
// disks [{name, value, bar}], processes (see topProcessRows).
QVariantMap metricsView(const MetricsSnapshot& snapshot);
// [{name, cpu, memory}]
QVariantList topProcessRows(const nlohmann::json& processes);
// [{headline, peakTemp, startTime, process}]
QVariantList cpuEventBoxes(const nlohmann::json& events);
// {avgCpu, peakCpu, avgTemp, peakTemp, highLoad}; highLoad is empty when there is no
// count above 0. A null QVariant when there is no summary.
QVariant weeklySummaryView(const std::optional<nlohmann::json>& summary);

} // namespace kavrel
