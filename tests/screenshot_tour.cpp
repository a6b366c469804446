// Walks the dashboard through its states against the simulator and writes a PNG of each,
// for a person to look at (and for the README). Runs on a real display (Xvfb in the suite):
// the offscreen platform leaves out parts of the Material controls.
#include "brain_sim.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
    return QTest::qWaitFor(condition, ms);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString outDir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    sim::BrainSim brain(sim::BrainSim::Options::systemPorts());
    sim::addAllRoutes(brain);

    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    // Real deadlines (a loaded machine must not lose the connection by accident), short
    // periods so the tour does not wait for the health check and the reconnect.
    Timings timings;
    timings.healthPeriod = std::chrono::milliseconds(1000);
    timings.reconnectDelay = std::chrono::milliseconds(1000);
    timings.firstUpdateCheck = std::chrono::hours(1);
    AdminDashboardState state(test::loopbackSettings(url, url), timings);
    test::ViewHarness view(state);
    view.window()->resize(1200, 900);
    view.window()->show();
    if (!QTest::qWaitForWindowExposed(view.window()))
        qFatal("no window: is there a display?");

    int failures = 0;
    const auto shotOf = [&](const test::ViewHarness& page, const QString& name) {
        page.waitForRepaint(); // the grab itself lays the page out and draws it anew
        const QImage image = page.grab();
        const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path)) {
            qWarning("could not write %s", qPrintable(path));
            ++failures;
        } else {
            qInfo("wrote %s", qPrintable(path));
        }
    };
    const auto shot = [&](const QString& name) { shotOf(view, name); };
    const auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            qWarning("state not reached: %s", what);
            ++failures;
        }
    };

    shot(QStringLiteral("01-disconnected"));

    sim::Fault silent;
    silent.path = "/health";
    silent.reply = fixture::Reply::hanging();
    brain.addFault(silent);
    state.connectToBrainPC();
    shot(QStringLiteral("02-connecting"));
    expect(waitFor([&] { return !state.isConnecting(); }), "connect attempt over");
    brain.clearFaults();

    state.connectToBrainPC();
    expect(waitFor([&] { return state.isConnected(); }), "connected");
    shot(QStringLiteral("03-connected"));

    sim::Fault failing;
    failing.path = "/health";
    failing.reply = fixture::Reply::withStatus(500);
    brain.addFault(failing);
    expect(waitFor([&] { return !state.isConnected(); }), "connection lost");
    shot(QStringLiteral("04-connection-lost"));
    brain.clearFaults();
    expect(waitFor([&] { return state.isConnected(); }), "reconnected");

    QMetaObject::invokeMethod(view.find("rebootButton"), "clicked");
    QObject* confirmation = view.dialog("powerConfirmDialog");
    expect(waitFor([&] { return confirmation->property("opened").toBool(); }),
           "reboot confirmation open");
    shot(QStringLiteral("05-reboot-confirmation"));
    QMetaObject::invokeMethod(view.find("cancelButton"), "clicked");
    expect(waitFor([&] { return !confirmation->property("visible").toBool(); }),
           "reboot confirmation closed");

    // The whole page at once, in a window tall enough to need no scrolling.
    state.toggleSystemMonitor();
    expect(waitFor([&] {
               return state.hasMetrics() && !state.serviceRows().isEmpty() &&
                      !state.containerRows().isEmpty();
           }),
           "data loaded");
    view.window()->resize(1200, 5400);
    // The insight sections load after the card opens.
    expect(waitFor([&] {
               return state.hasWeeklySummary() && !state.cpuEvents().isEmpty() &&
                      state.hasHistory() && !test::requestsInFlight(state);
           }),
           "insights and history loaded");
    shot(QStringLiteral("06-whole-page"));

    // A container's logs, still open while the connection is lost and back.
    view.window()->resize(1200, 900);
    QMetaObject::invokeMethod(view.part("containerRow", "logsButton"), "clicked");
    expect(waitFor([&] { return view.dialog("containerLogsDialog") != nullptr; }),
           "container logs answered");
    const QPointer<QObject> logs = view.dialog("containerLogsDialog");
    expect(waitFor([&] { return logs->property("opened").toBool(); }), "container logs open");
    brain.addFault(failing);
    expect(waitFor([&] { return !state.isConnected(); }), "connection lost under the logs");
    shot(QStringLiteral("07-container-logs-connection-lost"));
    brain.clearFaults();
    expect(waitFor([&] { return state.isConnected(); }), "reconnected under the logs");
    expect(logs && logs->property("opened").toBool(), "container logs still open");

    // The keyboard's place on the page: its ring around the third control Tab reaches.
    QMetaObject::invokeMethod(logs, "close");
    expect(waitFor([&] { return !logs; }), "container logs closed");
    view.window()->requestActivate();
    expect(QTest::qWaitForWindowActive(view.window()), "window active");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view.window(), Qt::Key_Tab);
    expect(view.window()->activeFocusItem() == view.find("rebootButton"), "Reboot focused");
    shot(QStringLiteral("08-keyboard-focus"));

    // The pairing dialog with a code cut short, as a paste that lost its end shows it.
    QMetaObject::invokeMethod(view.find("pairButton"), "clicked");
    QObject* pairing = view.dialog("pairingDialog");
    expect(waitFor([&] { return pairing->property("opened").toBool(); }), "pairing dialog open");
    auto* code = pairing->findChild<QObject*>("pairingCode");
    code->setProperty("text",
                      QStringLiteral("kavrel-pair-1:brain-pc:5779e9629ed93bb7ac61a95aa3b19679"
                                     "3cd5862346a98135acf1fc611a74c6c2:c84c76b851697c27"));
    QMetaObject::invokeMethod(pairing->findChild<QObject*>("pairingPairButton"), "clicked");
    expect(waitFor([&] { return !state.pairingError().isEmpty(); }), "pairing refused");
    shot(QStringLiteral("09-pairing-refused"));
    QMetaObject::invokeMethod(pairing, "close");

    // A first start against the simulator: the Alerts card with its past days, and the one
    // notification that sums up what fired while no dashboard was open.
    {
        AdminDashboardState fresh(test::loopbackSettings(url, url), timings);
        test::ViewHarness page(fresh);
        page.window()->resize(1200, 900);
        page.window()->show();
        expect(QTest::qWaitForWindowExposed(page.window()), "alerts window shown");
        fresh.connectToBrainPC();
        expect(waitFor([&] { return fresh.isConnected() && fresh.alerts(); }), "alerts read");
        const QObject* snackBars = page.find(QStringLiteral("snackBarHost"));
        expect(waitFor([&] {
                   return snackBars->property("current")
                       .toMap()
                       .value(QStringLiteral("message"))
                       .toString()
                       .startsWith(QStringLiteral("While you were away"));
               }),
               "the summary of what fired shown");
        page.reveal(page.find(QStringLiteral("alertsCard")));
        shotOf(page, QStringLiteral("10-alerts"));
    }

    // The whole page again at a larger system text size, as a new page reads it once.
    const QFont usual = QGuiApplication::font();
    for (const int percent : {150, 200}) {
        QFont larger = usual;
        larger.setPointSizeF(9.0 * percent / 100);
        QGuiApplication::setFont(larger);
        AdminDashboardState large(test::loopbackSettings(url, url), timings);
        test::ViewHarness page(large);
        page.window()->show();
        expect(QTest::qWaitForWindowExposed(page.window()), "larger text window shown");
        large.connectToBrainPC();
        expect(waitFor([&] { return large.isConnected() && large.hasMetrics(); }),
               "larger text connected");
        large.toggleSystemMonitor();
        expect(waitFor([&] {
                   return large.hasWeeklySummary() && !large.cpuEvents().isEmpty() &&
                          large.hasHistory() && !large.serviceRows().isEmpty() &&
                          !large.containerRows().isEmpty() && !test::requestsInFlight(large);
               }),
               "larger text page loaded");
        page.waitForRepaint();
        // Tall enough for the whole page: its column, the app bar and the page's margins.
        page.window()->resize(1200, qCeil(page.find(QStringLiteral("page"))->implicitHeight() +
                                          page.find(QStringLiteral("appBar"))->height()) +
                                        48);
        shotOf(page, QStringLiteral("font-%1").arg(percent));
    }
    QGuiApplication::setFont(usual);

    // A build without updates: its Auto-Update card says so instead of offering a check.
    BuiltInSettings noUpdates = test::loopbackSettings(url, url);
    noUpdates.releaseChecks = false;
    AdminDashboardState withoutUpdates(noUpdates, timings);
    test::ViewHarness page(withoutUpdates);
    page.window()->show();
    expect(QTest::qWaitForWindowExposed(page.window()), "window without updates shown");
    shotOf(page, QStringLiteral("09-updates-off"));

    return failures == 0 ? 0 : 1;
}
