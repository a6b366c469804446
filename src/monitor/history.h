#pragma once

#include "brain/records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace kavrel {

// The history answer as samples, in the order received. A missing member, a missing
// group or a null reads as 0; nullopt when the answer is not an array of objects or a
// member that is present has the wrong kind, so that no chart shows a half-read history.
std::optional<QList<MetricsHistoryPoint>> readMetricsHistory(const nlohmann::json& samples);

// The range keys, in the order the selector offers them.
const QStringList& historyRanges();

// The elapsed time a range key covers; a key that is not one of historyRanges() covers
// what "1h" does.
std::chrono::seconds historySpan(const QString& range);

// The history request's query for `range` ending at `end`: "from=" start "&to=" end,
// both local wall-clock times (see localIsoDateTime).
QString historyQuery(std::chrono::system_clock::time_point end, const QString& range);

} // namespace kavrel
