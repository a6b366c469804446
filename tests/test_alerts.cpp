// Alerts: reading GET /alerts, the card's lines and the notifications' words, the last
// event shown kept in the user's file, and the dashboard state against the simulator over
// HTTP: the summary of what fired while it was closed (once), a system notification for
// an alert that fires while it runs, the test button, and no request to a Brain without
// the feature.
#include "alerts/alert_rows.h"
#include "alerts/last_alert_file.h"
#include "brain/alerts_reader.h"
#include "brain_sim.h"
#include "brain_token.h"
#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "support/fixture_connection.h"
#include "support/sim_control.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;
using Kind = AdminDashboardState::Notification;

namespace {

QByteArray eventJson(int id, const char* state, const char* message) {
    return QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"rule":"disk","state":")" +
           state + R"(","time":"2024-03-05T14:07:31","value":93,"message":")" + message + "\"}";
}

QByteArray answer(const QByteArray& active, const QList<QByteArray>& events) {
    return R"({"active":[)" + active + R"(],"events":[)" + events.join(',') + "]}";
}

const QByteArray diskActive =
    R"({"rule":"disk","since":"2024-03-05T03:12:40","value":93.1,"message":"disk /srv 93%"})";

AlertEvent firing(qint64 id, const QString& message) {
    return {id, true, u"disk"_s, u"2024-03-05T14:07:31"_s, message};
}

AlertEvent resolved(qint64 id, const QString& message) {
    return {id, false, u"disk"_s, u"2024-03-05T14:07:31"_s, message};
}

// The dashboard against the simulator with the alerts read every 200 ms and nothing else
// polled: what a test sees came from the connect and the alerts' reads.
Timings alertTimings() {
    Timings timings = withoutPeriodicChecks(fastTimings());
    timings.read = std::chrono::seconds(3);
    timings.command = std::chrono::seconds(3);
    timings.connectProbe = std::chrono::seconds(3);
    timings.alertsPeriod = std::chrono::milliseconds(200);
    return timings;
}

struct Note {
    QString title, text;
    bool operator==(const Note&) const = default;
};

// A dashboard whose snack-bar notifications and system notifications are kept.
struct Dashboard {
    Dashboard(const QString& url, const QString& lastAlertFile, Timings timings = alertTimings())
        : state(settingsFor(url, lastAlertFile), timings, servicesFor(systemNotes, desktopShows)),
          notes(&state, &AdminDashboardState::notificationRequested) {}
    static BuiltInSettings settingsFor(const QString& url, const QString& lastAlertFile) {
        BuiltInSettings settings = loopbackSettings(url, url);
        settings.lastAlertFile = lastAlertFile;
        return settings;
    }
    static ProcessServices servicesFor(QList<Note>& kept, const bool& shows) {
        ProcessServices services;
        services.systemNotification = [&kept, &shows](const QString& title, const QString& text) {
            kept.append({title, text});
            return shows;
        };
        return services;
    }
    // Connects and waits for the first alerts answer.
    bool connect() {
        state.connectToBrainPC();
        return QTest::qWaitFor([&] { return state.isConnected() && state.alerts(); }, 5000);
    }
    QStringList notified(Kind kind) const {
        QStringList texts;
        for (const QList<QVariant>& n : notes)
            if (n.at(0).value<Kind>() == kind)
                texts.append(n.at(1).toString());
        return texts;
    }
    // The summaries of what fired while no dashboard showed it.
    QStringList summaries() const {
        return notified(Kind::Error).filter(QRegularExpression(u"^While you were away"_s));
    }
    // Before the state, which holds references to them: what reached the desktop, and
    // whether the desktop had a place for it.
    QList<Note> systemNotes;
    bool desktopShows = true;
    AdminDashboardState state;
    QSignalSpy notes;
};

// The simulator in this process, its Brain API on a port of its own.
struct Simulator {
    Simulator() : brain(options()) { sim::addAllRoutes(brain); }
    static sim::BrainSim::Options options() {
        sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
        options.quiet = true;
        return options;
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(brain.apiPort()); }
    sim::BrainSim brain;
};

// The simulator's past days, newest first: what a first start sums up.
const QString simulatorSummary =
    u"While you were away: 6 alerts (restic-backup not running (failed), nginx not running "
    u"(failed), cpu 97% and 3 more)"_s;

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT

private slots:
    void readsAnswers_data();
    void readsAnswers();
    void cardLines_data();
    void cardLines();
    void notificationWords_data();
    void notificationWords();
    void lastAlertFileRoundTrip();
    void lastAlertFileIsTheUsersAlone();
    void lastAlertFileRefusesWhatIsNoId_data();
    void lastAlertFileRefusesWhatIsNoId();

    void awaySummaryComesOnce();
    void summaryAfterTheStoreStartedAfresh();
    void summaryWaitsForAReadThatSucceeds();
    void firingAlertGivesOneSystemNotification_data();
    void firingAlertGivesOneSystemNotification();
    void testButton_data();
    void testButton();
    void noFeatureNoRequest();
    void featuresCutAtTheConnectAreReadLater_data();
    void featuresCutAtTheConnectAreReadLater();
};

void TestAlerts::readsAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("active");
    QTest::addColumn<QList<qint64>>("ids"); // the events kept, in their order

    QTest::newRow("both parts") << answer(diskActive, {eventJson(42, "resolved", "a"),
                                                       eventJson(41, "firing", "b")})
                                << true << 1 << QList<qint64>{42, 41};
    QTest::newRow("empty parts") << answer({}, {}) << true << 0 << QList<qint64>{};
    QTest::newRow("events out of order come newest first")
        << answer({}, {eventJson(3, "firing", "a"), eventJson(9, "firing", "b"),
                       eventJson(5, "firing", "c")})
        << true << 0 << QList<qint64>{9, 5, 3};
    QTest::newRow("elements an alert cannot be made of are left out")
        << answer(R"({"rule":"disk","message":"no since"},1,)" + diskActive,
                  {eventJson(7, "pending", "unknown state"),
                   R"({"id":"8","rule":"x","state":"firing","time":"t","message":"id a text"})",
                   R"({"id":8.5,"rule":"x","state":"firing","time":"t","message":"real id"})",
                   R"({"id":9,"rule":"x","state":"firing","time":"t"})", R"("text")",
                   R"({"id":18446744073709551615,"rule":"x","state":"firing","time":"t",)"
                   R"("message":"an id past what an id holds"})",
                   eventJson(6, "firing", "kept")})
        << true << 1 << QList<qint64>{6};
    QTest::newRow("no events member")
        << QByteArray(R"({"active":[]})") << false << 0 << QList<qint64>{};
    QTest::newRow("events not an array")
        << QByteArray(R"({"active":[],"events":{"id":1}})") << false << 0 << QList<qint64>{};
    QTest::newRow("an answer, a NUL and more")
        << QByteArray("{\"active\":[],\"events\":[]}\0<html>", 32) << false << 0 << QList<qint64>{};
    QTest::newRow("an array") << QByteArray("[]") << false << 0 << QList<qint64>{};
    QTest::newRow("a web page") << QByteArray("<html>502</html>") << false << 0 << QList<qint64>{};
}

void TestAlerts::readsAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(bool, read);
    QFETCH(int, active);
    QFETCH(QList<qint64>, ids);

    const std::optional<AlertsAnswer> alerts = readAlerts(body);
    QCOMPARE(alerts.has_value(), read);
    if (!read)
        return;
    QCOMPARE(alerts->active.size(), active);
    QList<qint64> kept;
    for (const AlertEvent& e : alerts->events)
        kept.append(e.id);
    QCOMPARE(kept, ids);
    QCOMPARE(alerts->newestId(), ids.value(0, 0));
}

void TestAlerts::cardLines_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines"); // heading|message|when, one per line

    QTest::newRow("none") << answer({}, {}) << QStringList{};
    QTest::newRow("firing first, then the events")
        << answer(diskActive, {eventJson(2, "resolved", "nginx running again"),
                               eventJson(1, "firing", "nginx not running")})
        << QStringList{"Firing now|disk /srv 93%|Firing since 2024-03-05 03:12",
                       "Recent events|nginx running again|Resolved 2024-03-05 14:07",
                       "|nginx not running|Fired 2024-03-05 14:07"};
    QTest::newRow("nothing firing now")
        << answer({}, {eventJson(2, "resolved", "back")})
        << QStringList{"Firing now|No alert is firing|",
                       "Recent events|back|Resolved 2024-03-05 14:07"};
    QTest::newRow("firing without events") << answer(diskActive, {})
                                           << QStringList{"Firing now|disk /srv 93%|Firing since "
                                                          "2024-03-05 03:12"};
    // Of 100 events the newest 10 are shown; messages as sent, cut to 300 characters.
    QList<QByteArray> many;
    for (int id = 100; id >= 1; --id)
        many.append(eventJson(id, "firing",
                              id == 100 ? QByteArray(400, 'x') : "e" + QByteArray::number(id)));
    QStringList newest{"Firing now|No alert is firing|",
                       "Recent events|" + QString(300, u'x') + "|Fired 2024-03-05 14:07"};
    for (int id = 99; id >= 91; --id)
        newest.append(u"|e%1|Fired 2024-03-05 14:07"_s.arg(id));
    QTest::newRow("the newest ten of many") << answer({}, many) << newest;
}

void TestAlerts::cardLines() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);

    const std::optional<AlertsAnswer> alerts = readAlerts(body);
    QVERIFY(alerts);
    QStringList shown;
    for (const AlertRow& row : alertRows(*alerts))
        shown.append(row.heading + u'|' + row.message + u'|' + row.when);
    QCOMPARE(shown, lines);
}

void TestAlerts::notificationWords_data() {
    QTest::addColumn<QList<AlertEvent>>("events"); // newest first
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("inOneLine"); // where the desktop has no place for it

    QTest::newRow("nothing") << QList<AlertEvent>{} << ""
                             << ""
                             << ""
                             << "";
    QTest::newRow("only resolutions")
        << QList<AlertEvent>{resolved(2, u"disk /srv 70% again"_s)} << ""
        << ""
        << ""
        << "";
    QTest::newRow("one") << QList<AlertEvent>{firing(1, u"disk /srv 93%"_s)}
                         << "While you were away: 1 alert (disk /srv 93%)"
                         << "Brain PC alert"
                         << "disk /srv 93%"
                         << "Brain PC alert: disk /srv 93%";
    QTest::newRow("two, a resolution between them")
        << QList<AlertEvent>{firing(3, u"nginx not running"_s), resolved(2, u"ok"_s),
                             firing(1, u"disk /srv 93%"_s)}
        << "While you were away: 2 alerts (nginx not running, disk /srv 93%)"
        << "Brain PC: 2 alerts"
        << "nginx not running\ndisk /srv 93%"
        << "Brain PC: 2 alerts: nginx not running, disk /srv 93%";
    QTest::newRow("five: three named")
        << QList<AlertEvent>{firing(5, u"e"_s), firing(4, u"d"_s), firing(3, u"c"_s),
                             firing(2, u"b"_s), firing(1, u"a"_s)}
        << "While you were away: 5 alerts (e, d, c and 2 more)"
        << "Brain PC: 5 alerts"
        << "e\nd\nc and 2 more"
        << "Brain PC: 5 alerts: e, d, c and 2 more";
}

void TestAlerts::notificationWords() {
    QFETCH(QList<AlertEvent>, events);
    QFETCH(QString, summary);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, inOneLine);

    QCOMPARE(awaySummary(events), summary);
    const SystemNote note = newAlertsNote(events);
    QCOMPARE(note.title, title);
    QCOMPARE(note.text, text);
    if (!note.title.isEmpty())
        QCOMPARE(note.inOneLine(), inOneLine);
}

void TestAlerts::lastAlertFileRoundTrip() {
    QTemporaryDir home;
    // The folder does not exist yet: it is made, as the file is.
    const QString path = home.filePath(u"config/kavrel-admin/last-alert"_s);
    QCOMPARE(readLastAlert(path), std::nullopt);
    QVERIFY(writeLastAlert(path, 42));
    QCOMPARE(readLastAlert(path), 42);
    // A new id replaces the old one whole, nothing left beside it.
    QVERIFY(writeLastAlert(path, 43));
    QCOMPARE(readLastAlert(path), 43);
    QCOMPARE(QDir(home.filePath(u"config/kavrel-admin"_s)).entryList(QDir::Files),
             QStringList{u"last-alert"_s});

    // No place: nothing written, nothing read.
    QVERIFY(!writeLastAlert({}, 1));
    QCOMPARE(readLastAlert({}), std::nullopt);
    // The default place is beside the token file.
    QCOMPARE(QFileInfo(defaultLastAlertFile()).dir(), QFileInfo(defaultBrainTokenFile()).dir());
}

// The file and the folder made for it are the user's alone, by their POSIX modes (on Windows
// the access lists of what writePrivateFile makes are test_brain_token's).
void TestAlerts::lastAlertFileIsTheUsersAlone() {
    QTemporaryDir home;
    const QString path = home.filePath(u"config/kavrel-admin/last-alert"_s);
    QVERIFY(writeLastAlert(path, 42));
    struct stat info {};
    QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(stat(QFile::encodeName(home.filePath(u"config/kavrel-admin"_s)).constData(), &info),
             0);
    QCOMPARE(info.st_mode & 0777, 0700u);

    // A file others could write is replaced by one of the user's alone, nothing left beside it.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                            QFile::WriteOther));
    QVERIFY(writeLastAlert(path, 43));
    QCOMPARE(readLastAlert(path), 43);
    QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(QDir(home.filePath(u"config/kavrel-admin"_s)).entryList(QDir::Files),
             QStringList{u"last-alert"_s});
}

void TestAlerts::lastAlertFileRefusesWhatIsNoId_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<qint64>>("read");

    QTest::newRow("an id and a line break") << QByteArray("17\n") << std::optional<qint64>(17);
    QTest::newRow("empty") << QByteArray() << std::optional<qint64>();
    QTest::newRow("words") << QByteArray("seventeen") << std::optional<qint64>();
    QTest::newRow("negative") << QByteArray("-3") << std::optional<qint64>();
    QTest::newRow("an id after 40 spaces") << QByteArray(40, ' ') + "17" << std::optional<qint64>();
}

void TestAlerts::lastAlertFileRefusesWhatIsNoId() {
    QFETCH(QByteArray, content);
    QFETCH(std::optional<qint64>, read);

    QTemporaryDir dir;
    QFile file(dir.filePath(u"last-alert"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(readLastAlert(file.fileName()), read);
}

// The summary of what fired while no dashboard showed it comes once: not again after a lost
// connection comes back, not at a new start with the id kept; and when an alert fired while
// the dashboard was closed, that one alone at the next start.
void TestAlerts::awaySummaryComesOnce() {
    Simulator sim;
    QTemporaryDir home;
    const QString kept = home.filePath(u"kavrel-admin/last-alert"_s);
    {
        Dashboard first(sim.url(), kept);
        QVERIFY(first.connect());
        QCOMPARE(first.summaries(), QStringList{simulatorSummary});
        QCOMPARE(readLastAlert(kept), 10);

        // The connection is lost and comes back: the alerts are read again, nothing said.
        first.notes.clear();
        sim::Fault down;
        down.path = "/health";
        down.reply = fixture::Reply::withStatus(500);
        sim.brain.addFault(down);
        first.state._checkHealth();
        QTRY_VERIFY_WITH_TIMEOUT(!first.state.isConnected(), 3000);
        sim.brain.clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(first.state.isConnected() && first.state.alerts(), 5000);
        QTest::qWait(500); // more reads come and go
        QCOMPARE(first.summaries(), QStringList{});
        QVERIFY(first.systemNotes.isEmpty());
    }
    {
        Dashboard again(sim.url(), kept);
        QVERIFY(again.connect());
        QTest::qWait(300);
        QCOMPARE(again.summaries(), QStringList{});
    }
    // Closed while the disk filled: the next start says that, and that alone.
    QVERIFY(postControl(sim.brain, "/alerts/fire").contains("\"id\":11"));
    Dashboard later(sim.url(), kept);
    QVERIFY(later.connect());
    QCOMPARE(later.summaries(),
             QStringList{u"While you were away: 1 alert (disk /srv/backup 96%)"_s});
    QCOMPARE(readLastAlert(kept), 11);
    QVERIFY(later.systemNotes.isEmpty());
}

// A Brain whose newest event is older than the one kept counts afresh (its store was
// replaced): what it lists is new here. Without a file the dashboard keeps the id for its run.
void TestAlerts::summaryAfterTheStoreStartedAfresh() {
    Simulator sim;
    QTemporaryDir home;
    const QString kept = home.filePath(u"last-alert"_s);
    QVERIFY(writeLastAlert(kept, 500));
    Dashboard dashboard(sim.url(), kept);
    QVERIFY(dashboard.connect());
    QCOMPARE(dashboard.summaries(), QStringList{simulatorSummary});
    QCOMPARE(readLastAlert(kept), 10);

    Dashboard unkept(sim.url(), {});
    QVERIFY(unkept.connect());
    QCOMPARE(unkept.summaries(), QStringList{simulatorSummary});
    QCOMPARE(unkept.state.lastAlertShown(), 10);
    unkept.state._disconnect();
    QVERIFY(unkept.connect());
    QCOMPARE(unkept.summaries(), QStringList{simulatorSummary});
}

// A failed read shows the card's "not available" and says nothing; the summary comes with the
// first read that succeeds.
void TestAlerts::summaryWaitsForAReadThatSucceeds() {
    Simulator sim;
    sim::Fault failing;
    failing.path = "/alerts";
    failing.reply = fixture::Reply::withStatus(500);
    failing.remaining = 2;
    sim.brain.addFault(failing);
    Dashboard dashboard(sim.url(), {});
    dashboard.state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.state.isConnected(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.state.alertsBody(), ListBody::Unavailable, 3000);
    QCOMPARE(dashboard.summaries(), QStringList{});
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.state.alertsBody(), ListBody::Rows, 3000);
    QCOMPARE(dashboard.summaries(), QStringList{simulatorSummary});
}

void TestAlerts::firingAlertGivesOneSystemNotification_data() {
    QTest::addColumn<bool>("desktopShows");
    QTest::addColumn<QStringList>("inWindow"); // the window's own notifications of it

    QTest::newRow("the desktop shows it") << true << QStringList();
    QTest::newRow("the desktop has no place for it")
        << false << QStringList{u"Brain PC alert: nginx not running (failed)"_s};
}

// An alert that fires while the dashboard runs: one system notification with its message, a
// line at the top of the card; its resolution gives none. Where the desktop has no place for
// it (no system tray), the window's own notification says it instead.
void TestAlerts::firingAlertGivesOneSystemNotification() {
    QFETCH(bool, desktopShows);
    QFETCH(QStringList, inWindow);

    Simulator sim;
    Dashboard dashboard(sim.url(), {});
    dashboard.desktopShows = desktopShows;
    QVERIFY(dashboard.connect());
    dashboard.notes.clear();

    postControl(sim.brain, "/alerts/fire",
                R"x({"rule":"service","subject":"nginx","value":"failed",)x"
                R"x("message":"nginx not running (failed)"})x");
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.systemNotes.size(), 1, 3000);
    QCOMPARE(dashboard.systemNotes.constFirst(),
             (Note{u"Brain PC alert"_s, u"nginx not running (failed)"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.state.alertRows().value(1).message,
                              u"nginx not running (failed)"_s, 3000);
    QCOMPARE(dashboard.state.alertRows().value(0).message, u"restic-backup not running (failed)"_s);

    postControl(sim.brain, "/alerts/resolve",
                R"({"rule":"service","subject":"nginx","message":"nginx running again"})");
    QTRY_COMPARE_WITH_TIMEOUT(dashboard.state.lastAlertShown(), 12, 3000);
    QTest::qWait(400); // further reads change nothing
    QCOMPARE(dashboard.systemNotes.size(), 1);
    QCOMPARE(dashboard.notified(Kind::Error), inWindow);
    QCOMPARE(dashboard.notified(Kind::Success), QStringList());
}

void TestAlerts::testButton_data() {
    QTest::addColumn<QByteArray>("channel"); // what /alerts/channel is told first
    QTest::addColumn<QByteArray>("fault");   // the reply's fault mode, empty: none
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("said"); // "~" marks a prefix

    QTest::newRow("queued") << QByteArray(R"({"configured":true})") << QByteArray() << true
                            << "Test notification queued for ntfy";
    QTest::newRow("no channel")
        << QByteArray(R"({"configured":false})") << QByteArray() << false
        << "The Brain PC has no notification channel: set notify_ntfy, notify_gotify or "
           "notify_webhook in its config";
    QTest::newRow("server error") << QByteArray(R"({"configured":true})")
                                  << QByteArray(R"({"status":503})") << false
                                  << "Failed to send the test notification: 503";
    QTest::newRow("no answer") << QByteArray(R"({"configured":true})")
                               << QByteArray(R"({"mode":"hang"})") << false
                               << "~Failed to send the test notification: ";
}

void TestAlerts::testButton() {
    QFETCH(QByteArray, channel);
    QFETCH(QByteArray, fault);
    QFETCH(bool, success);
    QFETCH(QString, said);

    Simulator sim;
    Timings timings = alertTimings();
    timings.command = std::chrono::milliseconds(500);
    Dashboard dashboard(sim.url(), {}, timings);
    QVERIFY(dashboard.connect());
    dashboard.notes.clear();
    postControl(sim.brain, "/alerts/channel", channel);
    if (!fault.isEmpty()) {
        QJsonObject body = QJsonDocument::fromJson(fault).object();
        body.insert(u"path", u"/alerts/test"_s);
        postControl(sim.brain, "/fault", QJsonDocument(body).toJson());
    }

    dashboard.state.sendTestNotification();
    QVERIFY(dashboard.state.isSendingTestNotification());
    dashboard.state.sendTestNotification(); // a second press meanwhile sends nothing more
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard.state.isSendingTestNotification(), 3000);
    const QStringList texts = dashboard.notified(success ? Kind::Success : Kind::Error);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(said.startsWith(u'~') ? texts.constFirst().startsWith(said.mid(1))
                                   : texts.constFirst() == said,
             qPrintable(texts.constFirst()));
    QCOMPARE(dashboard.notes.size(), 1);
}

// A Brain whose /health does not list alerts: no card, and neither a read nor a test message.
void TestAlerts::noFeatureNoRequest() {
    fixture::FixtureServer brain;
    brain.on("GET", "/health",
             fixture::Reply::json(R"({"status":"ok","features":["service-logs"]})"));
    brain.on("GET", "/alerts", fixture::Reply::json(answer(diskActive, {})));
    Dashboard dashboard(brain.baseUrl(), {});
    dashboard.state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.state.isConnected(), 3000);
    QVERIFY(!dashboard.state.offersAlerts());
    dashboard.state.sendTestNotification();
    dashboard.state._fetchAlerts();
    QTest::qWait(600); // three alert periods
    QCOMPARE(brain.count("GET", "/alerts"), 0);
    QCOMPARE(brain.count("POST", "/alerts/test"), 0);
    QVERIFY(!dashboard.state.alerts());
    QVERIFY(dashboard.state.alertRows().isEmpty());
}

// The connect's /health body cut: what the Brain offers is not known, so a later health check
// reads it, and the alerts card comes without another connect. Once known, it is kept until
// the next connect.
void TestAlerts::featuresCutAtTheConnectAreReadLater_data() {
    QTest::addColumn<bool>("cutAtConnect");
    QTest::addColumn<bool>("offersAlerts"); // after the health checks
    QTest::newRow("cut") << true << true;
    QTest::newRow("whole, without alerts") << false << false;
}

void TestAlerts::featuresCutAtTheConnectAreReadLater() {
    QFETCH(bool, cutAtConnect);
    QFETCH(bool, offersAlerts);
    const QByteArray withAlerts = R"({"status":"ok","features":["alerts","service-logs"]})";
    fixture::FixtureServer brain;
    brain.on("GET", "/health",
             cutAtConnect ? fixture::Reply::cut(withAlerts)
                          : fixture::Reply::json(R"({"status":"ok","features":[]})"));
    brain.on("GET", "/alerts", fixture::Reply::json(answer(diskActive, {})));
    Timings timings = alertTimings();
    timings.healthPeriod = std::chrono::milliseconds(200);
    Dashboard dashboard(brain.baseUrl(), {}, timings);
    dashboard.state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.state.isConnected(), 3000);
    QVERIFY(!dashboard.state.offersAlerts());

    brain.on("GET", "/health", fixture::Reply::json(withAlerts));
    QTest::qWait(700); // three health checks: a fixed wait is the assertion
    QVERIFY(dashboard.state.isConnected());
    QCOMPARE(dashboard.state.offersAlerts(), offersAlerts);
    if (offersAlerts)
        QTRY_VERIFY_WITH_TIMEOUT(dashboard.state.alerts() && brain.count("GET", "/alerts") > 0,
                                 2000);
    else
        QCOMPARE(brain.count("GET", "/alerts"), 0);
}

QTEST_GUILESS_MAIN(TestAlerts)
#include "test_alerts.moc"
