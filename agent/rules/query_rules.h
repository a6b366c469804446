#pragma once

#include <QByteArray>
#include <QUrlQuery>

#include <optional>
#include <utility>
#include <variant>

namespace kavrel::brain {

// How the Brain API reads the queries of its reads: kavrel-brain's routes and the simulator
// both read them with these. Each gives what was asked for, or the detail of the 400 that a
// query it cannot read gets.
template <typename Asked> using QueryRead = std::variant<Asked, const char*>;

// The history range: from and to as ISO 8601 date-times, local time when they carry no zone,
// from not after to. The first and last second of the samples within it, since the epoch.
QueryRead<std::pair<qint64, qint64>> historyRange(const QUrlQuery& query);

// The CPU events' "limit": a whole number from 1 to 1000; absent means 10.
QueryRead<int> eventLimit(const QUrlQuery& query);

// What a service's journal is asked for: its last `lines` ("lines", 1 to journalMostLines;
// absent means 100), or up to journalMostLines that came after `after` (a cursor an earlier
// answer gave; empty: from the first one held). Never both.
constexpr int journalMostLines = 1000;
struct JournalAsk {
    int lines = 100;
    std::optional<QByteArray> after;
};
QueryRead<JournalAsk> journalAsk(const QUrlQuery& query);

} // namespace kavrel::brain
