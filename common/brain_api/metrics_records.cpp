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

void appendMember(QByteArray& out, const char* separator, const char* key, double value) {
    out += separator;
    out += '"';
    out += key;
    out += "\":";
    appendNumber(out, value);
}

void appendHistoryPoint(QByteArray& out, const HistoryPoint& p) {
    out += "{\"";
    out += member::current::timestamp;
    out += "\":\"";
    out += localTimestamp(p.time);
    out += "\",\"";
    out += member::current::cpu;
    out += "\":{";
    appendMember(out, "", member::cpu::usage, p.cpuUsage);
    if (p.cpuTemp)
        appendMember(out, ",", member::cpu::temp, *p.cpuTemp);
    out += "},\"";
    out += member::current::ram;
    out += "\":{";
    appendMember(out, "", member::ram::percent, p.ramPercent);
    out += '}';
    if (p.gpuTemp || p.gpuUsage) {
        out += ",\"";
        out += member::current::gpu;
        out += "\":{";
        const char* separator = "";
        for (const auto& [key, value] :
             {std::pair(member::gpu::temp, p.gpuTemp), std::pair(member::gpu::usage, p.gpuUsage)}) {
            if (value) {
                appendMember(out, separator, key, *value);
                separator = ",";
            }
        }
        out += '}';
    }
    for (const HistoryFigure& figure : p.further)
        if (figure.value && std::isfinite(*figure.value))
            appendMember(out, ",", figure.member, *figure.value);
    out += '}';
}

} // namespace

double round2(double value) {
    return std::round(value * 100) / 100;
}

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
