#include "collectors/collector.h"

#include "exposition.h"

#include <QFileInfo>

#include <algorithm>

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Per interface in /proc/net/dev: "name: rx_bytes rx_packets ... (8 fields) tx_bytes ...".
// Only interfaces that carry the machine's own traffic: a device's (a network card) and
// bridges; not lo, nor veths and tunnels, whose bytes a bridge or card also counts.
QList<InterfaceTraffic> readInterfaces(const SystemRoots& roots, const QByteArray& dev) {
    QList<InterfaceTraffic> interfaces;
    for (const QByteArray& line : dev.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QString name = QString::fromUtf8(line.left(colon).trimmed());
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        if (name.isEmpty() || name.contains(u'/') || fields.size() < 9)
            continue;
        const QString sys = roots.sys + QStringLiteral("/class/net/") + name;
        const bool bridge = QFileInfo::exists(sys + QStringLiteral("/bridge"));
        if (!bridge && !QFileInfo::exists(sys + QStringLiteral("/device")))
            continue;
        bool received = false, sent = false;
        InterfaceTraffic traffic;
        traffic.name = name;
        traffic.bridge = bridge;
        traffic.receivedBytes = fields.at(0).toULongLong(&received);
        traffic.sentBytes = fields.at(8).toULongLong(&sent);
        if (received && sent)
            interfaces.append(traffic);
    }
    std::sort(interfaces.begin(), interfaces.end(),
              [](const InterfaceTraffic& a, const InterfaceTraffic& b) { return a.name < b.name; });
    return interfaces;
}

const InterfaceTraffic* named(const QList<InterfaceTraffic>& list, const QString& name) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const InterfaceTraffic& i) { return i.name == name; });
    return found == list.end() ? nullptr : &*found;
}

class Network final : public Collector {
public:
    explicit Network(const CollectorContext& context)
        : m_roots(context.roots), m_clock(context.clock) {}

    void read() override {
        const auto now = m_clock();
        const auto dev = readKernelFile(m_roots.proc + QStringLiteral("/net/dev"));
        std::optional<QList<InterfaceTraffic>> interfaces;
        if (dev) {
            interfaces = readInterfaces(m_roots, *dev);
            const double seconds = secondsBetween(m_time, now);
            for (InterfaceTraffic& i : *interfaces) {
                // One that came up since the reading before has no rate yet.
                if (const InterfaceTraffic* was = m_last ? named(*m_last, i.name) : nullptr) {
                    i.receivedPerSecond = counterRate(was->receivedBytes, i.receivedBytes, seconds);
                    i.sentPerSecond = counterRate(was->sentBytes, i.sentBytes, seconds);
                }
            }
        }
        m_last = std::move(interfaces);
        m_time = now;
    }
    void fill(Reading& reading) const override { reading.network = m_last; }

private:
    const SystemRoots m_roots;
    const std::function<Clock::time_point()> m_clock;
    std::optional<QList<InterfaceTraffic>> m_last;
    Clock::time_point m_time;
};

void answer(const Reading& r, brain_api::MachineFigures& figures) {
    if (!r.network)
        return;
    using Kind = brain_api::InterfaceRates::Kind;
    figures.network.emplace();
    for (const InterfaceTraffic& i : *r.network)
        figures.network->append({i.name, i.bridge ? Kind::Bridge : Kind::Physical,
                                 i.receivedPerSecond, i.sentPerSecond});
}

void expose(const Reading& r, Exposition& out) {
    if (!r.network)
        return;
    const auto labels = [](const InterfaceTraffic& i) { return label("interface", i.name); };
    out.each(
        "kavrel_network_receive_bytes_total", "counter", "Bytes an interface received.", *r.network,
        [](const InterfaceTraffic& i) { return i.receivedBytes; }, labels);
    out.each(
        "kavrel_network_transmit_bytes_total", "counter", "Bytes an interface sent.", *r.network,
        [](const InterfaceTraffic& i) { return i.sentBytes; }, labels);
}

// The listed interfaces' bytes per second together, over the whole interval from `start`:
// the counters' change where an interface was there at both ends, else the last rates.
template <quint64 InterfaceTraffic::*Counter, std::optional<double> InterfaceTraffic::*Rate>
std::optional<double> total(const Reading* start, const Reading& end) {
    if (!end.network)
        return std::nullopt;
    std::optional<double> sum;
    const double seconds = start ? secondsBetween(start->monotonic, end.monotonic) : 0;
    for (const InterfaceTraffic& i : *end.network) {
        const InterfaceTraffic* was =
            start && start->network ? named(*start->network, i.name) : nullptr;
        const std::optional<double> rate =
            was ? counterRate(was->*Counter, i.*Counter, seconds) : i.*Rate;
        if (rate)
            sum = sum.value_or(0) + *rate;
    }
    return sum;
}

} // namespace

CollectorKind networkCollector() {
    return {"network",
            makeCollector<Network>,
            answer,
            expose,
            {{brain_api::netReceivedMember, &Sample::netReceivedPerSecond,
              total<&InterfaceTraffic::receivedBytes, &InterfaceTraffic::receivedPerSecond>},
             {brain_api::netSentMember, &Sample::netSentPerSecond,
              total<&InterfaceTraffic::sentBytes, &InterfaceTraffic::sentPerSecond>}}};
}

} // namespace kavrel::brain
