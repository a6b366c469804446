#include "monitor/history.h"

#include "util/formats.h"

namespace kavrel {

const QStringList& historyRanges() {
    static const QStringList keys{QStringLiteral("1h"), QStringLiteral("6h"), QStringLiteral("24h"),
                                  QStringLiteral("7d")};
    return keys;
}

std::chrono::seconds historySpan(const QString& range) {
    using namespace std::chrono_literals;
    static const std::chrono::seconds spans[] = {1h, 6h, 24h, 7 * 24h};
    const qsizetype index = historyRanges().indexOf(range);
    return spans[index < 0 ? 0 : index];
}

QString historyQuery(std::chrono::system_clock::time_point end, const QString& range) {
    // The span is subtracted before either reading becomes wall-clock time, so that it
    // stays exact across a daylight-saving change.
    return QStringLiteral("from=%1&to=%2")
        .arg(localIsoDateTime(end - historySpan(range)), localIsoDateTime(end));
}

} // namespace kavrel
