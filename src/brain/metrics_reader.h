#pragma once

#include "brain/records.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>

namespace kavrel {

// The Brain API's metrics answers as records. Nothing here knows how they are shown.

// The current-metrics object as a MetricsSnapshot: bytes become GB of 1073741824 bytes,
// a missing or null member counts as 0, and a present member of the wrong kind fails the
// whole transform (nullopt) so that nothing half-read is shown.
// NOLINTNEXTLINE(readability-identifier-naming)
std::optional<MetricsSnapshot> _transformBrainMetrics(const nlohmann::json& response);

// The fixed sample values shown, with a banner, when the Brain API gives no usable metrics.
// NOLINTNEXTLINE(readability-identifier-naming)
MetricsSnapshot _createMockMetrics();

// The history answer's body as samples, in the order received. A missing member, a missing
// group or a null reads as 0; nullopt when the body is not JSON, not an array of objects, or
// a member that is read has the wrong kind, so that no chart shows a half-read history.
// Read as it is parsed: a week is a megabyte of JSON, whose parsed tree would be ten times
// that in small allocations, kept by the allocator after they are freed.
std::optional<QList<MetricsHistoryPoint>> readMetricsHistory(const QByteArray& body);

// The insight readers take every element in order; anything that is not a list reads as
// an empty one, and an element that is not an object as one with every member missing.
QList<TopProcess> readTopProcesses(const nlohmann::json& processes);
QList<CpuEvent> readCpuEvents(const nlohmann::json& events);
WeeklySummary readWeeklySummary(const nlohmann::json& summary);

} // namespace kavrel
