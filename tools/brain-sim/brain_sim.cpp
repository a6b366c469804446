#include "brain_sim.h"

#include "request_guard.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTimer>

#include <cstdio>

namespace kavrel::sim {

namespace {

Reply jsonReply(const QJsonObject& object, int status = 200) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

// A fault as the control API describes it: {"path", "method", "mode", "status",
// "delay_ms", "count"}; mode is status (default), hang, close, garbage, huge or delay.
std::optional<Fault> faultFrom(const QJsonObject& json) {
    Fault fault;
    // A missing method becomes empty, which dispatch() takes as a match for every method.
    fault.method = json.value(u"method").toString().toUpper().toLatin1();
    fault.path = json.value(u"path").toString().toLatin1();
    // Only a positive count runs out. The default of -1, and likewise 0, keeps the fault until it
    // is cleared.
    fault.remaining = json.value(u"count").toInt(-1);
    const QString mode = json.value(u"mode").toString(QStringLiteral("status"));
    if (fault.path.isEmpty())
        return std::nullopt;
    if (mode == u"status") {
        fault.reply = Reply::withStatus(json.value(u"status").toInt(500));
    } else if (mode == u"hang") {
        fault.reply = Reply::hanging();
    } else if (mode == u"close") {
        fault.reply = Reply::closing();
    } else if (mode == u"garbage") {
        fault.reply = garbageReply();
    } else if (mode == u"huge") {
        fault.reply = hugeReply(80 * 1024 * 1024);
    } else if (mode == u"delay") {
        // Status 0 is a marker for dispatch(), not a status that is sent.
        fault.reply = Reply::withStatus(0); // 0: answer normally, only later
        fault.reply.delay = std::chrono::milliseconds(json.value(u"delay_ms").toInt(3000));
    } else {
        return std::nullopt;
    }
    return fault;
}

} // namespace

QString localIso(const QDateTime& time) {
    return time.toLocalTime().toString(Qt::ISODate).left(19);
}

QUrlQuery queryOf(const Request& request) {
    return brain::agentRequest(request.method, request.target, {}).query;
}

// The status is 200 although the text speaks of 502, so a client that looks only at the status
// accepts it and has to cope with a body that is not JSON.
Reply garbageReply() {
    Reply reply = Reply::json("<html><body>502 Bad Gateway</body></html>{", 200);
    reply.contentType = "text/html";
    return reply;
}

// Leading blanks are legal in JSON, so the body still parses as an empty object; only its size is
// unusual. For the 80 MiB fault it is 83,886,080 blanks plus two bytes.
Reply hugeReply(qint64 bytes) {
    return Reply::json(QByteArray(bytes, ' ') + "{}", 200);
}

BrainSim::BrainSim(const Options& options, QObject* parent)
    : QObject(parent), m_options(options), m_api(options.apiPort), m_control(options.controlPort),
      m_out(stdout) {
    m_clock.start();
    // Refusal comes first, so a refused request neither uses up a fault's count nor reaches a
    // handler.
    m_api.onUnmatched([this](const Request& r) {
        if (std::optional<Reply> refused = refusal(r))
            return *refused;
        return dispatch(r);
    });
    m_api.observe([this](const Request& r, const Reply& reply) { log(r, reply); });
    m_api.keepRequests(!options.quiet);
    // As a Brain API behind an ordinary HTTP server would: a client that does not ask to
    // close may send more requests on its connection.
    m_api.keepAlive(true);
    m_control.onUnmatched([this](const Request& r) { return control(r); });

    // A failed bind, for example on a port already taken, is only a warning: the HTTP side works
    // without the listener, and power can still be restored through the control server.
    if (!m_wake.bind(QHostAddress(options.wakeOnLanAddress), options.wakeOnLanPort))
        qWarning("Wake-on-LAN listener not available on %s:%d: %s",
                 qPrintable(options.wakeOnLanAddress), options.wakeOnLanPort,
                 qPrintable(m_wake.errorString()));
    connect(&m_wake, &QUdpSocket::readyRead, this, &BrainSim::readMagicPackets);
}

std::optional<Reply> BrainSim::refusal(const Request& request) const {
    brain::AgentRequest asked =
        brain::agentRequest(request.method, request.target, QHostAddress(QHostAddress::LocalHost));
    asked.headers = request.headers;
    // It answers to no names beyond localhost and its addresses: it serves loopback only.
    const std::optional<brain::Refusal> refused = brain::refusalOf({m_options.token, {}}, asked);
    if (!refused)
        return std::nullopt;
    Reply reply = jsonReply({{"detail", QLatin1String(refused->detail)}}, refused->status);
    reply.headers = refused->headers;
    return reply;
}

// The first fault in the list that fits the request wins, and m_faultSource is asked only when
// none does.
Reply BrainSim::dispatch(const Request& request) {
    std::optional<Reply> fault;
    for (auto set = m_faults.begin(); set != m_faults.end(); ++set) {
        if (set->path != request.path || (!set->method.isEmpty() && set->method != request.method))
            continue;
        // The reply is copied before the entry may be erased. With a count of 2, the first match
        // leaves 1 and the second reaches 0 and removes the fault. Erasing invalidates the
        // iterator, so the loop must end here.
        fault = set->reply;
        if (set->remaining > 0 && --set->remaining == 0)
            m_faults.erase(set);
        break;
    }
    if (!fault && m_faultSource)
        fault = m_faultSource(request);
    if (!fault)
        return answer(request);
    if (fault->status != 0)
        return *fault;
    // The handler runs at once and only its reply is held back, so any effect it has comes before
    // the delay.
    Reply delayed = answer(request);
    delayed.delay = fault->delay;
    return delayed;
}

Reply BrainSim::answer(const Request& request) {
    const auto found =
        m_routes.find(request.method, brain_api::pathSegments(QString::fromUtf8(request.path)));
    if (!found)
        return jsonReply({{"detail", "Not Found"}}, 404);
    // As kavrel-brain: a path it serves, asked with another method, is not an unknown one.
    return found->handler ? (*found->handler)(request, found->names)
                          : jsonReply({{"detail", brain::methodNotAllowedDetail}}, 405);
}

Reply BrainSim::control(const Request& request) {
    // A body that is not a JSON object becomes an empty object, so a malformed /fault request
    // fails for lack of a path and gets 400.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (request.method == "POST" && request.path == "/fault") {
        const auto fault = faultFrom(body);
        if (!fault)
            return jsonReply({{"error", "need path and a known mode"}}, 400);
        addFault(*fault);
        return jsonReply({{"faults", int(m_faults.size())}});
    }
    if (request.method == "POST" && request.path == "/clear") {
        clearFaults();
        return jsonReply({{"faults", 0}});
    }
    if (request.method == "POST" && request.path == "/power/off") {
        powerOff();
        return jsonReply({{"powered", false}});
    }
    if (request.method == "POST" && request.path == "/power/on") {
        powerOn();
        return jsonReply({{"powered", true}});
    }
    if (request.method == "GET" && request.path == "/state")
        return jsonReply({{"powered", isPoweredOn()},
                          {"faults", int(m_faults.size())},
                          {"connections", m_api.connections()},
                          {"requests", m_api.requestCount()}});
    return jsonReply({{"error", "unknown control request"}}, 404);
}

// Leaves m_waitingForWake alone, so a plain power-off does not by itself make the simulator react
// to wake packets; shutdownAfter() sets the flag for that.
void BrainSim::powerOff() {
    m_api.goDown();
    m_out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " power off" << Qt::endl;
}

void BrainSim::powerOn() {
    m_waitingForWake = false;
    m_api.goUp();
    m_out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " power on" << Qt::endl;
}

// The second timer starts only once power is off, so the API is down for rebootSeconds regardless
// of delayMs. Both timers have this object as context and do not fire after it is destroyed.
void BrainSim::rebootAfter(int delayMs) {
    QTimer::singleShot(delayMs, this, [this] {
        powerOff();
        QTimer::singleShot(m_options.rebootSeconds * 1000, this, [this] { powerOn(); });
    });
}

void BrainSim::shutdownAfter(int delayMs) {
    QTimer::singleShot(delayMs, this, [this] {
        powerOff();
        // Set only after power-off: a packet arriving during the delay is logged but wakes
        // nothing.
        m_waitingForWake = true;
    });
}

void BrainSim::readMagicPackets() {
    QByteArray mac;
    for (const QString& group : m_options.macAddress.split(u'-'))
        mac.append(char(group.toUInt(nullptr, 16)));
    // Six 0xFF bytes, then the address 16 times: 102 bytes for a six-group address. The comparison
    // is exact, so a packet with anything appended is logged as not for this machine.
    const QByteArray expected = QByteArray(6, char(0xFF)) + mac.repeated(16);
    // Drains the socket, because QUdpSocket does not signal readyRead again while an earlier
    // datagram is left unread.
    while (m_wake.hasPendingDatagrams()) {
        const QByteArray packet = m_wake.receiveDatagram().data();
        const bool valid = packet == expected;
        m_out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " wake-on-lan packet ("
              << packet.size() << " bytes, " << (valid ? "valid" : "not for this machine") << ")"
              << Qt::endl;
        if (valid && m_waitingForWake)
            QTimer::singleShot(2000, this, [this] { powerOn(); });
    }
}

void BrainSim::log(const Request& request, const Reply& reply) {
    // The observer is called even in quiet mode, which silences only the printed line.
    if (m_observer)
        m_observer(request, reply);
    if (m_options.quiet)
        return;
    const QString outcome = reply.hang          ? QStringLiteral("hang")
                            : reply.closeAtOnce ? QStringLiteral("close")
                                                : QString::number(reply.status);
    m_out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << request.method
          << ' ' << request.target << " -> " << outcome << Qt::endl;
}

void addSystemRoutes(BrainSim& sim) {
    sim.addFeature(brain_api::feature::serviceLogs);
    sim.route(brain_api::endpoint::health, [&sim](const Request&, const QStringList&) {
        // The version is that of the kavrel-brain built beside it.
        return Reply::json(QByteArray::fromStdString(
            brain_api::writeHealth({sim.features(), !sim.options().token.isEmpty(),
                                    QStringLiteral(KAVREL_BRAIN_VERSION)})
                .dump()));
    });
    // Both commands answer first and act a little later, as kavrel-brain does.
    sim.route(brain_api::endpoint::reboot, [&sim](const Request&, const QStringList&) {
        sim.rebootAfter(1000);
        return Reply::json(R"({"status":"success","message":"Reboot in a moment"})");
    });
    sim.route(brain_api::endpoint::shutdown, [&sim](const Request&, const QStringList&) {
        sim.shutdownAfter(1000);
        return Reply::json(R"({"status":"success","message":"PowerOff in a moment"})");
    });
}

void addAllRoutes(BrainSim& sim, OutdatedApi outdated) {
    addSystemRoutes(sim);
    addDockerRoutes(sim);
    addServicesRoutes(sim);
    addMetricsRoutes(sim, outdated);
    if (outdated == OutdatedApi::No)
        addAlertsRoutes(sim);
}

} // namespace kavrel::sim
