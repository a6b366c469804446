#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace kavrel {

// The range keys, in the order the selector offers them.
const QStringList& historyRanges();

// The elapsed time a range key covers; a key that is not one of historyRanges() covers
// what "1h" does.
std::chrono::seconds historySpan(const QString& range);

// The history request's query for `range` ending at `end`: "from=" start "&to=" end,
// both local wall-clock times (see localIsoDateTime).
QString historyQuery(std::chrono::system_clock::time_point end, const QString& range);

} // namespace kavrel
