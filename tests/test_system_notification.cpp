// An alert that fires while the dashboard runs reaches the desktop's notification service:
// the real notifier, on a session bus of the test's own (dbus-daemon in a temporary directory)
// with a fake org.freedesktop.Notifications that records the calls. Never the user's own
// session bus: the test refuses to run unless the bus the notifier uses is the private one.
#include "alerts/system_notification.h"
#include "brain_sim.h"
#include "dashboard/admin_dashboard_state.h"
#include "fakes.h"
#include "support/sim_control.h"
#include "support/test_env.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

// The notification service as far as the dashboard uses it: Notify, answered with an id.
class FakeNotifications : public QDBusVirtualObject {
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() != u"Notify" || args.size() != 8)
            return false;
        calls.append({args.at(0).toString(), args.at(1).toUInt(), args.at(2).toString(),
                      args.at(3).toString(), args.at(4).toString(), args.at(5).toStringList(),
                      qdbus_cast<QVariantMap>(args.at(6)), args.at(7).toInt()});
        connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
        return true;
    }
};

// Reads only when a test asks, so that what fires between two reads is known.
Timings manualTimings() {
    Timings timings = fastTimings();
    timings.healthPeriod = std::chrono::hours(1);
    timings.metricsPeriod = std::chrono::hours(1);
    timings.alertsPeriod = std::chrono::hours(1);
    timings.read = std::chrono::seconds(3);
    timings.connectProbe = std::chrono::seconds(3);
    return timings;
}

// The warnings the process logs while a test runs.
QStringList* keptWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && keptWarnings)
        keptWarnings->append(message);
    previousHandler(type, context, message);
}

} // namespace

class TestSystemNotification : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void firingAlertReachesTheService();
    void alertsOfOneReadShareANotification();
    void withoutTheServiceNothingBreaks();

private:
    // A dashboard connected to the simulator with its first alerts read.
    struct Connected {
        Connected() : sim(options()) {
            sim::addAllRoutes(sim);
            const QString url = u"http://127.0.0.1:%1"_s.arg(sim.apiPort());
            state.emplace(loopbackSettings(url, url), manualTimings());
            state->connectToBrainPC();
        }
        static sim::BrainSim::Options options() {
            sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
            options.quiet = true;
            return options;
        }
        bool ready() {
            return QTest::qWaitFor([&] { return state->isConnected() && state->alerts(); }, 5000);
        }
        // Reads the alerts once more and waits for the answer.
        bool read() {
            state->_fetchAlerts();
            return QTest::qWaitFor([&] { return !state->isLoadingAlerts(); }, 5000);
        }
        sim::BrainSim sim;
        std::optional<AdminDashboardState> state;
    };

    brain::fakes::PrivateBus m_bus;
    FakeNotifications m_fake;
    QDBusConnection m_fakeConnection{u"none"_s};
};

void TestSystemNotification::initTestCase() {
    if (const std::optional<QString> failed = m_bus.start())
        QFAIL(qPrintable(*failed));
    const QString before = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY2(before != m_bus.address(), "the private bus has the address of the session's");
    // The notifier asks Qt for the session bus, which Qt connects to at its first use, from this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());

    m_fakeConnection = m_bus.connect(u"fake-notifications"_s);
    QVERIFY2(m_fakeConnection.isConnected(), qPrintable(m_fakeConnection.lastError().message()));
    QVERIFY(m_fakeConnection.registerVirtualObject(u"/org/freedesktop/Notifications"_s, &m_fake));
    QVERIFY(m_fakeConnection.registerService(u"org.freedesktop.Notifications"_s));

    // The one guard that keeps the user's desktop out of this: the session bus the notifier
    // will use is the one where the fake serves, or the test stops here.
    const QDBusConnection session = QDBusConnection::sessionBus();
    const QString owner =
        session.isConnected()
            ? session.interface()->serviceOwner(u"org.freedesktop.Notifications"_s).value()
            : QString();
    if (owner != m_fakeConnection.baseService())
        QFAIL("refusing to run: the session bus is not the test's private one");
}

void TestSystemNotification::firingAlertReachesTheService() {
    m_fake.calls.clear();
    Connected page;
    QVERIFY(page.ready());
    // The summary of the simulator's past days is the window's notification, not the desktop's.
    QVERIFY(m_fake.calls.isEmpty());

    // The message is the Brain's text: markup in it reaches the service escaped.
    postControl(page.sim, "/alerts/fire",
                R"({"rule":"disk","subject":"/srv","message":"<b>disk</b> /srv & 96%"})");
    QVERIFY(page.read());
    QTRY_COMPARE_WITH_TIMEOUT(m_fake.calls.size(), 1, 3000);
    const FakeNotifications::Call& call = m_fake.calls.constFirst();
    QCOMPARE(call.app, QCoreApplication::applicationName());
    QCOMPARE(call.replaces, 0u);
    QCOMPARE(call.icon, QString());
    QCOMPARE(call.summary, u"Brain PC alert"_s);
    QCOMPARE(call.body, u"&lt;b&gt;disk&lt;/b&gt; /srv &amp; 96%"_s);
    // No action: nothing in it can bring the window forward.
    QCOMPARE(call.actions, QStringList());
    QCOMPARE(call.hints.value(u"urgency"_s).value<uchar>(), uchar(1));
    QCOMPARE(call.timeout, -1);

    // Its resolution, and a read with nothing new, notify nothing.
    postControl(page.sim, "/alerts/resolve", R"({"rule":"disk","subject":"/srv"})");
    QVERIFY(page.read());
    QVERIFY(page.read());
    QTest::qWait(300); // a call made late would have landed: a fixed wait is the assertion
    QCOMPARE(m_fake.calls.size(), 1);
}

void TestSystemNotification::alertsOfOneReadShareANotification() {
    m_fake.calls.clear();
    Connected page;
    QVERIFY(page.ready());
    postControl(page.sim, "/alerts/fire",
                R"({"rule":"service","subject":"nginx","message":"nginx not running"})");
    postControl(page.sim, "/alerts/fire", R"({"rule":"ram","subject":"","message":"ram 95%"})");
    QVERIFY(page.read());
    QTRY_COMPARE_WITH_TIMEOUT(m_fake.calls.size(), 1, 3000);
    QCOMPARE(m_fake.calls.constFirst().summary, u"Brain PC: 2 alerts"_s);
    QCOMPARE(m_fake.calls.constFirst().body, u"ram 95%\nnginx not running"_s);
}

// A desktop without a notification service: the alert is left out with one warning.
void TestSystemNotification::withoutTheServiceNothingBreaks() {
    m_fake.calls.clear();
    QVERIFY(m_fakeConnection.unregisterService(u"org.freedesktop.Notifications"_s));
    QStringList warnings;
    keptWarnings = &warnings;
    previousHandler = qInstallMessageHandler(keepWarnings);
    showSystemNotification(u"Brain PC alert"_s, u"disk /srv 96%"_s);
    showSystemNotification(u"Brain PC alert"_s, u"disk /srv 97%"_s);
    const bool warned = QTest::qWaitFor([&] { return !warnings.isEmpty(); }, 3000);
    QTest::qWait(300); // the second call's failure, which says nothing more
    qInstallMessageHandler(previousHandler);
    keptWarnings = nullptr;
    QVERIFY(warned);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.constFirst().startsWith(u"System notifications are not shown: "_s),
             qPrintable(warnings.constFirst()));
    QVERIFY(m_fake.calls.isEmpty());
}

QTEST_GUILESS_MAIN(TestSystemNotification)
#include "test_system_notification.moc"
