// The Auto-Update card and the update dialog as a user sees and works them: the card
// before, during and after a check, the colour of the latest version, and every way of
// answering the dialog, from the keyboard too.
#include "support/release_fixture.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Works the update card and dialog through real key and mouse events, with a test server playing
// the release feed, and reads the outcome back from QML items found by object name. Every test
// builds its own Page, registers the replies it needs and only then starts a check, since the
// answer depends on what the server holds at that moment. Results arrive asynchronously, so the
// tests first poll with the QTRY macros and then compare plainly. Claims that something did not
// happen are made only after such a wait.
Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Compared exactly with the colour property of the QML text, so a changed shade in the view has to
// be changed here too.
const QColor green("#2E7D32");
const QColor grey("#747474");

// Both values go in as they are, without JSON escaping, so a quote or backslash in either would
// break the document. The two-argument arg() replaces both markers in one pass, so a percent sign
// in the tag is not expanded again.
QByteArray releaseJson(const QString& tag, const QString& zip) {
    return uR"({"tag_name":"%1","assets":[{"name":"app.zip","browser_download_url":"%2"}]})"_s
        .arg(tag, zip)
        .toUtf8();
}

// The spinner inside a button, whatever the style calls it.
QQuickItem* spinnerOf(QQuickItem* button) {
    // inherits() walks up the class chain, so an indicator subclassed in QML still matches
    // although its own class name differs.
    for (QQuickItem* item : button->findChildren<QQuickItem*>())
        if (item->inherits("QQuickBusyIndicator"))
            return item;
    return nullptr;
}

// The real services, but the process does not end: its exit codes are kept in `codes`.
ProcessServices recordingExits(QList<int>& codes) {
    ProcessServices services;
    // Captured by reference so the codes land in the caller's list. Unlike a real exit, this call
    // returns to its caller.
    services.exitProcess = [&codes](int code) { codes.append(code); };
    return services;
}

BuiltInSettings withReleaseChecks(BuiltInSettings settings, bool releaseChecks) {
    settings.releaseChecks = releaseChecks;
    return settings;
}

// The page with a release feed behind it; the app runs as 1.0.0.
struct Page {
    explicit Page(bool releaseChecks = true)
        : state(withReleaseChecks(feedSettings(server), releaseChecks), fastTimings(),
                recordingExits(exitCodes)),
          view(state), notes(&state, &AdminDashboardState::notificationRequested) {
        view.waitForRepaint();
    }
    QList<QObject*> dialogs() const {
        QList<QObject*> open;
        for (QObject* dialog : view.window()->findChildren<QObject*>(u"updateDialog"_s))
            if (dialog->property("visible").toBool())
                open.append(dialog);
        return open;
    }
    QQuickItem* button() const { return view.find(u"checkUpdatesButton"_s); }
    // Presses the card's button the way a keyboard user does.
    void pressCheck() const {
        button()->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(view.window(), Qt::Key_Space);
    }
    void serveFeed(const QByteArray& json) {
        server.plain.on("GET", feedPath.toUtf8(), Reply::json(json));
    }

    // Members are built in this order whatever the initialiser list says: the state's settings
    // come from the server, and the view and the spy both need the state. Destruction runs
    // backwards, so the view goes before the state and the state before the server.
    HttpsServer server;
    AdminDashboardState state;
    ViewHarness view;
    QSignalSpy notes;
    QList<int> exitCodes;
};

} // namespace

class TestUpdatesView : public QObject {
    Q_OBJECT

private slots:
    void cardBeforeDuringAndAfterACheck();
    void latestVersionColourAndDialog_data();
    void latestVersionColourAndDialog();
    void closingTheDialogChangesNothing_data();
    void closingTheDialogChangesNothing();
    void downloadFromTheKeyboardReportsAFailure();
    void eachNewerCheckStacksADialog();
    void aBuildWithoutUpdatesSaysSo();
};

void TestUpdatesView::cardBeforeDuringAndAfterACheck() {
    Page page;
    Reply slow = Reply::json(releaseJson("v1.1.0", page.server.url(u"/app.zip"_s)));
    // Holds the check open long enough to observe the card while it is running.
    slow.delay = 400ms;
    page.server.plain.on("GET", feedPath.toUtf8(), slow);

    // Before: the title, an empty space, the button.
    QQuickItem* rows = page.view.find(u"versionRows"_s);
    QVERIFY(!rows->isVisible());
    QCOMPARE(textOf(page.button()), u"Check for Updates"_s);
    QVERIFY(page.button()->isEnabled());
    QVERIFY(!spinnerOf(page.button())->property("running").toBool());
    // Measured in scene coordinates, so a shift of any parent shows up as well as a move of the
    // button itself.
    const qreal buttonY = page.button()->mapToScene({0, 0}).y();

    // During: "Checking...", not pressable, the spinner turning, no version rows.
    page.pressCheck();
    QTRY_COMPARE(textOf(page.button()), u"Checking..."_s);
    QTRY_COMPARE(page.server.plain.requests().size(), 1);
    QVERIFY(!page.button()->isEnabled());
    QVERIFY(spinnerOf(page.button())->property("running").toBool());
    QVERIFY(!rows->isVisible());
    page.pressCheck(); // a disabled button starts nothing

    // After: both rows, the button back, the spinner stopped; the layout did not jump.
    QTRY_VERIFY_WITH_TIMEOUT(rows->isVisible(), 3000);
    // The answer came 400 ms after the first request: a second one would be here by now.
    QCOMPARE(page.server.plain.requests().size(), 1);
    QCOMPARE(textOf(page.view.find(u"currentVersionText"_s)), u"1.0.0"_s);
    // The tag was v1.1.0; the card shows it without the leading v.
    QCOMPARE(textOf(page.view.find(u"latestVersionText"_s)), u"1.1.0"_s);
    QCOMPARE(textOf(page.button()), u"Check for Updates"_s);
    QVERIFY(page.button()->isEnabled());
    QVERIFY(!spinnerOf(page.button())->property("running").toBool());
    QCOMPARE(page.button()->mapToScene({0, 0}).y(), buttonY);
}

void TestUpdatesView::latestVersionColourAndDialog_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("withAddress");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("notification");

    QTest::newRow("newer") << "v1.1.0" << true << green << true << "";
    // A newer version still turns green, but with no download address in the feed no dialog opens
    // and no notification is sent.
    QTest::newRow("newer without address") << "v1.1.0" << false << green << false << "";
    QTest::newRow("same") << "v1.0.0" << true << grey << false
                          << "You are running the latest version!";
}

void TestUpdatesView::latestVersionColourAndDialog() {
    QFETCH(QString, tag);
    QFETCH(bool, withAddress);
    QFETCH(QColor, colour);
    QFETCH(bool, dialog);
    QFETCH(QString, notification);

    Page page;
    page.serveFeed(withAddress ? releaseJson(tag, page.server.url(u"/app.zip"_s))
                               : uR"({"tag_name":"%1"})"_s.arg(tag).toUtf8());
    page.pressCheck();
    // Waits for both conditions, because visible rows alone do not prove that the check has ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        page.view.find(u"versionRows"_s)->isVisible() && !page.state.isCheckingUpdates(), 3000);
    page.view.waitForRepaint(); // the check's end, its dialog and notification are shown

    QCOMPARE(page.view.find(u"latestVersionText"_s)->property("color").value<QColor>(), colour);
    QCOMPARE(page.dialogs().size(), dialog ? 1 : 0);
    QCOMPARE(page.notes.size(), notification.isEmpty() ? 0 : 1);
    if (!notification.isEmpty())
        QCOMPARE(textOf(page.view.find(u"snackBarText"_s)), notification);
    if (!dialog)
        return;
    QObject* shown = page.dialogs().constFirst();
    QCOMPARE(textOf(shown->findChild<QObject*>(u"updateDialogTitle"_s)), u"Update Available"_s);
    QCOMPARE(textOf(shown->findChild<QObject*>(u"updateDialogMessage"_s)),
             u"A new version is available!"_s);
    QCOMPARE(textOf(shown->findChild<QObject*>(u"dialogCurrentVersion"_s)), u"1.0.0"_s);
    QCOMPARE(textOf(shown->findChild<QObject*>(u"dialogLatestVersion"_s)), u"1.1.0"_s);
    QCOMPARE(
        shown->findChild<QObject*>(u"dialogLatestVersion"_s)->property("color").value<QColor>(),
        green);
    QCOMPARE(textOf(shown->findChild<QObject*>(u"laterButton"_s)), u"Later"_s);
    QCOMPARE(textOf(shown->findChild<QObject*>(u"downloadButton"_s)), u"Download"_s);
}

void TestUpdatesView::closingTheDialogChangesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Later clicked") << "click";
    QTest::newRow("Later from the keyboard") << "keyboard";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("click outside") << "outside";
}

void TestUpdatesView::closingTheDialogChangesNothing() {
    QFETCH(QString, how);

    Page page;
    page.serveFeed(releaseJson("v1.1.0", page.server.url(u"/app.zip"_s)));
    page.pressCheck();
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 1, 3000);
    QObject* dialog = page.dialogs().constFirst();
    // "opened" turns true only once the enter transition is over; input sent earlier could miss
    // the dialog.
    QTRY_VERIFY(dialog->property("opened").toBool());
    auto* later = dialog->findChild<QQuickItem*>(u"laterButton"_s);
    QVERIFY(dialog->findChild<QQuickItem*>(u"downloadButton"_s)->hasActiveFocus());

    // Created after the check has finished its work on screen, so only repaints caused by closing
    // the dialog are counted.
    QSignalSpy repaints(&page.state, &AdminDashboardState::repainted);
    if (how == u"click") {
        QTest::mouseClick(page.view.window(), Qt::LeftButton, {},
                          later->mapToScene(later->boundingRect().center()).toPoint());
    } else if (how == u"keyboard") {
        // Download starts with the focus, so one step back reaches Later.
        QTest::keyClick(page.view.window(), Qt::Key_Backtab);
        QVERIFY(later->hasActiveFocus());
        QTest::keyClick(page.view.window(), Qt::Key_Space);
    } else if (how == u"escape") {
        QTest::keyClick(page.view.window(), Qt::Key_Escape);
    } else {
        // Five pixels in from the left and bottom edges: in a window 600 high that is (5, 595),
        // clear of the dialog.
        QTest::mouseClick(page.view.window(), Qt::LeftButton, {},
                          QPoint(5, page.view.window()->height() - 5));
    }
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 0, 2000);
    // A download or a repaint would be on its way from the moment the dialog closed.
    QVERIFY(deliverQueued());
    // Lets any request started by the closing finish first, so the count below cannot be taken too
    // early.
    QTRY_VERIFY(!requestsInFlight(page.state));

    QCOMPARE(page.server.plain.requests().size(), 1); // the check only: nothing downloaded
    QCOMPARE(page.notes.size(), 0);
    QCOMPARE(repaints.size(), 0);
    QCOMPARE(page.state.latestVersion(), u"1.1.0"_s);
    QVERIFY(page.button()->isEnabled());
}

void TestUpdatesView::downloadFromTheKeyboardReportsAFailure() {
    Page page;
    page.serveFeed(releaseJson("v1.1.0", page.server.url(u"/app.zip"_s)));
    page.server.plain.on("GET", "/app.zip", Reply::withStatus(404));
    page.pressCheck();
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 1, 3000);
    QObject* dialog = page.dialogs().constFirst();
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(dialog->findChild<QQuickItem*>(u"downloadButton"_s)->hasActiveFocus());

    // Return presses the focused Download button. The dialog closes, and the failure is then
    // reported in the snack bar.
    QTest::keyClick(page.view.window(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 0, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(page.view.find(u"snackBarText"_s)),
                              u"Update failed: Exception: Update installation failed"_s, 3000);
    QCOMPARE(page.server.plain.count("GET", "/app.zip"), 1);
    // A failed installation must leave the application running.
    QVERIFY(page.exitCodes.isEmpty());
    // Still usable: another check runs from the card.
    page.pressCheck();
    // Counted by path, because the server has also seen the zip request: three requests in all,
    // two of them for the feed.
    QTRY_COMPARE_WITH_TIMEOUT(page.server.plain.count("GET", feedPath.toUtf8()), 2, 3000);
}

void TestUpdatesView::eachNewerCheckStacksADialog() {
    Page page;
    page.serveFeed(releaseJson("v1.1.0", page.server.url(u"/app.zip"_s)));
    page.state.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 1, 3000);
    // The feed still offers 1.1.0, yet the repeated check opens a second dialog instead of reusing
    // the first. It is started on the state directly, so the open dialog's hold on the keyboard
    // does not matter.
    page.state.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 2, 3000);
    // Closing the top one leaves the earlier one open.
    QTRY_VERIFY(page.dialogs().constFirst()->property("opened").toBool() &&
                page.dialogs().constLast()->property("opened").toBool());
    QTest::keyClick(page.view.window(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(page.dialogs().size(), 1, 2000);
}

void TestUpdatesView::aBuildWithoutUpdatesSaysSo() {
    Page page(false);
    page.serveFeed(releaseJson("v1.1.0", page.server.url(u"/app.zip"_s)));
    page.state.initState();
    page.view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.view.window()));

    QQuickItem* off = page.view.find(u"updatesOffText"_s);
    const QString text = u"Updates are turned off in this build: it never checks for a newer "
                         u"version. Install a new one from whoever built this one."_s;
    QVERIFY(ViewHarness::shown(off));
    QCOMPARE(textOf(off), text);
    QCOMPARE(QAccessible::queryAccessibleInterface(off)->text(QAccessible::Name), text);
    QVERIFY(off->height() > 0 &&
            off->mapToScene({0, off->height()}).y() <= page.view.bottom(u"updatesCard"_s));
    QVERIFY(!page.button()->isVisible()); // no check to offer, nor to reach with Tab
    QVERIFY(!page.view.find(u"versionRows"_s)->isVisible());
    // A fixed wait is the assertion: the first automatic check would have been sent by now.
    QTest::qWait(int(2 * fastTimings().firstUpdateCheck.count()));
    QCOMPARE(page.server.plain.requests().size(), 0);
    QCOMPARE(page.dialogs().size(), 0);
}

// The application object must exist before any window is created and outlive the tests. qExec
// returns non-zero when a test fails, which becomes the exit code.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TestUpdatesView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_updates_view.moc"
