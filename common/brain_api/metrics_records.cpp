#include "brain_api/metrics_records.h"

#include "brain_api/members.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <ctime>

namespace kavrel::brain_api {

using json = nlohmann::json;

namespace {

void putOptional(json& object, const char* key, const std::optional<double>& value) {
    if (value)
        object[key] = round2(*value);
}

void appendNumber(QByteArray& out, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, round2(value)).ptr;
    out.append(text, end - text);
}

// The fixed text between a history point's values, made once from the member names: a week is
// ten thousand points, and each piece appended costs.
struct HistoryText {
    static QByteArray key(const char* separator, const char* name, const char* opening = "") {
        return QByteArray(separator) + '"' + name + "\":" + opening;
    }
    const QByteArray start = key("{", member::current::timestamp) + '"';
    const QByteArray cpu = "\"" + key(",", member::current::cpu, "{") + key("", member::cpu::usage);
    const QByteArray cpuTemp = key(",", member::cpu::temp);
    const QByteArray ram =
        "}" + key(",", member::current::ram, "{") + key("", member::ram::percent);
    const QByteArray gpu = key(",", member::current::gpu, "{");
    const QByteArray gpuTemp = key("", member::gpu::temp);
    const QByteArray gpuUsage = key(",", member::gpu::usage);
};

void appendHistoryPoint(QByteArray& out, const HistoryPoint& p) {
    static const HistoryText text;
    out += text.start;
    out += localTimestamp(p.time);
    out += text.cpu;
    appendNumber(out, p.cpuUsage);
    if (p.cpuTemp) {
        out += text.cpuTemp;
        appendNumber(out, *p.cpuTemp);
    }
    out += text.ram;
    appendNumber(out, p.ramPercent);
    out += '}';
    if (p.gpuTemp || p.gpuUsage) {
        out += text.gpu;
        if (p.gpuTemp) {
            out += text.gpuTemp;
            appendNumber(out, *p.gpuTemp);
        }
        if (p.gpuUsage) {
            // Without the temperature before it, the usage opens the group.
            out.append(text.gpuUsage.constData() + (p.gpuTemp ? 0 : 1),
                       text.gpuUsage.size() - (p.gpuTemp ? 0 : 1));
            appendNumber(out, *p.gpuUsage);
        }
        out += '}';
    }
    for (const HistoryFigure& figure : p.further) {
        if (figure.value && std::isfinite(*figure.value)) {
            out += ",\"";
            out += figure.member;
            out += "\":";
            appendNumber(out, *figure.value);
        }
    }
    out += '}';
}

} // namespace

std::string localTimestamp(qint64 secs) {
    // The C library's conversion: a week of history needs ten thousand of them, which
    // QDateTime's local-time path makes the larger part of the answer's time.
    const std::time_t time = std::time_t(secs);
    std::tm local{};
    char text[32];
#ifdef Q_OS_WIN
    if (localtime_s(&local, &time) != 0)
        return {};
#else
    if (!localtime_r(&time, &local))
        return {};
#endif
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, length);
}

json writeCurrentMetrics(const CurrentMetrics& m) {
    namespace cpu = member::cpu;
    json cpuNow = {{cpu::usage, round2(m.cpu.usage)}, {cpu::cores, m.cpu.cores}};
    putOptional(cpuNow, cpu::temp, m.cpu.temp);
    json answer = {{member::current::timestamp, localTimestamp(m.time)},
                   {member::current::cpu, cpuNow}};
    if (m.ram) {
        answer[member::current::ram] = {{member::ram::percent, round2(m.ram->percent)},
                                        {member::ram::used, m.ram->used},
                                        {member::ram::total, m.ram->total}};
    }
    if (m.gpu) {
        json gpu = {{member::gpu::name, m.gpu->name.toStdString()}};
        putOptional(gpu, member::gpu::temp, m.gpu->temp);
        putOptional(gpu, member::gpu::usage, m.gpu->usage);
        answer[member::current::gpu] = gpu;
    }
    json disks = json::array();
    for (const DiskNow& d : m.disks) {
        namespace disk = member::disk;
        json element = {{disk::name, d.name.toStdString()},
                        {disk::mountpoint, d.mountPoint.toStdString()},
                        {disk::percent, round2(d.percent)},
                        {disk::used, d.used},
                        {disk::total, d.total}};
        putOptional(element, disk::temp, d.temp);
        if (d.io)
            putDiskIo(element, *d.io);
        disks.push_back(element);
    }
    answer[member::current::disk] = disks;
    json processes = json::array();
    for (const ProcessNow& p : m.topProcesses) {
        namespace process = member::process;
        const json memory = std::holds_alternative<qint64>(p.memoryMb)
                                ? json(std::get<qint64>(p.memoryMb))
                                : json(std::round(std::get<double>(p.memoryMb) * 10) / 10);
        processes.push_back({{process::pid, p.pid},
                             {process::name, p.name.toStdString()},
                             {process::cpuPercent, round2(p.cpuPercent)},
                             {process::memoryMb, memory}});
    }
    answer[member::current::topCpuProcesses] = processes;
    putMachineFigures(answer, m.further);
    return answer;
}

QByteArray writeHistory(qsizetype count, const std::function<HistoryPoint(qsizetype)>& pointAt) {
    QByteArray out;
    out.reserve(count * 110 + 2);
    out += '[';
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        appendHistoryPoint(out, pointAt(i));
    }
    out += ']';
    return out;
}

json writeHighLoadEvent(const HighLoadEvent& e) {
    namespace event = member::event;
    json written = {{event::startTime, localTimestamp(e.start)},
                    {event::durationSecs, e.durationSecs},
                    {event::peakCpu, round2(e.peakCpu)},
                    {event::topProcess, e.topProcess.toStdString()}};
    putOptional(written, event::peakTemp, e.peakTemp);
    return written;
}

json writeWeeklySummary(const WeeklySummary& w) {
    namespace weekly = member::weekly;
    json summary = {{weekly::avgCpu, round2(w.avgCpu)},
                    {weekly::peakCpu, round2(w.peakCpu)},
                    {weekly::highLoadCount, w.highLoadCount},
                    {weekly::samples, w.samples}};
    putOptional(summary, weekly::avgTemp, w.avgTemp);
    putOptional(summary, weekly::peakTemp, w.peakTemp);
    return summary;
}

} // namespace kavrel::brain_api
