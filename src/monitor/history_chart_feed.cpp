#include "monitor/history_chart_feed.h"

#include "dashboard/admin_dashboard_state.h"
#include "util/formats.h"

#include <QChart>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace kavrel {

HistoryChartFeed::HistoryChartFeed(QObject* parent) : QObject(parent) {
    // Set after creation (a chart shown later, a series swapped): fill again.
    connect(this, &HistoryChartFeed::inputsChanged, this, &HistoryChartFeed::feed);
}

void HistoryChartFeed::componentComplete() {
    m_complete = true;
    feed();
}

int HistoryChartFeed::indexTickIntervalFor(qsizetype samples) {
    const qsizetype span = std::max<qsizetype>(samples - 1, 1);
    for (qsizetype decade = 10;; decade *= 10)
        for (const qsizetype step : {decade, 2 * decade, 5 * decade})
            if (span / step < maxIndexTicks)
                return int(std::min<qsizetype>(step, std::numeric_limits<int>::max()));
}

QList<QPointF> HistoryChartFeed::curveThrough(const QList<double>& values) {
    const qsizetype n = values.size();
    if (n < 2)
        return n == 0 ? QList<QPointF>() : QList<QPointF>{{0, values.first()}};
    const qsizetype between =
        std::clamp<qsizetype>((smoothCurvePoints + n - 2) / (n - 1) - 1, 0, maxPointsBetween);

    // Tangents: the mean of the neighbouring slopes, flat at a turn, then limited so that
    // no segment overshoots.
    QList<double> tangent(n);
    tangent[0] = values[1] - values[0];
    tangent[n - 1] = values[n - 1] - values[n - 2];
    for (qsizetype i = 1; i < n - 1; ++i) {
        const double before = values[i] - values[i - 1];
        const double after = values[i + 1] - values[i];
        tangent[i] = before * after > 0 ? (before + after) / 2 : 0;
    }
    for (qsizetype i = 0; i < n - 1; ++i) {
        const double slope = values[i + 1] - values[i];
        if (slope == 0) {
            tangent[i] = tangent[i + 1] = 0;
            continue;
        }
        const double a = tangent[i] / slope;
        const double b = tangent[i + 1] / slope;
        const double length = std::hypot(a, b);
        if (length > 3) {
            tangent[i] = 3 * a / length * slope;
            tangent[i + 1] = 3 * b / length * slope;
        }
    }

    QList<QPointF> curve;
    curve.reserve((n - 1) * (between + 1) + 1);
    for (qsizetype i = 0; i < n - 1; ++i) {
        curve.append({double(i), values[i]});
        for (qsizetype step = 1; step <= between; ++step) {
            // Cubic Hermite form between samples i and i + 1.
            const double t = double(step) / double(between + 1);
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * values[i] + (t3 - 2 * t2 + t) * tangent[i] +
                             (-2 * t3 + 3 * t2) * values[i + 1] + (t3 - t2) * tangent[i + 1];
            curve.append({double(i) + t, y});
        }
    }
    curve.append({double(n - 1), values[n - 1]});
    return curve;
}

QString HistoryChartFeed::describeSeries(const QString& name, const QString& unit,
                                         const QList<double>& values) {
    if (values.isEmpty())
        return {};
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    const double average = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    const auto figure = [&unit](double value) { return oneDecimal(value) + unit; };
    return QStringLiteral("%1: latest %2, lowest %3, average %4, highest %5")
        .arg(name, figure(values.last()), figure(*lowest), figure(average), figure(*highest));
}

void HistoryChartFeed::feed() {
    if (!m_complete)
        return;
    QObject::disconnect(m_historyChanged);
    if (m_dashboard)
        m_historyChanged = connect(m_dashboard, &AdminDashboardState::metricsHistoryChanged, this,
                                   &HistoryChartFeed::feed);
    const QList<MetricsHistoryPoint> samples =
        m_dashboard ? m_dashboard->metricsHistory().value_or(QList<MetricsHistoryPoint>())
                    : QList<MetricsHistoryPoint>();

    using Point = MetricsHistoryPoint;
    using Value = std::optional<double> (*)(const Point&);
    const struct {
        QXYSeries* series;
        Value value;
        const char* name;
        const char* unit; // null: a rate, in rateUnit
    } lines[] = {
        {m_cpuUsage, [](const Point& p) { return std::optional(p.cpuUsage); }, "CPU usage", "%"},
        {m_cpuTemperature, [](const Point& p) { return std::optional(p.cpuTemp); },
         "CPU temperature", "°C"},
        {m_ramUsage, [](const Point& p) { return std::optional(p.ramPercent); }, "RAM usage", "%"},
        {m_gpuTemperature, [](const Point& p) { return std::optional(p.gpuTemp); },
         "GPU temperature", "°C"},
        {m_netReceived, [](const Point& p) { return p.network.receivedPerSecond; }, "Received",
         nullptr},
        {m_netSent, [](const Point& p) { return p.network.sentPerSecond; }, "Sent", nullptr},
    };
    // Each series' values: of the samples that hold its figure (the network totals may be
    // missing from older samples).
    QList<QList<double>> values;
    double highestRate = 0;
    for (const auto& line : lines) {
        values.append(QList<double>());
        if (!line.series)
            continue;
        for (const Point& sample : samples)
            if (const std::optional<double> value = line.value(sample))
                values.last().append(*value);
        if (!line.unit && !values.last().isEmpty())
            highestRate = std::max(highestRate,
                                   *std::max_element(values.last().begin(), values.last().end()));
    }
    const ByteUnit rateUnit = byteUnitOf(highestRate);
    const double rateScale = rateUnit.divisor;
    m_rateUnit = rateUnit.name + QStringLiteral("/s");

    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    qsizetype drawn = 0;
    QStringList summary{QStringLiteral("Last %1, %2 samples")
                            .arg(m_dashboard ? m_dashboard->selectedTimeRange() : QString())
                            .arg(samples.size())};
    for (std::size_t l = 0; l < std::size(lines); ++l) {
        const auto& [series, value, name, unit] = lines[l];
        if (!series)
            continue;
        QList<double>& shown = values[qsizetype(l)];
        for (double& v : shown) {
            v /= unit ? 1 : rateScale;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        drawn = std::max(drawn, shown.size());
        summary << describeSeries(QString::fromUtf8(name),
                                  unit ? QString::fromUtf8(unit) : u' ' + m_rateUnit, shown);
        const QList<QPointF> curve = curveThrough(shown);
        // The chart tweens a change point by point; between curves of different lengths it
        // can only play its animation over identical frames, each drawing every point
        // again. Such a change (another range, most of all) is drawn at once.
        QChart* chart = series->chart();
        const QChart::AnimationOptions animation =
            chart ? chart->animationOptions() : QChart::NoAnimation;
        const bool jump = chart && curve.size() != series->count();
        if (jump)
            chart->setAnimationOptions(QChart::NoAnimation);
        series->replace(curve);
        if (jump)
            chart->setAnimationOptions(animation);
    }

    // Ticks spaced for a week over the range of an hour are few; the other way round they
    // would be a label for every tenth sample of a week, laid out for nothing. So the
    // spacing widens before the range does and narrows after it.
    const int interval = indexTickIntervalFor(drawn);
    const auto space = [this, interval] {
        if (std::exchange(m_indexTickInterval, interval) != interval)
            emit indexTickIntervalChanged();
    };
    if (interval > m_indexTickInterval)
        space();
    if (drawn > 0) {
        // One value or a flat line still needs a span to draw in.
        const auto range = [](QValueAxis* axis, double min, double max) {
            if (axis)
                axis->setRange(min == max ? min - 1 : min, min == max ? max + 1 : max);
        };
        range(m_indexAxis, 0, double(drawn - 1));
        range(m_valueAxis, low, high);
        range(m_mirrorAxis, low, high);
    }
    space();
    summary.removeAll(QString());
    if (const QString words = summary.join(QStringLiteral(". ")); words != m_summary) {
        m_summary = words;
        emit summaryChanged();
    }
}

} // namespace kavrel
