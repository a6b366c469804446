// Services and power through systemd and logind, on a private bus with fakes of both.

#include "control_harness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Sets the service names alone; the other fields keep their defaults, so the power test builds its
// own config and switches power on there.
ControlConfig withServices(QStringList names) {
    ControlConfig config;
    config.services = std::move(names);
    return config;
}

} // namespace

class TestControlServices : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fakes::FakeMachine> m_machine;

    std::unique_ptr<ControlRoutes> routes(ControlConfig config, ControlLimits limits = {}) {
        return std::make_unique<ControlRoutes>(std::move(config), m_machine->agentBus(), limits);
    }

private Q_SLOTS:
    void init() { m_machine = startedMachine(); }
    void cleanup() { m_machine.reset(); }

    // The guard that keeps the tests off the machine's own bus.
    void systemBusIsRecognised_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("configured"); // DBUS_SYSTEM_BUS_ADDRESS
        QTest::addColumn<bool>("system");
        QTest::newRow("usual socket")
            << u"unix:path=/run/dbus/system_bus_socket"_s << QString() << true;
        // Keys after the path, such as the guid, must not hide a match.
        QTest::newRow("older socket path, with guid")
            << u"unix:path=/var/run/dbus/system_bus_socket,guid=0123"_s << QString() << true;
        // An address may list several transports separated by semicolons; one that leads to the
        // system bus is enough, even when it is not the first.
        QTest::newRow("second transport of several")
            << u"unix:abstract=/tmp/dbus-x;unix:path=/run/dbus/system_bus_socket"_s << QString()
            << true;
        QTest::newRow("socket named by DBUS_SYSTEM_BUS_ADDRESS")
            << u"unix:path=/tmp/elsewhere/sysbus,guid=99"_s << u"unix:path=/tmp/elsewhere/sysbus"_s
            << true;
        QTest::newRow("the whole DBUS_SYSTEM_BUS_ADDRESS")
            << u"tcp:host=127.0.0.1,port=5000"_s << u"tcp:host=127.0.0.1,port=5000"_s << true;
        QTest::newRow("a private socket")
            << u"unix:path=/tmp/kavrel-x/bus,guid=1"_s << QString() << false;
    }
    void systemBusIsRecognised() {
        QFETCH(QString, address);
        QFETCH(QString, configured);
        QFETCH(bool, system);
        // qgetenv() gives an empty value both for an unset and for an empty variable, so wasSet is
        // kept as well to restore the exact state.
        const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        const bool wasSet = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", configured.toUtf8());
        const bool recognised = fakes::isSystemBus(address);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the changed variable to the tests that follow.
        wasSet ? qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved) : qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        QCOMPARE(recognised, system);
    }

    void list_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<QString>("expected"); // name:active:enabled, in order
        QTest::newRow("nothing configured") << QStringList{} << QString();
        QTest::newRow("in the config's order")
            << QStringList{u"ollama"_s, u"nginx"_s, u"postgresql.service"_s}
            << u"ollama:0:1 nginx:1:1 postgresql.service:1:0"_s;
        QTest::newRow("a unit systemd does not know stays, stopped")
            << QStringList{u"nginx"_s, u"missing"_s} << u"nginx:1:1 missing:0:0"_s;
    }
    void list() {
        QFETCH(QStringList, services);
        QFETCH(QString, expected);
        const auto control = routes(withServices(services));
        const AgentResponse response = request(*control, "GET", u"/services/list"_s);
        QCOMPARE(response.status, 200);
        QStringList seen;
        for (const QJsonValue& service : json(response).value(u"services").toArray()) {
            const QJsonObject s = service.toObject();
            QVERIFY(s.value(u"active").isBool() && s.value(u"enabled").isBool());
            seen.append(u"%1:%2:%3"_s.arg(s.value(u"name").toString())
                            .arg(s.value(u"active").toBool())
                            .arg(s.value(u"enabled").toBool()));
        }
        QCOMPARE(seen.join(u' '), expected);
        QVERIFY(m_machine->systemd.calls.isEmpty());
    }

    // Without systemd the list fails, so the dashboard shows the service list as unavailable.
    void listWithoutSystemd() {
        QVERIFY(m_machine->bus.connect(u"kavrel-fake-systemd"_s)
                    .unregisterService(u"org.freedesktop.systemd1"_s));
        const auto control = routes(withServices({u"nginx"_s}));
        QCOMPARE(request(*control, "GET", u"/services/list"_s).status, 503);
    }

    // A systemd that does not answer holds the list no longer than its bound, whatever each
    // call may wait, so the dashboard gets a failure instead of its own time-out.
    void listWaitIsBounded() {
        m_machine->systemd.answering = false;
        ControlLimits limits;
        limits.systemd.callTime = 10s;
        limits.systemd.listTime = 500ms;
        const auto control = routes(withServices({u"nginx"_s, u"ollama"_s}), limits);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(request(*control, "GET", u"/services/list"_s).status, 503);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void control_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("jobResult");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("stateAfter"); // of the unit in the fake
        QTest::newRow("start") << u"/services/ollama/start"_s << u"done"_s << 200
                               << u"StartUnit ollama.service"_s << u"active"_s;
        QTest::newRow("stop") << u"/services/nginx/stop"_s << u"done"_s << 200
                              << u"StopUnit nginx.service"_s << u"inactive"_s;
        QTest::newRow("restart") << u"/services/nginx/restart"_s << u"done"_s << 200
                                 << u"RestartUnit nginx.service"_s << u"active"_s;
        QTest::newRow("full unit name in the config")
            << u"/services/postgresql.service/stop"_s << u"done"_s << 200
            << u"StopUnit postgresql.service"_s << u"inactive"_s;
        QTest::newRow("failing job") << u"/services/ollama/start"_s << u"failed"_s << 500
                                     << u"StartUnit ollama.service"_s << u"inactive"_s;
        QTest::newRow("job canceled") << u"/services/nginx/restart"_s << u"canceled"_s << 500
                                      << u"RestartUnit nginx.service"_s << u"active"_s;
        // Paths as the server hands them on: decoded, except "%2F", "%25" and some delimiters.
        QTest::newRow("template unit, @ as the dashboard sends it")
            << u"/services/getty@tty1/start"_s << u"done"_s << 200
            << u"StartUnit getty@tty1.service"_s << u"active"_s;
        QTest::newRow("template unit, @ percent-encoded")
            << u"/services/getty%40tty1/stop"_s << u"done"_s << 200
            << u"StopUnit getty@tty1.service"_s << u"inactive"_s;
        QTest::newRow("configured unit systemd does not have")
            << u"/services/missing/start"_s << u"done"_s << 404 << u"StartUnit missing.service"_s
            << QString();
    }
    void control() {
        QFETCH(QString, path);
        QFETCH(QString, jobResult);
        QFETCH(int, status);
        QFETCH(QString, call);
        QFETCH(QString, stateAfter);
        const QString unit = call.section(u' ', 1);
        if (m_machine->systemd.units.contains(unit))
            m_machine->systemd.units[unit].jobResult = jobResult;
        const auto control = routes(withServices(
            {u"nginx"_s, u"ollama"_s, u"postgresql.service"_s, u"missing"_s, u"getty@tty1"_s}));
        const QString target = QUrl::fromPercentEncoding(path.section(u'/', 2, 2).toUtf8());
        QTest::ignoreMessage(
            QtInfoMsg,
            QRegularExpression(u"^client=192\\.168\\.1\\.20 action=service %1 target=%2 result=%3"_s
                                   .arg(path.section(u'/', 3), QRegularExpression::escape(target))
                                   .arg(status)));
        const AgentResponse response = request(*control, "POST", path);
        QCOMPARE(response.status, status);
        QCOMPARE(m_machine->systemd.calls, QStringList{call});
        QCOMPARE(m_machine->systemd.units.value(unit).activeState,
                 stateAfter.isEmpty() ? u"inactive"_s : stateAfter);
        if (status == 200)
            QCOMPARE(json(response).value(u"status").toString(), u"success"_s);
    }

    // Each refusal says who refused: the config, polkit (through systemd or logind), logind.
    void refusalsNameWhoRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("unitRefusal"); // systemd's error for nginx's jobs
        QTest::addColumn<QString>("can");         // logind's answer to Can*
        QTest::addColumn<QString>("canError");    // or its error
        QTest::addColumn<bool>("power");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        const QString denied = u"org.freedesktop.DBus.Error.AccessDenied"_s;
        QTest::newRow("polkit, through systemd")
            << u"/services/nginx/stop"_s << denied << u"yes"_s << QString() << true << 403
            << u"polkit does not let this service stop nginx.service (systemd: Permission denied)"_s;
        QTest::newRow("polkit would ask a password, through systemd")
            << u"/services/nginx/restart"_s
            << u"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"_s << u"yes"_s
            << QString() << true << 403 << u"polkit does not let this service restart"_s;
        QTest::newRow("the config, a service")
            << u"/services/sshd/stop"_s << QString() << u"yes"_s << QString() << true << 403
            << u"not open to control in the config"_s;
        QTest::newRow("the config, power")
            << u"/system/reboot"_s << QString() << u"yes"_s << QString() << false << 403
            << u"power control is off in kavrel-brain's config"_s;
        QTest::newRow("polkit, through logind")
            << u"/system/reboot"_s << QString() << u"challenge"_s << QString() << true << 403
            << u"polkit would ask for a password"_s;
        QTest::newRow("logind answers with an error")
            << u"/system/shutdown"_s << QString() << u"yes"_s << denied << true << 403
            << u"logind refused to answer CanPowerOff: Access denied"_s;
        QTest::newRow("logind silent") << u"/system/reboot"_s << QString() << QString() << QString()
                                       << true << 503 << u"logind did not answer CanReboot"_s;
    }
    void refusalsNameWhoRefused() {
        QFETCH(QString, path);
        QFETCH(QString, unitRefusal);
        QFETCH(QString, can);
        QFETCH(QString, canError);
        QFETCH(bool, power);
        QFETCH(int, status);
        QFETCH(QString, detail);
        m_machine->systemd.refusals[u"nginx.service"_s] = unitRefusal;
        m_machine->logind.can = can;
        m_machine->logind.canError = canError;
        ControlConfig config = withServices({u"nginx"_s});
        config.power = power;
        ControlLimits limits;
        limits.systemd.callTime = 1s; // how long a silent logind is waited for
        const auto control = routes(config, limits);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"result=%1 \\(.*%2"_s.arg(status).arg(
                                            QRegularExpression::escape(detail))));
        const AgentResponse response = request(*control, "POST", path);
        QCOMPARE(response.status, status);
        QVERIFY2(json(response).value(u"detail"_s).toString().contains(detail),
                 response.body.constData());
        QVERIFY(m_machine->logind.calls.isEmpty());
    }

    // A job that does not end holds the request no longer than its bound.
    void jobWaitIsBounded() {
        m_machine->systemd.units[u"nginx.service"_s].jobTime.reset();
        ControlLimits limits;
        limits.systemd.jobTime = 400ms;
        const auto control = routes(withServices({u"nginx"_s}), limits);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(request(*control, "POST", u"/services/nginx/restart"_s).status, 504);
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void power_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("can"); // CanReboot/CanPowerOff answers; empty: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");
        const QStringList none;
        QTest::newRow("reboot") << u"/system/reboot"_s << u"yes"_s << 200
                                << QStringList{u"Reboot interactive=false"_s};
        QTest::newRow("shutdown") << u"/system/shutdown"_s << u"yes"_s << 200
                                  << QStringList{u"PowerOff interactive=false"_s};
        // The polkit rule does not allow it: logind would ask for a password no one gives.
        QTest::newRow("reboot, challenge") << u"/system/reboot"_s << u"challenge"_s << 403 << none;
        QTest::newRow("shutdown, no") << u"/system/shutdown"_s << u"no"_s << 403 << none;
        QTest::newRow("reboot, not available") << u"/system/reboot"_s << u"na"_s << 403 << none;
        QTest::newRow("shutdown, logind silent")
            << u"/system/shutdown"_s << QString() << 503 << none;
    }
    // logind is asked first; on "yes" the answer leaves first and logind hears of the action
    // about the delay later, on anything else nothing is scheduled.
    void power() {
        QFETCH(QString, path);
        QFETCH(QString, can);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        m_machine->logind.can = can;
        ControlLimits limits;
        limits.powerDelay = 500ms;
        limits.systemd.callTime = 2s; // how long a silent logind is waited for
        ControlConfig config;
        config.power = true;
        const auto control = routes(config, limits);
        QElapsedTimer clock;
        clock.start();
        const AgentResponse response = request(*control, "POST", path);
        QCOMPARE(response.status, status);
        QVERIFY(m_machine->logind.calls.isEmpty());
        if (status == 200) {
            QTRY_COMPARE_WITH_TIMEOUT(m_machine->logind.calls, calls, 5000);
            QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
        } else {
            QVERIFY2(json(response).value(u"detail"_s).toString().contains(can),
                     response.body.constData());
            QTest::qWait(1000); // twice the delay: an action scheduled anyway would be here
            QCOMPARE(m_machine->logind.calls, calls);
        }
        QVERIFY(m_machine->systemd.calls.isEmpty());
    }
};

// Runs with a QCoreApplication, which gives the event loop that D-Bus and timers need, but no
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestControlServices)
#include "test_control_services.moc"
