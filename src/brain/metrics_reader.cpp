#include "brain/metrics_reader.h"

#include "brain/strict_reader.h"

namespace kavrel {

using json = nlohmann::json;

namespace {

constexpr double bytesPerGb = 1073741824.0;

// The lenient side: whatever is not of the expected kind reads as missing.
const json* memberOf(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

double numberOr0(const json& object, const char* key) {
    const json* member = memberOf(object, key);
    return member && member->is_number() ? member->get<double>() : 0;
}

std::optional<QString> textOf(const json& object, const char* key) {
    const json* member = memberOf(object, key);
    if (!member || !member->is_string())
        return std::nullopt;
    return QString::fromStdString(member->get<std::string>());
}

// The member itself when it is a number, so that its spelling survives; null otherwise.
json numberAsSpelled(const json& object, const char* key) {
    const json* member = memberOf(object, key);
    return member && member->is_number() ? *member : json();
}

template <typename Record> QList<Record> readEach(const json& list, Record (*read)(const json&)) {
    QList<Record> records;
    if (!list.is_array())
        return records;
    for (const json& element : list)
        records.append(read(element));
    return records;
}

TopProcess readTopProcess(const json& process) {
    return {textOf(process, "name"), numberOr0(process, "cpu_percent"),
            numberAsSpelled(process, "memory_mb")};
}

CpuEvent readCpuEvent(const json& event) {
    return {numberOr0(event, "duration_secs"), numberOr0(event, "peak_cpu"),
            numberOr0(event, "peak_temp"), textOf(event, "top_process"),
            textOf(event, "start_time")};
}

} // namespace

std::optional<MetricsSnapshot> _transformBrainMetrics(const json& response) {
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
        if (!element.is_object())
            return std::nullopt;
        DiskMetrics disk;
        disk.name = read.text(element, "name", QStringLiteral("Unknown"));
        disk.percent = read.number(element, "percent");
        disk.used_gb = read.number(element, "used", bytesPerGb);
        disk.total_gb = read.number(element, "total", bytesPerGb);
        disk.temp = read.number(element, "temp");
        snapshot.disks.append(disk);
    }

    snapshot.top_cpu_processes = read.group(response, "top_cpu_processes", json::value_t::array);
    if (!read.ok)
        return std::nullopt;
    return snapshot;
}

MetricsSnapshot _createMockMetrics() {
    MetricsSnapshot mock;
    mock.cpu.usage_percent = 35.5;
    mock.cpu.temperature = 62.0;
    mock.memory.usage_percent = 58.2;
    mock.memory.used_gb = 18.6;
    mock.memory.total_gb = 32.0;
    mock.gpu.temperature = 55.0;
    mock.gpu.usage_percent = 12.0;
    mock.disks = {
        {QStringLiteral("/dev/sda1"), 67.8, 678.4, 1000.0, 42.0},
        {QStringLiteral("/dev/sdb1"), 45.2, 452.0, 1000.0, 38.0},
    };
    return mock;
}

std::optional<QList<MetricsHistoryPoint>> readMetricsHistory(const json& samples) {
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

QList<TopProcess> readTopProcesses(const json& processes) {
    return readEach(processes, readTopProcess);
}

QList<CpuEvent> readCpuEvents(const json& events) {
    return readEach(events, readCpuEvent);
}

WeeklySummary readWeeklySummary(const json& summary) {
    return {numberOr0(summary, "avg_cpu"), numberOr0(summary, "peak_cpu"),
            numberOr0(summary, "avg_temp"), numberOr0(summary, "peak_temp"),
            numberAsSpelled(summary, "high_load_count")};
}

} // namespace kavrel
