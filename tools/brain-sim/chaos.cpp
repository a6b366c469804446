#include "brain_sim.h"

namespace kavrel::sim {

namespace {

// A share of 1 in these, alike: how a request fails when it does.
enum class Kind { Status, Hang, Close, Garbage, Huge, Late, Count };

} // namespace

Chaos::Chaos(BrainSim& sim, const Options& options, QObject* parent)
    : QObject(parent), m_sim(sim), m_options(options), m_random(options.seed),
      m_power(new QTimer(this)) {
    m_power->setSingleShot(true);
    m_sim.setFaultSource([this](const Request& request) { return faultFor(request); });
    if (m_options.meanUptime.count() > 0)
        schedulePower(true);
}

Chaos::~Chaos() {
    stop();
}

void Chaos::stop() {
    m_sim.setFaultSource({});
    m_power->stop();
    if (!m_sim.isPoweredOn())
        m_sim.powerOn();
}

std::optional<Reply> Chaos::faultFor(const Request&) {
    ++m_counts.requests;
    if (m_random.generateDouble() >= m_options.faultShare)
        return std::nullopt;
    ++m_counts.faults;
    static const int statuses[] = {500, 502, 503, 404, 204, 302};
    switch (Kind(m_random.bounded(int(Kind::Count)))) {
    case Kind::Status:
        return Reply::withStatus(statuses[m_random.bounded(int(std::size(statuses)))]);
    case Kind::Hang:
        return Reply::hanging();
    case Kind::Close:
        return Reply::closing();
    case Kind::Garbage:
        return garbageReply();
    case Kind::Huge:
        return hugeReply(m_options.hugeBytes);
    case Kind::Late:
    case Kind::Count:
        break;
    }
    Reply late = Reply::withStatus(0); // 0: the normal answer, only later
    late.delay =
        std::chrono::milliseconds(1 + m_random.bounded(int(m_options.longestDelay.count())));
    return late;
}

// While on, the next event is a power cut; while off, the power coming back.
void Chaos::schedulePower(bool on) {
    m_power->disconnect();
    connect(m_power, &QTimer::timeout, this, [this, on] {
        if (on) {
            ++m_counts.powerCuts;
            m_sim.powerOff();
        } else {
            m_sim.powerOn();
        }
        schedulePower(!on);
    });
    m_power->start(around(on ? m_options.meanUptime : m_options.meanDowntime));
}

// Between half and one and a half times `mean`.
std::chrono::milliseconds Chaos::around(std::chrono::milliseconds mean) {
    return std::chrono::milliseconds(mean.count() / 2 + m_random.bounded(qint64(mean.count()) + 1));
}

} // namespace kavrel::sim
