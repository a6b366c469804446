// An alert that fires while the Windows dashboard runs reaches the user through the real
// notifier: the tray icon's message (Shell_NotifyIcon's balloon). Under Wine on Xvfb there is
// no tray of X's, and Wine's shell shows the icon in a window of its own ("Wine System Tray")
// and the message as a balloon tooltip beside it; that balloon is what this suite looks for.
// Windows 10 and later show the message as a toast instead, which no window of this desktop
// is: there the balloon is not looked for. With the messages turned off in Explorer, Qt would
// drop them without a word: the window's own notification says the alert instead. That the
// process ends after it made the tray icon (no freeze at exit) is this suite's own end,
// within ctest's timeout.
#include "app/kavrel_admin_app.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/fixture_connection.h"
#include "support/sim_control.h"
#include "support/test_env.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <windows.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The balloons the desktop shows now: visible tooltip windows of another process (the shell).
QList<HWND> balloonsShown() {
    QList<HWND> found;
    EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            wchar_t name[64] = {};
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() && IsWindowVisible(window) &&
                GetClassNameW(window, name, 64) && wcscmp(name, L"tooltips_class32") == 0)
                reinterpret_cast<QList<HWND>*>(list)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Reads only when the test asks, so that what fires between two reads is known.
Timings manualTimings() {
    Timings timings = withoutPeriodicChecks(fastTimings());
    timings.alertsPeriod = std::chrono::hours(1);
    timings.read = std::chrono::seconds(5);
    timings.connectProbe = std::chrono::seconds(5);
    return timings;
}

} // namespace

// Explorer's switch for the tray's messages, the user's own, set for one test and put back
// after it.
class BalloonTips {
public:
    explicit BalloonTips(const QVariant& value) {
        if (value.isValid())
            m_key.setValue(name, value);
        else
            m_key.remove(name);
    }
    ~BalloonTips() {
        if (m_old.isValid())
            m_key.setValue(name, m_old);
        else
            m_key.remove(name);
    }
    BalloonTips(const BalloonTips&) = delete;
    BalloonTips& operator=(const BalloonTips&) = delete;

private:
    static constexpr const char* name = "EnableBalloonTips";
    QSettings m_key{
        u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"_s,
        QSettings::NativeFormat};
    const QVariant m_old = m_key.value(name);
};

class TestTrayNotification : public QObject {
    Q_OBJECT

private slots:
    void firingAlertShowsTheTraysMessage_data();
    void firingAlertShowsTheTraysMessage();
};

void TestTrayNotification::firingAlertShowsTheTraysMessage_data() {
    QTest::addColumn<QVariant>("balloonTips"); // Explorer's EnableBalloonTips; none: no value
    QTest::addColumn<bool>("trayShows");

    QTest::newRow("no value, as Windows 10 leaves it") << QVariant() << true;
    QTest::newRow("on") << QVariant(1) << true;
    // Qt would drop the message without a word: the window says it instead.
    QTest::newRow("turned off") << QVariant(0) << false;
}

void TestTrayNotification::firingAlertShowsTheTraysMessage() {
    QFETCH(QVariant, balloonTips);
    QFETCH(bool, trayShows);

    KavrelAdminApp::setUpApplication(); // the name the icon's tooltip shows
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    const BalloonTips tips(balloonTips);
    QCOMPARE(QSystemTrayIcon::supportsMessages(), trayShows);
    QuietSimulator simulator;
    AdminDashboardState state(loopbackSettings(simulator.url, simulator.url), manualTimings());
    QSignalSpy inWindow(&state, &AdminDashboardState::notificationRequested);
    state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(state.isConnected() && state.alerts(), 10000);
    const auto read = [&] {
        state._fetchAlerts();
        return QTest::qWaitFor([&] { return !state.isLoadingAlerts(); }, 5000);
    };
    const auto windowSaid = [&] {
        QStringList said;
        for (const QList<QVariant>& n : inWindow)
            said.append(n.at(1).toString());
        return said;
    };
    const QList<QSystemTrayIcon*> iconsBefore = qApp->findChildren<QSystemTrayIcon*>();
    const QList<HWND> before = balloonsShown();
    inWindow.clear();

    postControl(simulator.brain, "/alerts/fire",
                R"x({"rule":"service","subject":"nginx","message":"nginx not running (failed)"})x");
    QVERIFY(read());
    const QList<QSystemTrayIcon*> icons = qApp->findChildren<QSystemTrayIcon*>();
    if (trayShows) {
        QCOMPARE(icons.size(), 1);
        QVERIFY(icons.constFirst()->isVisible());
        QCOMPARE(icons.constFirst()->toolTip(), u"Kavrel Admin"_s);
        if (underWine()) {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const QList<HWND> now = balloonsShown();
                             return std::any_of(now.begin(), now.end(),
                                                [&](HWND w) { return !before.contains(w); });
                         },
                         5000),
                     "no balloon of the shell's came up");
        }
        // The desktop had a place for it: the window says nothing of it.
        QCOMPARE(windowSaid(), QStringList());
    } else {
        QCOMPARE(icons, iconsBefore); // nothing new in the tray
        QCOMPARE(windowSaid(), QStringList{u"Brain PC alert: nginx not running (failed)"_s});
    }

    // The next alert goes the same way, through the same icon.
    inWindow.clear();
    postControl(simulator.brain, "/alerts/fire",
                R"({"rule":"ram","subject":"","message":"ram 95%"})");
    QVERIFY(read());
    QCOMPARE(qApp->findChildren<QSystemTrayIcon*>(), icons);
    QCOMPARE(windowSaid(), trayShows ? QStringList() : QStringList{u"Brain PC alert: ram 95%"_s});
}

int main(int argc, char* argv[]) {
    // The tray icon is a widget module's object.
    QApplication app(argc, argv);
    TestTrayNotification test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_tray_notification.moc"
