// The Alerts card as a user sees it: its body in each state, the firing alerts first and then
// the events with their times, the Brain's words as plain text, the test button from the
// keyboard with its result, and no card for a Brain without alerts; then the card against
// the simulator, with the summary of its past days.
#include "fixture_server.h"
#include "support/fixture_connection.h"
#include "support/sim_control.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace Qt::StringLiterals;

namespace {

const QColor grey("#747474");
const QByteArray withAlerts = R"({"status":"ok","features":["service-logs","alerts"]})";

const QByteArray twoParts = R"({"active":[
    {"rule":"disk","since":"2024-03-05T03:12:40","value":93.1,"message":"disk /srv 93%"}],
  "events":[
    {"id":42,"rule":"service","state":"resolved","time":"2024-03-05T07:01:10","value":"active",
     "message":"nginx running again"},
    {"id":41,"rule":"service","state":"firing","time":"2024-03-05T06:58:02","value":"failed",
     "message":"<b>nginx</b> not running & <img src=x>"}]})";

// Periodic reads that come round only after a test, and room for a test to look at a read
// or the test message while the fixture holds its answer.
Timings pageTimings() {
    Timings timings = withoutPeriodicChecks(fastTimings());
    timings.alertsPeriod = std::chrono::hours(1);
    timings.read = std::chrono::seconds(5);
    timings.command = std::chrono::seconds(2);
    return timings;
}

// Alerts that fire during a test stay off the desktop (test_system_notification has them).
ProcessServices withoutDesktop() {
    ProcessServices services;
    services.systemNotification = [](const QString&, const QString&) { return true; };
    return services;
}

// The page connected to the fixture, whose /health lists the alerts unless told otherwise.
struct Page {
    explicit Page(const QByteArray& health = withAlerts)
        : state(loopbackSettings(brain.baseUrl()), pageTimings(), withoutDesktop()), view(state) {
        view.window()->show();
        if (!QTest::qWaitForWindowExposed(view.window()))
            qWarning("window not exposed");
        brain.on("GET", "/alerts", Reply::json(R"({"active":[],"events":[]})"));
        brain.on("GET", "/health", Reply::json(health));
        if (!unrecorded(brain, state, [&] { state.connectToBrainPC(); }) || !state.isConnected())
            qWarning("not connected");
    }
    // The card as a read of `reply` leaves it.
    void show(Reply reply) {
        brain.on("GET", "/alerts", std::move(reply));
        if (!unrecorded(brain, state, [&] { state._fetchAlerts(); }))
            qWarning("the alerts did not come");
        view.waitForRepaint();
    }
    QList<QQuickItem*> lines() const {
        return ViewHarness::findAllInTree(view.window()->contentItem(), u"alertLine"_s);
    }
    static QString partOf(QQuickItem* line, const char* name) {
        QQuickItem* part = ViewHarness::findInTree(line, QString::fromLatin1(name));
        return part && part->isVisible() ? textOf(part) : QString();
    }

    FixtureServer brain;
    AdminDashboardState state;
    ViewHarness view;
};

} // namespace

class TestAlertsView : public QObject {
    Q_OBJECT

private slots:
    void cardBodies_data();
    void cardBodies();
    void firingFirstThenTheEvents();
    void cardOnlyWithTheFeature_data();
    void cardOnlyWithTheFeature();
    void testButtonFromTheKeyboard_data();
    void testButtonFromTheKeyboard();
    void againstTheSimulator();
};

void TestAlertsView::cardBodies_data() {
    QTest::addColumn<QString>("answer"); // hold, fail, empty or rows
    QTest::addColumn<QString>("shown");  // LoadingSpinner, Message or Rows
    QTest::addColumn<QString>("message");

    QTest::newRow("first read on its way") << "hold"
                                           << "LoadingSpinner"
                                           << "";
    QTest::newRow("read failed") << "fail"
                                 << "Message"
                                 << "Alerts not available";
    QTest::newRow("an answer that is no list") << "garbage"
                                               << "Message"
                                               << "Alerts not available";
    QTest::newRow("none") << "empty"
                          << "Message"
                          << "No alerts";
    QTest::newRow("alerts") << "rows"
                            << "Rows"
                            << "";
}

void TestAlertsView::cardBodies() {
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    QFETCH(QString, message);

    Page page;
    if (answer == u"hold") {
        // A fresh connect whose read the fixture does not answer.
        page.brain.on("GET", "/alerts", Reply::hanging());
        page.state._startAlertsPolling();
        page.view.waitForRepaint();
    } else {
        page.show(answer == u"fail"      ? Reply::withStatus(500)
                  : answer == u"garbage" ? Reply::json(R"({"active":"none"})")
                  : answer == u"empty"   ? Reply::json(R"({"active":[],"events":[]})")
                                         : Reply::json(twoParts));
    }
    QVERIFY(ViewHarness::shown(page.view.find(u"alertsCard"_s)));
    for (const QString& part : {u"LoadingSpinner"_s, u"Message"_s, u"Rows"_s})
        QCOMPARE(page.view.find(u"alerts"_s + part)->isVisible(), part == shown);
    QCOMPARE(page.view.find(u"alertsHeaderSpinner"_s)->isVisible(), answer == u"hold");
    if (!message.isEmpty()) {
        QCOMPARE(textOf(page.view.find(u"alertsMessage"_s)), message);
        QCOMPARE(page.view.find(u"alertsMessage"_s)->property("color").value<QColor>(), grey);
    }
    QCOMPARE(page.lines().size(), answer == u"rows" ? 3 : 0);
}

void TestAlertsView::firingFirstThenTheEvents() {
    Page page;
    page.show(Reply::json(twoParts));
    const QList<QQuickItem*> lines = page.lines();
    QCOMPARE(lines.size(), 3);
    const auto said = [&](int i) {
        return QStringList{Page::partOf(lines.at(i), "alertHeading"),
                           Page::partOf(lines.at(i), "alertMessage"),
                           Page::partOf(lines.at(i), "alertWhen")};
    };
    QCOMPARE(said(0),
             (QStringList{"Firing now", "disk /srv 93%", "Firing since 2024-03-05 03:12"}));
    QCOMPARE(said(1),
             (QStringList{"Recent events", "nginx running again", "Resolved 2024-03-05 07:01"}));
    // The Brain's words as they stand: no markup drawn, no image fetched.
    QCOMPARE(said(2),
             (QStringList{"", "<b>nginx</b> not running & <img src=x>", "Fired 2024-03-05 06:58"}));
    QCOMPARE(
        ViewHarness::findInTree(lines.at(2), u"alertMessage"_s)->property("textFormat").toInt(),
        int(Qt::PlainText));
    // Firing red, resolved green; a reader hears each line as one item.
    const auto iconColour = [&](int i) {
        return ViewHarness::findInTree(lines.at(i), u"alertIcon"_s)
            ->property("color")
            .value<QColor>();
    };
    QCOMPARE(iconColour(0), QColor("#D32F2F"));
    QCOMPARE(iconColour(1), QColor("#2E7D32"));
    QCOMPARE(iconColour(2), QColor("#D32F2F"));
    QQuickItem* row = ViewHarness::findInTree(lines.at(1), u"alertRow"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name),
             u"nginx running again, Resolved 2024-03-05 07:01"_s);

    // Below the containers card.
    QVERIFY(page.view.top(u"alertsCard"_s) >= page.view.bottom(u"dockerCard"_s));

    // Nothing firing now: the first part says so.
    page.show(
        Reply::json(R"({"active":[],"events":[{"id":1,"rule":"cpu","state":"resolved",)"
                    R"("time":"2024-03-05T07:01:10","value":12,"message":"cpu 12% again"}]})"));
    QCOMPARE(Page::partOf(page.lines().value(0), "alertMessage"), u"No alert is firing"_s);
    QVERIFY(!ViewHarness::findInTree(page.lines().value(0), u"alertIcon"_s)->isVisible());
}

void TestAlertsView::cardOnlyWithTheFeature_data() {
    QTest::addColumn<QByteArray>("health");
    QTest::addColumn<bool>("card");

    QTest::newRow("alerts offered") << withAlerts << true;
    QTest::newRow("service logs alone")
        << QByteArray(R"({"status":"ok","features":["service-logs"]})") << false;
    QTest::newRow("an older Brain: no features") << QByteArray(R"({"status":"ok"})") << false;
}

void TestAlertsView::cardOnlyWithTheFeature() {
    QFETCH(QByteArray, health);
    QFETCH(bool, card);

    Page page(health);
    page.view.waitForRepaint();
    QVERIFY(ViewHarness::shown(page.view.find(u"dockerCard"_s)));
    QCOMPARE(ViewHarness::shown(page.view.find(u"alertsCard"_s)), card);
    QCOMPARE(page.state.offersAlerts(), card);
    // The connect's read was not kept; a poll and a press send what the feature allows.
    page.state._fetchAlerts();
    page.state.sendTestNotification();
    QTest::qWait(300); // a request that should not be sent: a fixed wait is the assertion
    QCOMPARE(page.brain.count("GET", "/alerts"), card ? 1 : 0);
    QCOMPARE(page.brain.count("POST", "/alerts/test"), card ? 1 : 0);
}

void TestAlertsView::testButtonFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("Space, queued")
        << int(Qt::Key_Space) << 200 << "Test notification queued for ntfy, webhook";
    QTest::newRow("Enter, no channel")
        << int(Qt::Key_Return) << 403
        << "The Brain PC has no notification channel: set notify_ntfy, notify_gotify or "
           "notify_webhook in its config";
}

void TestAlertsView::testButtonFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, status);
    QFETCH(QString, said);

    Page page;
    Reply reply = status == 200
                      ? Reply::json(R"({"status":"queued","id":7,"channels":["ntfy","webhook"]})")
                      : Reply::json(R"({"detail":"no notification channel in the config"})", 403);
    reply.delay = std::chrono::milliseconds(300);
    page.brain.on("POST", "/alerts/test", reply);
    QQuickItem* button = page.view.find(u"testNotificationButton"_s);
    QVERIFY(button && button->activeFocusOnTab());
    QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
             u"Send test notification"_s);
    page.view.reveal(button);
    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(page.view.window(), Qt::Key(key));

    // Busy while the Brain answers: a spinner in the button, which takes no second press.
    QTRY_VERIFY_WITH_TIMEOUT(page.state.isSendingTestNotification(), 2000);
    page.view.waitForRepaint();
    QVERIFY(ViewHarness::findInTree(button, u"buttonSpinner"_s)->isVisible());
    QVERIFY(!button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!page.state.isSendingTestNotification(), 3000);
    page.view.waitForRepaint();
    QVERIFY(button->isEnabled());
    QCOMPARE(page.brain.count("POST", "/alerts/test"), 1);

    // The result as a notification, after the connect's own.
    QObject* host = page.view.find(u"snackBarHost"_s);
    QTRY_COMPARE_WITH_TIMEOUT(
        host->property("queue").toList().value(0).toMap().value(u"message"_s).toString(), said,
        2000);
}

// The simulator's past days on the card, and the summary of them among the notifications.
void TestAlertsView::againstTheSimulator() {
    QuietSimulator simulator;
    AdminDashboardState state(loopbackSettings(simulator.url, simulator.url), pageTimings());
    ViewHarness view(state);
    view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.window()));
    state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && state.alerts(), 5000);
    view.waitForRepaint();

    const QList<QQuickItem*> lines =
        ViewHarness::findAllInTree(view.window()->contentItem(), u"alertLine"_s);
    QCOMPARE(lines.size(), 11); // the one firing, then the ten newest events
    QCOMPARE(Page::partOf(lines.at(0), "alertHeading"), u"Firing now"_s);
    QCOMPARE(Page::partOf(lines.at(0), "alertMessage"), u"restic-backup not running (failed)"_s);
    QVERIFY(Page::partOf(lines.at(0), "alertWhen").startsWith(u"Firing since "_s));
    QCOMPARE(Page::partOf(lines.at(1), "alertHeading"), u"Recent events"_s);
    QCOMPARE(Page::partOf(lines.at(2), "alertMessage"), u"nginx running again"_s);
    QVERIFY(Page::partOf(lines.at(10), "alertMessage")
                .startsWith(u"machine started again (last sample before: "_s));

    QObject* host = view.find(u"snackBarHost"_s);
    QStringList queued{host->property("current").toMap().value(u"message"_s).toString()};
    for (const QVariant& next : host->property("queue").toList())
        queued.append(next.toMap().value(u"message"_s).toString());
    QCOMPARE(queued.filter(u"While you were away"_s),
             QStringList{u"While you were away: 6 alerts (restic-backup not running (failed), "
                         u"nginx not running (failed), cpu 97% and 3 more)"_s});
}

int main(int argc, char* argv[]) {
    // The page's chart views need the widgets application object.
    QApplication app(argc, argv);
    TestAlertsView test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_alerts_view.moc"
