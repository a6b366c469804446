#include "monitor/machine_view.h"

#include "util/formats.h"

#include <QStringList>

namespace kavrel {

namespace {

// The figures that are present, each with its word, one after the other.
QString present(std::initializer_list<std::pair<const char*, std::optional<QString>>> parts) {
    QStringList shown;
    for (const auto& [word, text] : parts)
        if (text)
            shown.append(QString::fromUtf8(word) + *text);
    return shown.join(QStringLiteral(" · "));
}

template <typename T, typename Show>
std::optional<QString> shownAs(const std::optional<T>& value, Show show) {
    return value ? std::optional(show(*value)) : std::nullopt;
}

QString percent(double value) {
    return oneDecimal(value) + u'%';
}

QString bytes(qint64 count) {
    return byteSize(double(count));
}

} // namespace

QList<FigureRow> networkRows(const std::optional<QList<brain_api::InterfaceRates>>& network) {
    QList<FigureRow> rows;
    for (const brain_api::InterfaceRates& rates :
         network.value_or(QList<brain_api::InterfaceRates>())) {
        const QString text = present({{"Received ", shownAs(rates.receivedPerSecond, byteRate)},
                                      {"Sent ", shownAs(rates.sentPerSecond, byteRate)}});
        if (text.isEmpty())
            continue;
        const bool bridge = rates.kind == brain_api::InterfaceRates::Kind::Bridge;
        rows.append({rates.name + (bridge ? QStringLiteral(" (bridge)") : QString()), text});
    }
    return rows;
}

QList<FigureRow> gpuProcessRows(const std::optional<QList<brain_api::GpuProcess>>& processes) {
    QList<FigureRow> rows;
    for (const brain_api::GpuProcess& p : processes.value_or(QList<brain_api::GpuProcess>()))
        rows.append({p.name, present({{"", shownAs(p.memoryBytes, bytes)},
                                      {"GPU ", shownAs(p.enginePercent, percent)},
                                      {"container ", p.container}})});
    return rows;
}

QList<FigureRow> powerAndFanRows(const std::optional<double>& gpuWatts,
                                 const std::optional<QList<brain_api::Fan>>& fans) {
    QList<FigureRow> rows;
    if (gpuWatts)
        rows.append({QStringLiteral("GPU power"), oneDecimal(*gpuWatts) + QStringLiteral(" W")});
    for (const brain_api::Fan& fan : fans.value_or(QList<brain_api::Fan>()))
        rows.append({fan.label, QString::number(fan.rpm) + QStringLiteral(" rpm")});
    return rows;
}

QString deviceIoText(const std::optional<brain_api::DeviceIo>& io) {
    if (!io)
        return {};
    return present({{"Read ", shownAs(io->readPerSecond, byteRate)},
                    {"Write ", shownAs(io->writtenPerSecond, byteRate)},
                    {"Busy ", shownAs(io->busyPercent, percent)}});
}

QString containerUsageText(const brain_api::ContainerUsage& usage) {
    return present({{"CPU ", shownAs(usage.cpuPercent, percent)},
                    {"Memory ", shownAs(usage.memoryBytes, bytes)}});
}

} // namespace kavrel
