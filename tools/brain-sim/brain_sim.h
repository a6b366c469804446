#pragma once

#include "brain_api/route_table.h"
#include "dev_addresses.h"
#include "fixture_server.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTextStream>
#include <QUdpSocket>
#include <QUrlQuery>

#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace kavrel::sim {

using fixture::Reply;
using fixture::Request;

// A fault the control port can put on a route: every matching request gets it until
// cleared (or `remaining` requests have had it, when positive).
struct Fault {
    QByteArray method; // empty: any
    QByteArray path;   // exact request path, e.g. /health
    Reply reply;
    int remaining = -1;
};

// A request's query as kavrel-brain reads it.
QUrlQuery queryOf(const Request& request);

// A local date-time to the second without a zone, as the Brain API gives its samples' and
// events' times (2024-03-05T14:07:31).
QString localIso(const QDateTime& time);

// What the fault modes garbage and huge answer, for the control API and chaos alike.
Reply garbageReply();
Reply hugeReply(qint64 bytes);

// Plays a Brain PC on loopback: the Brain API on one port, a control API for tests
// and demos on another, and a Wake-on-LAN listener.
class BrainSim : public QObject {
public:
    struct Options {
        quint16 apiPort = dev::apiPort;
        quint16 controlPort = dev::controlPort;
        QString wakeOnLanAddress = QString::fromLatin1(dev::wakeOnLanAddress);
        quint16 wakeOnLanPort = dev::wakeOnLanPort;
        QString macAddress = QString::fromLatin1(dev::macAddress);
        int rebootSeconds = 8;
        bool quiet = false;      // neither logs nor keeps each request: for long runs
        quint32 journalSeed = 1; // the services' journal lines
        // The access token every request but GET /health must carry as "Authorization:
        // Bearer"; empty: none asked for.
        QByteArray token;

        // Every port chosen by the system: a simulator inside a test or benchmark process,
        // which must not collide with a running simulator or another suite.
        static Options systemPorts() {
            Options options;
            options.apiPort = 0;
            options.controlPort = 0;
            options.wakeOnLanPort = 0;
            return options;
        }
    };
    // Handlers get the names in the path's "{}" places, decoded.
    using Handler = std::function<Reply(const Request&, const QStringList& args)>;

    explicit BrainSim(const Options& options, QObject* parent = nullptr);

    void route(const brain_api::Endpoint& endpoint, Handler handler) {
        m_routes.add(endpoint, std::move(handler));
    }

    // The newest fault on a path wins.
    void addFault(const Fault& fault) { m_faults.prepend(fault); }
    void clearFaults() { m_faults.clear(); }
    // Asked for each request no fault matched: the fault to play instead, or nullopt.
    using FaultSource = std::function<std::optional<Reply>(const Request&)>;
    void setFaultSource(FaultSource source) { m_faultSource = std::move(source); }
    // Told of every Brain API request and the reply it got, faults included.
    void observe(std::function<void(const Request&, const Reply&)> observer) {
        m_observer = std::move(observer);
    }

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

    // What /health says the Brain API offers beyond the basic endpoints; each area that
    // serves one names it.
    void addFeature(const QString& feature) { m_features.append(feature); }
    const QStringList& features() const { return m_features; }

    // Seconds since the simulator started; drives the simulated readings.
    double uptime() const { return m_clock.elapsed() / 1000.0; }

private:
    // What kavrel-brain refuses before any route, by its own rules (request_guard): a foreign
    // Host, a web page's request, a body that is not JSON, a missing or wrong token.
    std::optional<Reply> refusal(const Request& request) const;
    Reply dispatch(const Request& request); // faults first, then the routes
    Reply answer(const Request& request);   // the routes only
    Reply control(const Request& request);
    void log(const Request& request, const Reply& reply);
    void readMagicPackets();

    Options m_options;
    fixture::FixtureServer m_api;
    fixture::FixtureServer m_control;
    QUdpSocket m_wake;
    brain_api::RouteTable<Handler> m_routes;
    QList<Fault> m_faults;
    QStringList m_features;
    FaultSource m_faultSource;
    std::function<void(const Request&, const Reply&)> m_observer;
    QElapsedTimer m_clock;
    bool m_waitingForWake = false;
    QTextStream m_out;
};

// Chaos: a seeded random share of the Brain API's requests gets a fault (an error status,
// no answer, a dropped connection, garbage, a huge body or a late answer), and the
// machine loses power now and then and comes back. Ends, power on, when destroyed or stopped.
class Chaos : public QObject {
public:
    struct Options {
        quint32 seed = 1;
        double faultShare = 0.3;
        std::chrono::milliseconds longestDelay{8000}; // a late answer comes within this
        qint64 hugeBytes = 80 * 1024 * 1024;
        std::chrono::milliseconds meanUptime{120000}; // 0: the power stays on
        std::chrono::milliseconds meanDowntime{15000};
    };
    struct Counts {
        int requests = 0;
        int faults = 0;
        int powerCuts = 0;
    };

    // Lives no longer than `sim`.
    Chaos(BrainSim& sim, const Options& options, QObject* parent = nullptr);
    ~Chaos() override;
    void stop();
    const Counts& counts() const { return m_counts; }

private:
    std::optional<Reply> faultFor(const Request& request);
    void schedulePower(bool on);
    std::chrono::milliseconds around(std::chrono::milliseconds mean);

    BrainSim& m_sim;
    const Options m_options;
    QRandomGenerator m_random;
    Counts m_counts;
    QTimer* m_power;
};

// Each area of the Brain API registers its endpoints here.
void addSystemRoutes(BrainSim& sim);
void addDockerRoutes(BrainSim& sim);
void addServicesRoutes(BrainSim& sim);
// The alerts its rules raised over the past days, and the control port's hooks that make
// one fire or resolve now.
void addAlertsRoutes(BrainSim& sim);
// How a Brain API from before the metrics endpoints answers them: not at all (404), or
// with a web page (200).
enum class OutdatedApi { No, NotFound, Html };
void addMetricsRoutes(BrainSim& sim, OutdatedApi outdated = OutdatedApi::No);
// The whole Brain API, as the simulator program serves it; an outdated one has no alerts
// either.
void addAllRoutes(BrainSim& sim, OutdatedApi outdated = OutdatedApi::No);

} // namespace kavrel::sim
