#include "query_rules.h"

#include <QDateTime>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

std::optional<qint64> msecsOf(const QUrlQuery& query, const QString& key) {
    if (!query.hasQueryItem(key))
        return std::nullopt;
    const QDateTime time =
        QDateTime::fromString(query.queryItemValue(key, QUrl::FullyDecoded), Qt::ISODateWithMs);
    return time.isValid() ? std::optional(time.toMSecsSinceEpoch()) : std::nullopt;
}

qint64 floorSeconds(qint64 msecs) {
    return msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
}

// A whole number from 1 to `most` under `key`, `absent` when there is none.
std::optional<int> countOf(const QUrlQuery& query, const QString& key, int absent, int most) {
    if (!query.hasQueryItem(key))
        return absent;
    bool ok = false;
    const int count = query.queryItemValue(key).toInt(&ok);
    return ok && count >= 1 && count <= most ? std::optional(count) : std::nullopt;
}

} // namespace

QueryRead<std::pair<qint64, qint64>> historyRange(const QUrlQuery& query) {
    const auto from = msecsOf(query, u"from"_s);
    const auto to = msecsOf(query, u"to"_s);
    if (!from || !to || *from > *to)
        return "from and to must be ISO 8601 date-times, from not after to";
    // Samples are stored by the second: only those within the range's milliseconds.
    return std::pair(-floorSeconds(-*from), floorSeconds(*to));
}

QueryRead<int> eventLimit(const QUrlQuery& query) {
    if (const auto limit = countOf(query, u"limit"_s, 10, 1000))
        return *limit;
    return "limit must be a whole number from 1 to 1000";
}

QueryRead<JournalAsk> journalAsk(const QUrlQuery& query) {
    const auto lines = countOf(query, u"lines"_s, JournalAsk{}.lines, journalMostLines);
    if (query.hasQueryItem(u"after"_s) && query.hasQueryItem(u"lines"_s))
        return "ask for lines or for what came after a cursor, not both";
    if (!lines)
        return "lines must be a whole number from 1 to 1000";
    if (!query.hasQueryItem(u"after"_s))
        return JournalAsk{*lines, std::nullopt};
    return JournalAsk{*lines, query.queryItemValue(u"after"_s, QUrl::FullyDecoded).toUtf8()};
}

} // namespace kavrel::brain
