#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QValueAxis>
#include <QXYSeries>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

class AdminDashboardState;

// Puts the dashboard's history into one chart: each line series it is given gets a curve
// through its value of every sample at the sample's index (none thinned), and the axes
// get the bounds of all those values together, so that series in different units share
// one scale. It draws when a new history arrives, not on every repaint: redrawing a week
// of samples is the expensive part of the page.
//
// The curve is computed here and drawn as a line: Qt Charts' own spline series strokes
// every sample as a Bezier segment, which takes over 100 ms per chart for a week of
// samples; a polyline with the curve's points takes a tenth of that.
class HistoryChartFeed : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("dashboard/admin_dashboard_state.h")

    Q_PROPERTY(kavrel::AdminDashboardState* dashboard MEMBER m_dashboard NOTIFY inputsChanged)
    // The series to fill; those left unset are not part of the chart.
    Q_PROPERTY(QXYSeries* cpuUsage MEMBER m_cpuUsage NOTIFY inputsChanged)
    Q_PROPERTY(QXYSeries* cpuTemperature MEMBER m_cpuTemperature NOTIFY inputsChanged)
    Q_PROPERTY(QXYSeries* ramUsage MEMBER m_ramUsage NOTIFY inputsChanged)
    Q_PROPERTY(QXYSeries* gpuTemperature MEMBER m_gpuTemperature NOTIFY inputsChanged)
    // The network's totals, in the unit of rateUnit: the samples that hold them, in order.
    Q_PROPERTY(QXYSeries* netReceived MEMBER m_netReceived NOTIFY inputsChanged)
    Q_PROPERTY(QXYSeries* netSent MEMBER m_netSent NOTIFY inputsChanged)
    // "KB/s": the largest unit of 1024 bytes a second the highest rate reaches.
    Q_PROPERTY(QString rateUnit READ rateUnit NOTIFY summaryChanged)
    // The horizontal axis of sample indices, the vertical one, and optionally a second
    // vertical one that labels the same scale on the other side.
    Q_PROPERTY(QValueAxis* indexAxis MEMBER m_indexAxis NOTIFY inputsChanged)
    Q_PROPERTY(QValueAxis* valueAxis MEMBER m_valueAxis NOTIFY inputsChanged)
    Q_PROPERTY(QValueAxis* mirrorAxis MEMBER m_mirrorAxis NOTIFY inputsChanged)
    // Spacing of the index axis's ticks: a multiple of 10 that keeps them at most
    // maxIndexTicks, so that every tick falls on an index that is a multiple of 10.
    Q_PROPERTY(int indexTickInterval READ indexTickInterval NOTIFY indexTickIntervalChanged)
    // The chart in words, for a reader: the range, then each series' latest, lowest,
    // average and highest value. Follows the samples the series were given.
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)

public:
    static constexpr int maxIndexTicks = 8;
    // Sparse histories get points between their samples until the curve has about this
    // many; dense ones (a sample or more per pixel) need none.
    static constexpr qsizetype smoothCurvePoints = 1000;
    static constexpr qsizetype maxPointsBetween = 16;

    explicit HistoryChartFeed(QObject* parent = nullptr);

    int indexTickInterval() const { return m_indexTickInterval; }
    static int indexTickIntervalFor(qsizetype samples);
    QString summary() const { return m_summary; }
    QString rateUnit() const { return m_rateUnit; }
    // One series of the summary: "CPU usage: latest 3.0%, lowest 1.0%, average 2.0%,
    // highest 3.0%" for the values {1, 2, 3}; empty for none.
    static QString describeSeries(const QString& name, const QString& unit,
                                  const QList<double>& values);
    // A smooth curve through values[i] at x = i for every i, with points in between
    // while the values are few. Monotone between neighbours (Fritsch-Carlson), so the
    // curve never leaves the range of the two samples it joins.
    static QList<QPointF> curveThrough(const QList<double>& values);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void inputsChanged();
    void indexTickIntervalChanged();
    void summaryChanged();

private:
    void feed();

    QPointer<AdminDashboardState> m_dashboard;
    QPointer<QXYSeries> m_cpuUsage, m_cpuTemperature, m_ramUsage, m_gpuTemperature;
    QPointer<QXYSeries> m_netReceived, m_netSent;
    QPointer<QValueAxis> m_indexAxis, m_valueAxis, m_mirrorAxis;
    QMetaObject::Connection m_historyChanged;
    int m_indexTickInterval = indexTickIntervalFor(0);
    QString m_summary;
    QString m_rateUnit = QStringLiteral("B/s");
    bool m_complete = false;
};

} // namespace kavrel
