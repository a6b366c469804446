#pragma once

// Stand-ins for the machine's system bus with systemd and logind on it, and for the Docker
// Engine, all private to the process that starts them. For the tests and for running the
// agent end to end without touching the machine.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace kavrel::brain::fakes {

// True when `address` is the machine's system bus: its usual socket or DBUS_SYSTEM_BUS_ADDRESS.
bool isSystemBus(const QString& address);

// A message bus of its own: dbus-daemon with a config and a socket in a temporary directory.
class PrivateBus {
public:
    ~PrivateBus();
    // Starts the daemon; on failure, and when the address would be the system bus, says why.
    std::optional<QString> start();
    QString address() const { return m_address; }
    // A new connection to the bus under a name unique in this process.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

struct FakeUnit {
    QString activeState = QStringLiteral("inactive");
    QString unitFileState = QStringLiteral("disabled");
    QString jobResult = QStringLiteral("done");           // how its jobs end
    std::optional<std::chrono::milliseconds> jobTime{20}; // none: the job never ends
};

// systemd1's manager as far as the agent uses it: LoadUnit, Start/Stop/RestartUnit with
// their JobRemoved, Subscribe, and each unit's properties.
class FakeSystemd : public QDBusVirtualObject {
public:
    std::optional<QString> attach(QDBusConnection bus);
    QMap<QString, FakeUnit> units; // by full unit name, "nginx.service"
    bool answering = true;         // false: calls get no answer, as from a hung systemd
    // By unit: the D-Bus error its job calls get, as when polkit says no.
    QMap<QString, QString> refusals;
    QStringList calls; // "StartUnit nginx.service", in order; Subscribe and reads left out

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    uint m_lastJob = 0;
};

// login1's manager: answers CanReboot and CanPowerOff, records Reboot and PowerOff.
class FakeLogind : public QDBusVirtualObject {
public:
    std::optional<QString> attach(QDBusConnection bus);
    QStringList calls; // "Reboot interactive=false"; the Can* questions left out
    // What CanReboot and CanPowerOff answer: "yes", "no", "challenge", "na"; empty: no answer.
    QString can = QStringLiteral("yes");
    QString canError; // a D-Bus error name the Can* questions get instead; empty: none

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};

struct FakeContainer {
    QString id; // 64 hex digits, like Docker's
    QString name;
    QString image;
    QString state;
    QString status;
    QStringList log;
    bool tty = false;
    int restartCount = 0; // as the Engine counts restarts by its restart policy
};

// The Docker Engine API on a Unix socket: list, inspect, start, stop, logs.
class FakeDocker : public QObject {
public:
    enum class LogStream {
        Frames,  // the container's log, multiplexed, in small chunks that cut frames and lines
        Huge,    // far more than anyone should read, as fast as the socket takes it
        Endless, // a line now and then, never ending
    };

    std::optional<QString> listen(const QString& socketPath);
    QString socketPath() const { return m_server.fullServerName(); }

    QList<FakeContainer> containers;
    LogStream logStream = LogStream::Frames;
    QStringList requests; // "POST /containers/<id>/start", in order
    // The connection stays open after an answer, as an Engine keeping it for the next
    // request leaves it; the client closes it.
    bool keepOpen = false;
    // When set, the answer to every request, sent as it is: for answers no Engine should give.
    QByteArray rawAnswer;

private:
    void serve(QLocalSocket* socket, const QByteArray& method, const QString& target);
    void respond(QLocalSocket* socket, int status, const QByteArray& body = {});
    void answered(QLocalSocket* socket);
    FakeContainer* find(const QString& key);

    QLocalServer m_server;
};

// All of it together: a private bus with systemd and logind, and Docker, with a few units
// and containers. The agent is given agentBus() and dockerSocket().
class FakeMachine {
public:
    std::optional<QString> start();
    QDBusConnection agentBus() { return bus.connect(QStringLiteral("kavrel-agent")); }
    QString dockerSocket() const { return docker.socketPath(); }

    PrivateBus bus;
    FakeSystemd systemd;
    FakeLogind logind;
    FakeDocker docker;

private:
    QTemporaryDir m_dockerDir;
};

} // namespace kavrel::brain::fakes
