// The page as a user sees it: which cards stand where in each connection state, the
// connection card's texts and buttons, confirmations and notifications.
#include "fixture_server.h"
#include "support/release_fixture.h"
#include "support/test_env.h"
#include "support/tls_brain.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <nlohmann/json.hpp>

// A statically linked QML plugin that no symbol refers to can be dropped by the linker. This macro
// makes that reference, so the engine can resolve the module's types at run time.
Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;

class TestDashboardView : public QObject {
    Q_OBJECT

private slots:
    void disconnectedPageHoldsHeaderAndFirstRowOnly();
    void connectedPageShowsUrlAndThreeCardsInOrder();
    void connectingDisablesTheMainButton();
    void confirmationDialogAnswers_data();
    void confirmationDialogAnswers();
    void notificationsQueueOneAfterAnother();
    void connectingSpinnerIsWhite();
    void outsideTextIsShownAsText();
    void pairingDialogFromTheKeyboard_data();
    void pairingDialogFromTheKeyboard();
};

namespace {

// Every text item on the page (dialogs included) that does not show its text as it stands.
QStringList itemsDrawingMarkup(QQuickItem* root) {
    QStringList found;
    QList<QQuickItem*> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeLast();
        // Children are added before the item's own check, so text nested inside a non-text item is
        // reached too.
        todo += item->childItems();
        // Text.PlainText and TextEdit.PlainText are both 0.
        if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) &&
            item->property("textFormat").toInt() != 0)
            found.append(
                QStringLiteral("%1 \"%2\"").arg(item->metaObject()->className(), textOf(item)));
    }
    return found;
}

} // namespace

void TestDashboardView::connectingSpinnerIsWhite() {
    FixtureServer brain;
    // The health check is left unanswered, which holds the state in its connecting phase long
    // enough to look at the spinner.
    brain.on("GET", "/health", Reply::hanging());
    AdminDashboardState state(loopbackSettings(brain.baseUrl(), brain.baseUrl()), fastTimings());
    ViewHarness view(state);
    state.connectToBrainPC();
    view.waitForRepaint();
    QQuickItem* spinner = view.part("mainButton", "buttonSpinner");
    QVERIFY(ViewHarness::shown(spinner));
    // The colour is read from the indicator's inner content item. value() gives null when the
    // property is missing or holds no item, hence the check before it is used.
    const auto* indicator = spinner->property("contentItem").value<QQuickItem*>();
    QVERIFY(indicator);
    QCOMPARE(indicator->property("color").value<QColor>(), QColor(Qt::white));
    // The attempt ends by itself once the unanswered request is given up; waiting for that means
    // the test leaves no connect running when its locals are destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(!state.isConnecting(), 3000);
}

// Names, statuses and versions from outside hold markup and an image on a server of
// their own: every place shows the characters, and nothing asks for the image.
void TestDashboardView::outsideTextIsShownAsText() {
    // This server exists to record requests: if any place rendered the markup, the image would be
    // fetched from here and the final count would not be 0.
    FixtureServer images;
    images.on("GET", "/x.png", Reply::json("", 200));
    // The image address is this test's own server, so a rendered tag leaves a trace there. The
    // bold and underline tags would vanish from a text shown as markup.
    const QString hostile =
        QStringLiteral(R"(<b>b</b><u>u</u><img src="%1/x.png">)").arg(images.baseUrl());
    const std::string h = hostile.toStdString();
    using nlohmann::json;

    // The release feed names the hostile text as its version.
    if (!QFile::exists(devTrustFile(QStringLiteral("server.pem"))))
        QSKIP("needs the build's development trust for its release feed");
    HttpsServer feed;
    // The release feed is served over HTTPS, and its answer holds nothing but the version tag.
    feed.plain.on("GET", feedPath.toUtf8(),
                  Reply::json(QByteArray::fromStdString(json{{"tag_name", h}}.dump())));

    FixtureServer brain;
    brain.on("GET", "/health", Reply::withStatus(200));
    // The single process becomes processRow0. json::array is spelled out because a plain brace
    // list of pairs that start with a string would turn into an object.
    brain.on("GET", "/metrics/hardware/current",
             Reply::json(QByteArray::fromStdString(
                 json{{"top_cpu_processes", json::array({{{"name", h}, {"cpu_percent", 50}}})}}
                     .dump())));
    // Unlike the other lists, the events come as a bare top-level array. Its one element becomes
    // eventBox0.
    brain.on("GET", "/metrics/events/cpu",
             Reply::json(QByteArray::fromStdString(
                 json::array({{{"duration_secs", 45}, {"top_process", h}}}).dump())));
    brain.on("GET", "/services/list",
             Reply::json(QByteArray::fromStdString(
                 json{{"services", json::array({{{"name", h}, {"active", true}}})}}.dump())));
    // Name, image and status all carry the hostile text, so the row's title and both of its lines
    // are covered by one container. The id and state stay ordinary.
    brain.on(
        "GET", "/docker/containers",
        Reply::json(QByteArray::fromStdString(json{
            {"containers",
             json::array(
                 {{{"id", "c1"}, {"name", h}, {"image", h}, {"state", "running"}, {"status", h}}})}}
                                                  .dump())));
    // POST requests succeed without a route, so the service command below works without spelling
    // out the encoded form of the hostile name. Other unknown requests get 404.
    brain.onUnmatched(
        [](const Request& r) { return Reply::withStatus(r.method == "POST" ? 200 : 404); });

    // The feed's settings are the base and only the Brain address is replaced, so one state
    // reaches both servers.
    BuiltInSettings settings = feedSettings(feed);
    settings.defaultBaseUrl = brain.baseUrl();
    AdminDashboardState state(settings, fastTimings());
    ViewHarness view(state);
    view.window()->resize(1200, 3000);
    view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.window()));
    // Shortens ordinary notifications to 100 ms, so that one already on display does not hold up
    // the text waited for below.
    view.find("snackBarHost")->setProperty("standardDuration", 100);
    state.connectToBrainPC();
    QTRY_VERIFY(state.isConnected());
    state.toggleSystemMonitor();
    // The lists arrive asynchronously, and the texts read further down need these items to exist.
    QTRY_VERIFY_WITH_TIMEOUT(view.find("eventBox0") && view.find("processRow0") &&
                                 view.find("serviceRow") && view.find("containerRow"),
                             3000);
    state.controlService(hostile, RowAction::Start);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(view.find("snackBarText")),
                              QStringLiteral("Service %1 started successfully").arg(hostile), 3000);
    state.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(state.latestVersion(), hostile, 3000);
    // The test raises the dialog request itself, so the dialog opens with the hostile version
    // whatever else the feed's answer lacks.
    emit state.updateDialogRequested(hostile, QStringLiteral("https://127.0.0.1:9/x.zip"));
    QTRY_VERIFY(view.dialog("updateDialog") &&
                view.dialog("updateDialog")->property("opened").toBool());
    QTest::qWait(300); // a fixed wait is the assertion: an image request would be in by now

    // Collected while the update dialog is still open, since its version text is among them. The
    // check by ending leaves room for a label in front, but fails if the markup characters were
    // consumed.
    const QStringList shown{
        textOf(view.part("processRow0", "name")),
        textOf(view.part("eventBox0", "process")),
        textOf(view.part("serviceRow", "rowTitle")),
        textOf(view.part("containerRow", "rowTitle")),
        textOf(view.part("containerRow", "rowLine1")),
        textOf(view.part("containerRow", "rowLine2")),
        textOf(view.find("latestVersionText")),
        textOf(view.find("dialogLatestVersion")),
    };
    for (const QString& text : shown)
        QVERIFY2(text.endsWith(hostile), qPrintable(text));
    QCOMPARE(images.requests().size(), 0);
    // And no text item anywhere on the page guesses its format.
    const QStringList markup = itemsDrawingMarkup(view.window()->contentItem());
    QVERIFY2(markup.isEmpty(), qPrintable(markup.join(u'\n')));
}

void TestDashboardView::disconnectedPageHoldsHeaderAndFirstRowOnly() {
    AdminDashboardState state(loopbackSettings(), fastTimings());
    ViewHarness view(state);
    view.waitForRepaint();

    QVERIFY(view.find("appBar"));
    QCOMPARE(textOf(view.find("versionText")), QStringLiteral("Version 1.0.0"));
    QVERIFY(ViewHarness::shown(view.find("connectionCard")));
    QVERIFY(ViewHarness::shown(view.find("updatesCard")));
    // The cards must not exist at all while disconnected, so find() has to return null. The URL
    // text and the power buttons below differ: they exist but are hidden.
    QVERIFY(!view.find("systemMonitorCard"));
    QVERIFY(!view.find("servicesCard"));
    QVERIFY(!view.find("dockerCard"));

    QCOMPARE(textOf(view.find("statusText")), QStringLiteral("Disconnected"));
    QVERIFY(!view.find("urlText")->isVisible());
    QCOMPARE(textOf(view.find("mainButton")), QStringLiteral("Connect"));
    QVERIFY(view.find("wakeButton")->isVisible());
    QVERIFY(!view.find("shutdownButton")->isVisible());
    QVERIFY(!view.find("rebootButton")->isVisible());
}

void TestDashboardView::connectedPageShowsUrlAndThreeCardsInOrder() {
    FixtureServer brain;
    brain.on("GET", "/health", Reply::withStatus(200));
    AdminDashboardState state(loopbackSettings(brain.baseUrl()), fastTimings());
    ViewHarness view(state);
    state.connectToBrainPC();
    QTRY_VERIFY(state.isConnected());
    view.waitForRepaint();

    QCOMPARE(textOf(view.find("statusText")), QStringLiteral("Connected"));
    QCOMPARE(textOf(view.find("urlText")), QStringLiteral("URL: ") + brain.baseUrl());
    QVERIFY(view.find("urlText")->isVisible());
    QCOMPARE(textOf(view.find("mainButton")), QStringLiteral("Disconnect"));
    QVERIFY(!view.find("wakeButton")->isVisible());
    QVERIFY(view.find("shutdownButton")->isVisible());
    QVERIFY(view.find("rebootButton")->isVisible());

    QVERIFY(view.find("systemMonitorCard") && view.find("servicesCard") && view.find("dockerCard"));
    // Strict comparison of the top edges, so two cards standing side by side would fail as well as
    // two in the wrong order.
    QVERIFY(view.top("firstRow") < view.top("systemMonitorCard"));
    QVERIFY(view.top("systemMonitorCard") < view.top("servicesCard"));
    QVERIFY(view.top("servicesCard") < view.top("dockerCard"));

    // The same view must follow the state back: the cards are removed and the wake button returns
    // without the page being rebuilt by the test.
    state.disconnect();
    view.waitForRepaint();
    QVERIFY(!view.find("systemMonitorCard"));
    QVERIFY(view.find("wakeButton")->isVisible());
}

void TestDashboardView::connectingDisablesTheMainButton() {
    FixtureServer brain;
    brain.on("GET", "/health", Reply::hanging());
    AdminDashboardState state(loopbackSettings(brain.baseUrl(), brain.baseUrl()), fastTimings());
    ViewHarness view(state);
    // The pointer is kept across the whole attempt, so the button has to be relabelled in place,
    // not replaced by another item.
    QQuickItem* button = view.find("mainButton");
    // Invoking the signal by name acts as a click without needing a shown window or a mouse
    // position.
    QMetaObject::invokeMethod(button, "clicked");
    view.waitForRepaint();
    QCOMPARE(textOf(button), QStringLiteral("Connecting..."));
    QVERIFY(!button->isEnabled());
    QVERIFY(!view.find("wakeButton")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!state.isConnecting(), 3000);
    view.waitForRepaint();
    QCOMPARE(textOf(button), QStringLiteral("Connect"));
    QVERIFY(button->isEnabled());
}

// Each row names the power command, the way the dialog is answered, and whether the command must
// reach the server. The three refusing rows cover the cancel button, the Escape key and a click
// beside the dialog.
void TestDashboardView::confirmationDialogAnswers_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("how"); // confirm, cancel, escape, outside
    QTest::addColumn<bool>("sent");
    QTest::newRow("reboot confirmed") << "reboot"
                                      << "confirm" << true;
    QTest::newRow("shutdown confirmed") << "shutdown"
                                        << "confirm" << true;
    QTest::newRow("reboot cancelled") << "reboot"
                                      << "cancel" << false;
    QTest::newRow("shutdown escape") << "shutdown"
                                     << "escape" << false;
    QTest::newRow("reboot click outside") << "reboot"
                                          << "outside" << false;
}

void TestDashboardView::confirmationDialogAnswers() {
    QFETCH(QString, command);
    QFETCH(QString, how);
    QFETCH(bool, sent);

    FixtureServer brain;
    brain.on("GET", "/health", Reply::withStatus(200));
    // The command word forms the path, such as "/system/reboot". The route is there for the
    // refused rows too, so a count of 0 means that nothing was sent.
    brain.on("POST", "/system/" + command.toLatin1(), Reply::withStatus(200));
    AdminDashboardState state(loopbackSettings(brain.baseUrl()), fastTimings());
    ViewHarness view(state);
    view.window()->show();
    // Escape and the outside click are delivered as window events, which need a window that is
    // really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(view.window()));
    state.connectToBrainPC();
    QTRY_VERIFY(state.isConnected());
    view.waitForRepaint();

    QMetaObject::invokeMethod(view.find(command == u"reboot" ? "rebootButton" : "shutdownButton"),
                              "clicked");
    QObject* dialog = view.dialog("powerConfirmDialog");
    QVERIFY(dialog);
    // A popup reports opened only after its enter transition, so the answer is not given to a
    // dialog still on its way in.
    QTRY_VERIFY(dialog->property("opened").toBool());
    const QString title = command == u"reboot" ? "Reboot Brain PC?" : "Shutdown Brain PC?";
    QCOMPARE(textOf(dialog->findChild<QObject*>("dialogTitle")), title);
    QCOMPARE(textOf(dialog->findChild<QObject*>("confirmButton")),
             command == u"reboot" ? QStringLiteral("Reboot") : QStringLiteral("Shutdown"));

    // The buttons are triggered through their signals, while Escape and the outside click go
    // through the window, so the dialog's own closing rules are tested. The last branch clicks 5
    // pixels in from the bottom left corner, away from the dialog.
    if (how == u"confirm")
        QMetaObject::invokeMethod(dialog->findChild<QObject*>("confirmButton"), "clicked");
    else if (how == u"cancel")
        QMetaObject::invokeMethod(dialog->findChild<QObject*>("cancelButton"), "clicked");
    else if (how == u"escape")
        QTest::keyClick(view.window(), Qt::Key_Escape);
    else
        QTest::mouseClick(view.window(), Qt::LeftButton, {},
                          QPoint(5, view.window()->height() - 5));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // A confirmed command also ends the connection, so waiting for that makes sure the request was
    // handled before it is counted.
    if (sent)
        QTRY_VERIFY(!state.isConnected());
    else // nothing may be sent within 200 ms of the answer: a fixed wait is the assertion
        QTest::qWait(200);
    QCOMPARE(brain.count("POST", "/system/" + command.toLatin1()), sent ? 1 : 0);
    QCOMPARE(state.isConnected(), !sent);
}

void TestDashboardView::notificationsQueueOneAfterAnother() {
    AdminDashboardState state(loopbackSettings(), fastTimings());
    ViewHarness view(state);
    QObject* host = view.find("snackBarHost");
    QVERIFY(host);
    // Display times, shortened here only through the host's own properties.
    host->setProperty("errorDuration", 300);
    // Both durations lie well below the 1000 ms limits of the waits below.
    host->setProperty("standardDuration", 200);

    using Kind = AdminDashboardState::Notification;
    // Both are emitted before the event loop runs, so the second arrives while the first has not
    // had its time. If it replaced the first, the wait for "first" would fail.
    emit state.notificationRequested(Kind::Success, QStringLiteral("first"));
    emit state.notificationRequested(Kind::Error, QStringLiteral("second\nline"));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(view.find("snackBarText")), QStringLiteral("first"), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(view.find("snackBarText")), QStringLiteral("second\nline"),
                              1000);
    // Read while the error is still on display, so the colour belongs to the second notification.
    QCOMPARE(view.find("snackBar")->property("color").value<QColor>(), QColor("#D32F2F"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.find("snackBar")->isVisible(), 1000);
}

void TestDashboardView::pairingDialogFromTheKeyboard_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("paired");
    QTest::newRow("the code, then Enter") << "code" << true;
    QTest::newRow("a damaged code, then Enter") << "damaged" << false;
}

// The connection card's "Pair with Brain PC" opens the dialog with the focus in the code's
// field; Enter pairs; a refusal stays in the dialog as its text; Escape closes it.
void TestDashboardView::pairingDialogFromTheKeyboard() {
    QFETCH(QString, typed);
    QFETCH(bool, paired);
    const QByteArray token = "0a1b2c3d0a1b2c3d0a1b2c3d0a1b2c3d0a1b2c3d0a1b2c3d0a1b2c3d0a1b2c3d";
    TlsBrainPc brain(token);
    QTemporaryDir place;
    BuiltInSettings settings = loopbackSettings(brain.plainBase(), brain.plainBase());
    settings.brainTokenFile = place.filePath(QStringLiteral("kavrel-admin/brain-token"));
    AdminDashboardState state(settings, fastTimings());
    ViewHarness view(state);
    view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.window()));

    QMetaObject::invokeMethod(view.find("pairButton"), "clicked");
    QObject* dialog = view.dialog("pairingDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto* field = dialog->findChild<QQuickItem*>("pairingCode");
    QTRY_VERIFY(field->hasActiveFocus());
    QString code = brain.code();
    if (typed == u"damaged")
        code.chop(2);
    for (const QChar c : code)
        QTest::keyClick(view.window(), c.toLatin1());
    QTest::keyClick(view.window(), Qt::Key_Return);
    if (paired) {
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QTRY_VERIFY(state.isConnected());
        QVERIFY(state.brainApiUrl().startsWith(QStringLiteral("https://")));
        return;
    }
    QTRY_VERIFY(!textOf(dialog->findChild<QObject*>("pairingError")).isEmpty());
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(brain.requests, 0);
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(!QFile::exists(settings.brainTokenFile));
}

int main(int argc, char* argv[]) {
    // The chart views need the widgets application object.
    QApplication app(argc, argv);
    TestDashboardView test;
    // qExec returns the number of failed tests, so a failure makes the exit code nonzero.
    return QTest::qExec(&test, argc, argv);
}
#include "test_dashboard_view.moc"
