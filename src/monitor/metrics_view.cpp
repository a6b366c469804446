#include "monitor/metrics_view.h"

#include "brain/metrics_reader.h"
#include "util/formats.h"

#include <algorithm>

namespace kavrel {

namespace {

constexpr qsizetype shownEntries = 5;

// The fill of a bar, clamped so that odd readings cannot overrun it: 67.8 gives 0.678, 130 gives 1
// and -5 gives 0.
double bar(double percent) {
    return std::clamp(percent / 100, 0.0, 1.0);
}

QString percentText(double value) {
    return oneDecimal(value) + u'%';
}

QString celsiusText(double value) {
    return oneDecimal(value) + QStringLiteral("°C");
}

const QString unknown = QStringLiteral("Unknown");

QString orUnknown(const std::optional<QString>& text) {
    return text.value_or(unknown);
}

// The first entries of a list, one row each.
template <typename Record, typename Show> auto firstRows(const QList<Record>& records, Show show) {
    // records.first() stands inside decltype and is not evaluated, so an empty list is fine here.
    QList<decltype(show(records.first()))> rows;
    // QList::first(n) must not be asked for more than the list holds, hence the minimum: 3 records
    // give 3 rows, 8 give 5.
    for (const Record& record : records.first(std::min(records.size(), shownEntries)))
        rows.append(show(record));
    return rows;
}

} // namespace

MetricsView metricsView(const MetricsSnapshot& snapshot) {
    MetricsView view;
    view.cpuUsage = percentText(snapshot.cpu.usage_percent);
    view.cpuUsageBar = bar(snapshot.cpu.usage_percent);
    view.cpuTemp = celsiusText(snapshot.cpu.temperature);
    view.cpuTempBar = bar(snapshot.cpu.temperature);
    view.ram = percentText(snapshot.memory.usage_percent);
    view.ramBar = bar(snapshot.memory.usage_percent);
    view.gpu = noDecimals(snapshot.gpu.temperature) + QStringLiteral("°C");
    view.gpuBar = bar(snapshot.gpu.temperature);
    for (const DiskMetrics& disk : snapshot.disks) {
        view.disks.append({disk.name,
                           QStringLiteral("%1% (%2/%3 GB)")
                               .arg(oneDecimal(disk.percent), oneDecimal(disk.used_gb),
                                    oneDecimal(disk.total_gb)),
                           bar(disk.percent), deviceIoText(disk.io)});
    }
    view.processes = topProcessRows(readTopProcesses(snapshot.top_cpu_processes));
    view.network = networkRows(snapshot.machine.network);
    view.gpuProcesses = gpuProcessRows(snapshot.machine.gpuProcesses);
    view.powerAndFans = powerAndFanRows(snapshot.machine.gpuPowerWatts, snapshot.machine.fans);
    return view;
}

QList<ProcessRow> topProcessRows(const QList<TopProcess>& processes) {
    return firstRows(processes, [](const TopProcess& process) {
        return ProcessRow{orUnknown(process.name), percentText(process.cpuPercent),
                          naturalForm(process.memoryMb) + QStringLiteral(" MB")};
    });
}

QList<CpuEventBox> cpuEventBoxes(const QList<CpuEvent>& events) {
    return firstRows(events, [](const CpuEvent& event) {
        return CpuEventBox{
            QStringLiteral("%1s @ %2")
                .arg(noDecimals(event.durationSecs), percentText(event.peakCpu)),
            celsiusText(event.peakTemp),
            event.startTime ? _formatDateTime(*event.startTime) : unknown,
            QStringLiteral("Process: ") + orUnknown(event.topProcess),
        };
    });
}

WeeklySummaryView weeklySummaryView(const WeeklySummary& summary) {
    // The count is raw JSON: the kind is tested first because get<double>() throws on a value such
    // as a string or null.
    const bool highLoad =
        summary.highLoadCount.is_number() && summary.highLoadCount.get<double>() > 0;
    return {
        percentText(summary.avgCpu),
        percentText(summary.peakCpu),
        celsiusText(summary.avgTemp),
        celsiusText(summary.peakTemp),
        highLoad
            ? naturalForm(summary.highLoadCount) + QStringLiteral(" high-load samples this week")
            : QString(),
    };
}

} // namespace kavrel
