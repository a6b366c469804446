#include "brain/metrics_reader.h"

#include "brain/brain_api.h"
#include "brain/strict_reader.h"
#include "brain_api/members.h"

#include <array>

namespace kavrel {

using json = nlohmann::json;
namespace member = brain_api::member;

namespace {

constexpr double bytesPerGb = 1073741824.0;

// The lenient side: whatever is not of the expected kind reads as missing.
const json* memberOf(const json& object, const char* key) {
    // Elements of a list arrive here unchecked: a bare 5 among the events gives a record of zeros
    // and missing texts rather than an error.
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing, null and a text such as "12" all come back as 0, which a caller cannot tell from a
// measured 0.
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

// One record per element, in the list's order and with nothing dropped, so the counts match;
// anything but an array gives an empty list.
template <typename Record> QList<Record> readEach(const json& list, Record (*read)(const json&)) {
    QList<Record> records;
    if (!list.is_array())
        return records;
    for (const json& element : list)
        records.append(read(element));
    return records;
}

TopProcess readTopProcess(const json& process) {
    return {textOf(process, member::process::name), numberOr0(process, member::process::cpuPercent),
            numberAsSpelled(process, member::process::memoryMb)};
}

CpuEvent readCpuEvent(const json& event) {
    return {numberOr0(event, member::event::durationSecs), numberOr0(event, member::event::peakCpu),
            numberOr0(event, member::event::peakTemp), textOf(event, member::event::topProcess),
            textOf(event, member::event::startTime)};
}

} // namespace

std::optional<MetricsSnapshot> _transformBrainMetrics(const json& response) {
    if (!response.is_object())
        return std::nullopt;
    StrictReader read;
    MetricsSnapshot snapshot;

    const json& cpu = read.group(response, member::current::cpu, json::value_t::object);
    snapshot.cpu.usage_percent = read.number(cpu, member::cpu::usage);
    snapshot.cpu.temperature = read.number(cpu, member::cpu::temp);

    const json& ram = read.group(response, member::current::ram, json::value_t::object);
    snapshot.memory.usage_percent = read.number(ram, member::ram::percent);
    snapshot.memory.used_gb = read.number(ram, member::ram::used, bytesPerGb);
    snapshot.memory.total_gb = read.number(ram, member::ram::total, bytesPerGb);

    const json& gpu = read.group(response, member::current::gpu, json::value_t::object);
    snapshot.gpu.temperature = read.number(gpu, member::gpu::temp);
    snapshot.gpu.usage_percent = read.number(gpu, member::gpu::usage);

    for (const json& element : read.group(response, member::current::disk, json::value_t::array)) {
        if (!element.is_object())
            return std::nullopt;
        namespace name = member::disk;
        DiskMetrics disk;
        disk.name = read.text(element, name::name, QStringLiteral("Unknown"));
        disk.percent = read.number(element, name::percent);
        disk.used_gb = read.number(element, name::used, bytesPerGb);
        disk.total_gb = read.number(element, name::total, bytesPerGb);
        disk.temp = read.number(element, name::temp);
        disk.io = brain_api::readDiskIo(element);
        snapshot.disks.append(disk);
    }

    snapshot.top_cpu_processes =
        read.group(response, member::current::topCpuProcesses, json::value_t::array);
    if (!read.ok)
        return std::nullopt;
    // Read by their own rule: one that is not a usable figure is absent, and never costs
    // the figures above.
    snapshot.machine = brain_api::readMachineFigures(response);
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

namespace {

// The history read by nlohmann's SAX events, by the rules StrictReader applies to a parsed
// answer: later duplicates win, a member is judged only if it is read (a wrong-kind fallback
// beside a usable value is not), and members that are not read may hold anything.
class HistoryReader {
public:
    // Grows sample by sample and may hold points of an answer refused later, so it counts only
    // once the whole parse has succeeded.
    QList<MetricsHistoryPoint> points;

    bool null() { return scalar(Kind::Null); }
    bool boolean(bool) { return scalar(Kind::Other); }
    bool number_integer(json::number_integer_t value) { return number(double(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return number(double(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return number(value); }
    bool string(json::string_t&) { return scalar(Kind::Other); }
    bool binary(json::binary_t&) { return scalar(Kind::Other); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name);
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    enum class Kind { Null, Number, Other };
    // A member that is read: absent (missing or null), a number, or of the wrong kind.
    struct Field {
        Kind kind = Kind::Null;
        double value = 0;
    };
    struct Group {
        bool wrongKind = false;
        std::array<Field, 4> fields{};
    };
    enum GroupIndex { Cpu, Ram, Gpu, NoGroup, NetReceived, NetSent };
    // Where an open container sits: the answer, a sample, a group.
    enum Depth { Outside, InAnswer, InSample, InGroup };

    bool number(double value) {
        m_pending = value;
        return scalar(Kind::Number);
    }
    bool scalar(Kind kind);
    bool open(bool object);
    bool close();
    bool finishSample();
    void assignGroup(bool wrongKind) { m_groups[m_member] = Group{wrongKind, {}}; }
    void assignTotal(std::optional<double> value) {
        (m_member == NetReceived ? m_network.receivedPerSecond : m_network.sentPerSecond) = value;
    }

    std::array<Group, 3> m_groups{};
    // The network totals, read by their own rule: what is not a usable figure is absent.
    brain_api::NetworkTotals m_network;
    int m_depth = Outside;
    int m_skipped = 0;             // containers open inside a member nobody reads
    GroupIndex m_member = NoGroup; // the sample's member now being given a value
    Field* m_field = nullptr;      // the group's member now being given a value, when read
    double m_pending = 0;
};

// The members read, by group: cpu usage, usage_percent, temp, temperature; ram percent;
// gpu temp. The second of each pair is the dashboard's own fallback, which no Brain writes.
int fieldIndex(int group, const json::string_t& name) {
    static const std::array<std::array<const char*, 4>, 3> names = {{
        {member::cpu::usage, "usage_percent", member::cpu::temp, "temperature"},
        {member::ram::percent, nullptr, nullptr, nullptr},
        {member::gpu::temp, nullptr, nullptr, nullptr},
    }};
    for (int i = 0; i < 4; ++i)
        if (names[size_t(group)][size_t(i)] && name == names[size_t(group)][size_t(i)])
            return i;
    return -1;
}

bool HistoryReader::key(json::string_t& name) {
    if (m_skipped > 0)
        return true;
    if (m_depth == InSample)
        m_member = name == member::current::cpu           ? Cpu
                   : name == member::current::ram         ? Ram
                   : name == member::current::gpu         ? Gpu
                   : name == brain_api::netReceivedMember ? NetReceived
                   : name == brain_api::netSentMember     ? NetSent
                                                          : NoGroup;
    else if (m_depth == InGroup) {
        const int index = fieldIndex(m_member, name);
        m_field = index < 0 ? nullptr : &m_groups[size_t(m_member)].fields[size_t(index)];
    }
    return true;
}

bool HistoryReader::scalar(Kind kind) {
    if (m_skipped > 0)
        return true;
    switch (m_depth) {
    case Outside:
    case InAnswer:
        return false; // the answer, or one of its samples, is not what it must be
    case InSample:
        if (m_member == NetReceived || m_member == NetSent)
            assignTotal(kind == Kind::Number ? brain_api::readFigure(m_pending) : std::nullopt);
        else if (m_member != NoGroup)
            assignGroup(kind != Kind::Null);
        return true;
    default:
        if (m_field)
            *m_field = {kind, kind == Kind::Number ? m_pending : 0};
        return true;
    }
}

bool HistoryReader::open(bool object) {
    if (m_skipped > 0) {
        ++m_skipped;
        return true;
    }
    switch (m_depth) {
    case Outside:
        m_depth = InAnswer;
        return !object;
    case InAnswer:
        m_depth = InSample;
        m_groups = {};
        m_network = {};
        return object;
    case InSample:
        if (m_member == NetReceived || m_member == NetSent) {
            assignTotal(std::nullopt);
            m_skipped = 1;
            return true;
        }
        if (m_member != NoGroup)
            assignGroup(!object);
        if (m_member != NoGroup && object)
            m_depth = InGroup;
        else
            m_skipped = 1;
        return true;
    default:
        if (m_field)
            *m_field = {Kind::Other, 0};
        m_skipped = 1;
        return true;
    }
}

bool HistoryReader::close() {
    if (m_skipped > 0) {
        --m_skipped;
        return true;
    }
    // For [{"cpu": {"usage": 7}}] the depth falls from InGroup to InSample, then to InAnswer,
    // where the sample is finished, and last to Outside.
    --m_depth;
    return m_depth != InAnswer || finishSample();
}

bool HistoryReader::finishSample() {
    bool ok = true;
    // A read member: its number, 0 when absent; a wrong kind fails the sample.
    const auto read = [&ok](const Field& field) {
        ok = ok && field.kind != Kind::Other;
        return field.kind == Kind::Number ? field.value : 0;
    };
    const auto readOrElse = [&read](const Field& first, const Field& fallback) {
        return read(first.kind != Kind::Null ? first : fallback);
    };
    for (const Group& group : m_groups)
        ok = ok && !group.wrongKind;
    const auto& cpu = m_groups[Cpu].fields;
    points.append({readOrElse(cpu[0], cpu[1]), readOrElse(cpu[2], cpu[3]),
                   read(m_groups[Ram].fields[0]), read(m_groups[Gpu].fields[0]), m_network});
    return ok;
}

} // namespace

std::optional<QList<MetricsHistoryPoint>> readMetricsHistory(const QByteArray& body) {
    HistoryReader reader;
    if (!mayBeJsonText(body) || !json::sax_parse(body.cbegin(), body.cend(), &reader))
        return std::nullopt;
    return std::move(reader.points);
}

QList<TopProcess> readTopProcesses(const json& processes) {
    return readEach(processes, readTopProcess);
}

QList<CpuEvent> readCpuEvents(const json& events) {
    return readEach(events, readCpuEvent);
}

WeeklySummary readWeeklySummary(const json& summary) {
    namespace weekly = member::weekly;
    return {numberOr0(summary, weekly::avgCpu), numberOr0(summary, weekly::peakCpu),
            numberOr0(summary, weekly::avgTemp), numberOr0(summary, weekly::peakTemp),
            numberAsSpelled(summary, weekly::highLoadCount)};
}

} // namespace kavrel
