#pragma once

#include "brain_api/machine_figures.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// What the system monitor shows of the machine's further figures (brain_api): texts in
// their display forms, only of what the Brain reported. An absent figure leaves its text
// empty, or its row out, so that a view shows nothing for it.

// One line of a figures list: what it is and its figures ("enp5s0", "Received 253.8 KB/s ·
// Sent 168.4 KB/s"; "ollama", "7.2 GB · GPU 20.5%"; "cpu_fan", "945 rpm").
class FigureRow {
    Q_GADGET
    QML_VALUE_TYPE(figureRow)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)
public:
    QString name;
    QString detail;
    bool operator==(const FigureRow&) const = default;
};

// Interfaces with at least one rate; the others have nothing to show yet.
// A bridge is named as one: "docker0 (bridge)".
QList<FigureRow> networkRows(const std::optional<QList<brain_api::InterfaceRates>>& network);
QList<FigureRow> gpuProcessRows(const std::optional<QList<brain_api::GpuProcess>>& processes);
// The GPU's draw first ("GPU power", "52.7 W"), then each fan.
QList<FigureRow> powerAndFanRows(const std::optional<double>& gpuWatts,
                                 const std::optional<QList<brain_api::Fan>>& fans);
// "Read 1.4 MB/s · Write 1.3 MB/s · Busy 0.2%"; empty when absent.
QString deviceIoText(const std::optional<brain_api::DeviceIo>& io);
// "CPU 3.5% · Memory 180.0 MB"; empty when absent.
QString containerUsageText(const brain_api::ContainerUsage& usage);

} // namespace kavrel
