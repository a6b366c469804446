/*
 * Turns a metrics response into a typed snapshot, and snapshots or raw JSON into maps of finished
 * strings and bar fractions for display. Two policies meet here: building a snapshot is all or
 * nothing, while the display helpers put a default in place of a missing or wrongly typed member.
 * The process list crosses from one to the other, since the snapshot keeps it as raw JSON and
 * metricsView later hands it to topProcessRows.
 */
#include "monitor/metrics.h"

#include "brain/strict_reader.h"
#include "util/formats.h"

#include <algorithm>

namespace kavrel {

using json = nlohmann::json;

namespace {

// 1024 cubed, so a GB here is binary: 17179869184 bytes make 16 GB.
constexpr double bytesPerGb = 1073741824.0;
constexpr qsizetype shownEntries = 5;

// The display side is lenient: whatever is not of the expected kind shows its default.
const json* memberOf(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    // The result points into the object itself, so it may be used only while that JSON is alive
    // and unchanged.
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

double numberOr0(const json& object, const char* key)
{
    const json* member = memberOf(object, key);
    // A number sent as a string, such as "12", is not converted; it gives 0 like a missing member.
    return member && member->is_number() ? member->get<double>() : 0;
}

QString textOr(const json& object, const char* key, const QString& fallback)
{
    const json* member = memberOf(object, key);
    return member && member->is_string() ? QString::fromStdString(member->get<std::string>())
                                         : fallback;
}

// Maps a percentage to a fill between 0 and 1: 35.5 gives 0.355, 120 gives 1 and -5 gives 0.
// Temperatures go through it as well, so 100 °C is a full bar.
double bar(double percent)
{
    return std::clamp(percent / 100, 0.0, 1.0);
}

QString percentText(double value)
{
    return oneDecimal(value) + u'%';
}

QString celsiusText(double value)
{
    return oneDecimal(value) + QStringLiteral("°C");
}

const QString unknown = QStringLiteral("Unknown");

// The first entries of a list, one display map each.
template <typename Row>
QVariantList firstEntries(const json& list, Row row)
{
    QVariantList rows;
    // Anything but an array, JSON null included, gives an empty list.
    if (!list.is_array())
        return rows;
    // Nothing is sorted here: the rows keep the order of the list, so a longer list shows its
    // first five entries as sent.
    for (const json& entry : list) {
        if (rows.size() == shownEntries)
            break;
        rows.append(row(entry));
    }
    return rows;
}

} // namespace

std::optional<MetricsSnapshot> _transformBrainMetrics(const json& response)
{
    if (!response.is_object())
        return std::nullopt;
    StrictReader read;
    MetricsSnapshot snapshot;

    const json& cpu = read.group(response, "cpu", json::value_t::object);
    snapshot.cpu.usage_percent = read.number(cpu, "usage");
    snapshot.cpu.temperature = read.number(cpu, "temp");

    const json& ram = read.group(response, "ram", json::value_t::object);
    snapshot.memory.usage_percent = read.number(ram, "percent");
    snapshot.memory.used_gb = read.number(ram, "used", bytesPerGb);
    snapshot.memory.total_gb = read.number(ram, "total", bytesPerGb);

    const json& gpu = read.group(response, "gpu", json::value_t::object);
    snapshot.gpu.temperature = read.number(gpu, "temp");
    snapshot.gpu.usage_percent = read.number(gpu, "usage");

    for (const json& element : read.group(response, "disk", json::value_t::array)) {
        // One disk that is not an object discards the whole snapshot, not just its own row.
        if (!element.is_object())
            return std::nullopt;
        DiskMetrics disk;
        disk.name = read.text(element, "name", unknown);
        disk.percent = read.number(element, "percent");
        disk.used_gb = read.number(element, "used", bytesPerGb);
        disk.total_gb = read.number(element, "total", bytesPerGb);
        disk.temp = read.number(element, "temp");
        snapshot.disks.append(disk);
    }

    // Kept as raw JSON: the entries are not checked here, so a malformed one does not reject the
    // snapshot but gets defaults in topProcessRows.
    snapshot.top_cpu_processes = read.group(response, "top_cpu_processes", json::value_t::array);
    // This is the one place where read.ok is looked at, so it has to stay after the last read; a
    // field read below it would go unchecked.
    if (!read.ok)
        return std::nullopt;
    return snapshot;
}

MetricsSnapshot _createMockMetrics()
{
    MetricsSnapshot mock;
    mock.cpu.usage_percent = 35.5;
    mock.cpu.temperature = 62.0;
    mock.memory.usage_percent = 58.2;
    mock.memory.used_gb = 18.6;
    mock.memory.total_gb = 32.0;
    mock.gpu.temperature = 55.0;
    mock.gpu.usage_percent = 12.0;
    // Positional values: name, percent, used, total, temperature. The figures agree with each
    // other, 678.4 of 1000 GB being 67.8%.
    mock.disks = {
        {QStringLiteral("/dev/sda1"), 67.8, 678.4, 1000.0, 42.0},
        {QStringLiteral("/dev/sdb1"), 45.2, 452.0, 1000.0, 38.0},
    };
    return mock;
}

// Pairs each reading's text with a bar fraction; a disk at 67.8% gives "67.8% (678.4/1000.0 GB)"
// and 0.678. The "gpu" entries carry the temperature, not the usage.
QVariantMap metricsView(const MetricsSnapshot& snapshot)
{
    QVariantList disks;
    for (const DiskMetrics& disk : snapshot.disks) {
        disks.append(QVariantMap{
            {QStringLiteral("name"), disk.name},
            {QStringLiteral("value"), QStringLiteral("%1% (%2/%3 GB)")
                                          .arg(oneDecimal(disk.percent), oneDecimal(disk.used_gb),
                                               oneDecimal(disk.total_gb))},
            {QStringLiteral("bar"), bar(disk.percent)},
        });
    }
    return {
        {QStringLiteral("cpuUsage"), percentText(snapshot.cpu.usage_percent)},
        {QStringLiteral("cpuUsageBar"), bar(snapshot.cpu.usage_percent)},
        {QStringLiteral("cpuTemp"), celsiusText(snapshot.cpu.temperature)},
        {QStringLiteral("cpuTempBar"), bar(snapshot.cpu.temperature)},
        {QStringLiteral("ram"), percentText(snapshot.memory.usage_percent)},
        {QStringLiteral("ramBar"), bar(snapshot.memory.usage_percent)},
        {QStringLiteral("gpu"), noDecimals(snapshot.gpu.temperature) + QStringLiteral("°C")},
        {QStringLiteral("gpuBar"), bar(snapshot.gpu.temperature)},
        {QStringLiteral("disks"), disks},
        {QStringLiteral("processes"), topProcessRows(snapshot.top_cpu_processes)},
    };
}

QVariantList topProcessRows(const json& processes)
{
    return firstEntries(processes, [](const json& process) {
        // The member goes to naturalForm as it is, not through numberOr0, so a missing one is
        // passed on as JSON null and not as 0.
        const json* memory = memberOf(process, "memory_mb");
        return QVariantMap{
            {QStringLiteral("name"), textOr(process, "name", unknown)},
            {QStringLiteral("cpu"), percentText(numberOr0(process, "cpu_percent"))},
            {QStringLiteral("memory"), naturalForm(memory ? *memory : json()) + QStringLiteral(" MB")},
        };
    });
}

QVariantList cpuEventBoxes(const json& events)
{
    // A duration of 12 with a peak of 93.5 gives the headline "12s @ 93.5%".
    return firstEntries(events, [](const json& event) {
        const json* start = memberOf(event, "start_time");
        return QVariantMap{
            {QStringLiteral("headline"), QStringLiteral("%1s @ %2")
                                             .arg(noDecimals(numberOr0(event, "duration_secs")),
                                                  percentText(numberOr0(event, "peak_cpu")))},
            {QStringLiteral("peakTemp"), celsiusText(numberOr0(event, "peak_temp"))},
            {QStringLiteral("startTime"),
             start && start->is_string()
                 ? _formatDateTime(QString::fromStdString(start->get<std::string>()))
                 : unknown},
            {QStringLiteral("process"), QStringLiteral("Process: ") + textOr(event, "top_process", unknown)},
        };
    });
}

QVariant weeklySummaryView(const std::optional<json>& summary)
{
    // No summary gives an invalid QVariant, which a view can tell apart from a summary whose
    // members are missing; that one still gives a map, filled with zero readings.
    if (!summary)
        return {};
    const json* count = memberOf(*summary, "high_load_count");
    // highLoad is true only when count is non-null, which is what allows *count to be dereferenced
    // below. A missing, non-numeric or zero count leaves the text empty.
    const bool highLoad = count && count->is_number() && count->get<double>() > 0;
    return QVariantMap{
        {QStringLiteral("avgCpu"), percentText(numberOr0(*summary, "avg_cpu"))},
        {QStringLiteral("peakCpu"), percentText(numberOr0(*summary, "peak_cpu"))},
        {QStringLiteral("avgTemp"), celsiusText(numberOr0(*summary, "avg_temp"))},
        {QStringLiteral("peakTemp"), celsiusText(numberOr0(*summary, "peak_temp"))},
        {QStringLiteral("highLoad"),
         highLoad ? naturalForm(*count) + QStringLiteral(" high-load samples this week") : QString()},
    };
}

} // namespace kavrel
