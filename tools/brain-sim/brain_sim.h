#pragma once

#include "fixture_server.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTextStream>
#include <QUdpSocket>

#include <functional>

namespace kavrel::sim {

using fixture::Reply;
using fixture::Request;

// A fault the control port can put on a route: every matching request gets it until
// cleared (or `remaining` requests have had it, when positive).
struct Fault {
    QByteArray method;  // empty: any
    QByteArray path;    // exact request path, e.g. /health
    Reply reply;
    int remaining = -1;
};

// Plays a Brain PC on loopback: the Brain API on one port, a control API for tests
// and demos on another, and a Wake-on-LAN listener.
class BrainSim : public QObject {
public:
    struct Options {
        quint16 apiPort = 18080;
        quint16 controlPort = 18081;
        QString wakeOnLanAddress = QStringLiteral("127.255.255.255");
        quint16 wakeOnLanPort = 19009;
        QString macAddress = QStringLiteral("02-4B-41-56-52-4C");
        int rebootSeconds = 8;
    };
    // Handlers get the path's segments after the route's fixed prefix.
    using Handler = std::function<Reply(const Request&, const QStringList& args)>;

    explicit BrainSim(const Options& options, QObject* parent = nullptr);

    // method + path pattern; "{}" stands for one (decoded) segment.
    void route(const QByteArray& method, const QString& pattern, Handler handler);

    // The newest fault on a path wins.
    void addFault(const Fault& fault) { m_faults.prepend(fault); }
    void clearFaults() { m_faults.clear(); }

    // Powered down: the API refuses connections until powerOn().
    void powerOff();
    void powerOn();
    void rebootAfter(int delayMs);
    void shutdownAfter(int delayMs);
    bool isPoweredOn() const { return m_api.isUp(); }

    const Options& options() const { return m_options; }
    quint16 apiPort() const { return m_api.port(); }
    quint16 controlPort() const { return m_control.port(); }
    // Where parts served on ports of their own (the release feed) add control endpoints.
    fixture::FixtureServer& controlServer() { return m_control; }

    // Seconds since the simulator started; drives the simulated readings.
    double uptime() const { return m_clock.elapsed() / 1000.0; }

private:
    Reply dispatch(const Request& request); // faults first, then the routes
    Reply answer(const Request& request);   // the routes only
    Reply control(const Request& request);
    void log(const Request& request, const Reply& reply);
    void readMagicPackets();

    struct Route {
        QByteArray method;
        QStringList pattern;
        Handler handler;
    };
    Options m_options;
    fixture::FixtureServer m_api;
    fixture::FixtureServer m_control;
    QUdpSocket m_wake;
    QList<Route> m_routes;
    QList<Fault> m_faults;
    QElapsedTimer m_clock;
    bool m_waitingForWake = false;
    QTextStream m_out;
};

// Each area of the Brain API registers its endpoints here.
void addSystemRoutes(BrainSim& sim);
void addDockerRoutes(BrainSim& sim);
void addServicesRoutes(BrainSim& sim);
// How a Brain API from before the metrics endpoints answers them: not at all (404), or
// with a web page (200).
enum class OutdatedApi { No, NotFound, Html };
void addMetricsRoutes(BrainSim& sim, OutdatedApi outdated = OutdatedApi::No);

} // namespace kavrel::sim
