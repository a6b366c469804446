#pragma once

#include "brain/records.h"
#include "monitor/machine_view.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// What the system monitor shows of the Brain API's records: texts in their display
// formats and bar fractions (0 to 1). The views bind to these names; lists reach them
// typed, as lists of the row types below (QML reads a QList of a value type as a
// sequence of it, which qmllint checks like any other type).

class DiskView {
    Q_GADGET
    QML_VALUE_TYPE(diskView)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString value MEMBER value CONSTANT)
    Q_PROPERTY(double bar MEMBER bar CONSTANT)
    Q_PROPERTY(QString io MEMBER io CONSTANT)
public:
    QString name;
    QString value; // "67.8% (678.4/1000.0 GB)"
    double bar = 0;
    QString io; // deviceIoText()
    bool operator==(const DiskView&) const = default;
};

class ProcessRow {
    Q_GADGET
    QML_VALUE_TYPE(processRow)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString cpu MEMBER cpu CONSTANT)
    Q_PROPERTY(QString memory MEMBER memory CONSTANT)
public:
    QString name;
    QString cpu;
    QString memory;
    bool operator==(const ProcessRow&) const = default;
};

class MetricsView {
    Q_GADGET
    QML_VALUE_TYPE(metricsView)
    Q_PROPERTY(QString cpuUsage MEMBER cpuUsage CONSTANT)
    Q_PROPERTY(double cpuUsageBar MEMBER cpuUsageBar CONSTANT)
    Q_PROPERTY(QString cpuTemp MEMBER cpuTemp CONSTANT)
    Q_PROPERTY(double cpuTempBar MEMBER cpuTempBar CONSTANT)
    Q_PROPERTY(QString ram MEMBER ram CONSTANT)
    Q_PROPERTY(double ramBar MEMBER ramBar CONSTANT)
    Q_PROPERTY(QString gpu MEMBER gpu CONSTANT)
    Q_PROPERTY(double gpuBar MEMBER gpuBar CONSTANT)
    Q_PROPERTY(QList<kavrel::DiskView> disks MEMBER disks CONSTANT)
    Q_PROPERTY(QList<kavrel::ProcessRow> processes MEMBER processes CONSTANT)
    Q_PROPERTY(QList<kavrel::FigureRow> network MEMBER network CONSTANT)
    Q_PROPERTY(QList<kavrel::FigureRow> gpuProcesses MEMBER gpuProcesses CONSTANT)
    Q_PROPERTY(QList<kavrel::FigureRow> powerAndFans MEMBER powerAndFans CONSTANT)
public:
    QString cpuUsage;
    double cpuUsageBar = 0;
    QString cpuTemp;
    double cpuTempBar = 0;
    QString ram;
    double ramBar = 0;
    QString gpu;
    double gpuBar = 0;
    QList<DiskView> disks;
    QList<ProcessRow> processes; // the first five
    QList<FigureRow> network;
    QList<FigureRow> gpuProcesses;
    QList<FigureRow> powerAndFans;
    bool operator==(const MetricsView&) const = default;
};

class CpuEventBox {
    Q_GADGET
    QML_VALUE_TYPE(cpuEventBox)
    Q_PROPERTY(QString headline MEMBER headline CONSTANT)
    Q_PROPERTY(QString peakTemp MEMBER peakTemp CONSTANT)
    Q_PROPERTY(QString startTime MEMBER startTime CONSTANT)
    Q_PROPERTY(QString process MEMBER process CONSTANT)
public:
    QString headline; // "45s @ 92.3%"
    QString peakTemp;
    QString startTime;
    QString process; // "Process: python3"
    bool operator==(const CpuEventBox&) const = default;
};

class WeeklySummaryView {
    Q_GADGET
    QML_VALUE_TYPE(weeklySummaryView)
    Q_PROPERTY(QString avgCpu MEMBER avgCpu CONSTANT)
    Q_PROPERTY(QString peakCpu MEMBER peakCpu CONSTANT)
    Q_PROPERTY(QString avgTemp MEMBER avgTemp CONSTANT)
    Q_PROPERTY(QString peakTemp MEMBER peakTemp CONSTANT)
    Q_PROPERTY(QString highLoad MEMBER highLoad CONSTANT)
public:
    QString avgCpu;
    QString peakCpu;
    QString avgTemp;
    QString peakTemp;
    QString highLoad; // empty when there is no count above 0
    bool operator==(const WeeklySummaryView&) const = default;
};

MetricsView metricsView(const MetricsSnapshot& snapshot);
// The first five processes.
QList<ProcessRow> topProcessRows(const QList<TopProcess>& processes);
// The first five events.
QList<CpuEventBox> cpuEventBoxes(const QList<CpuEvent>& events);
WeeklySummaryView weeklySummaryView(const WeeklySummary& summary);

} // namespace kavrel
