#include "monitor/history.h"

#include "brain/strict_reader.h"
#include "util/formats.h"

namespace kavrel {

using json = nlohmann::json;

std::optional<QList<MetricsHistoryPoint>> readMetricsHistory(const json& samples)
{
    if (!samples.is_array())
        return std::nullopt;
    StrictReader read;
    QList<MetricsHistoryPoint> points;
    points.reserve(qsizetype(samples.size()));
    for (const json& sample : samples) {
        if (!sample.is_object())
            return std::nullopt;
        const json& cpu = read.group(sample, "cpu", json::value_t::object);
        const json& ram = read.group(sample, "ram", json::value_t::object);
        const json& gpu = read.group(sample, "gpu", json::value_t::object);
        points.append({read.numberOrElse(cpu, "usage", "usage_percent"),
                       read.numberOrElse(cpu, "temp", "temperature"), read.number(ram, "percent"),
                       read.number(gpu, "temp")});
        if (!read.ok)
            return std::nullopt;
    }
    return points;
}

const QStringList& historyRanges()
{
    static const QStringList keys{QStringLiteral("1h"), QStringLiteral("6h"), QStringLiteral("24h"),
                                  QStringLiteral("7d")};
    return keys;
}

std::chrono::seconds historySpan(const QString& range)
{
    using namespace std::chrono_literals;
    static const std::chrono::seconds spans[] = {1h, 6h, 24h, 7 * 24h};
    const qsizetype index = historyRanges().indexOf(range);
    return spans[index < 0 ? 0 : index];
}

QString historyQuery(std::chrono::system_clock::time_point end, const QString& range)
{
    // The span is subtracted before either reading becomes wall-clock time, so that it
    // stays exact across a daylight-saving change.
    return QStringLiteral("from=%1&to=%2")
        .arg(localIsoDateTime(end - historySpan(range)), localIsoDateTime(end));
}

} // namespace kavrel
