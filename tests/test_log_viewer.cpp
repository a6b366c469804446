// The log viewer: what the Brain API says it offers, following a unit's journal over
// real HTTP (new lines only, nothing lost or repeated across failures and an invalid
// cursor), the line model's filter and cap, and the dialog as a user works it.
#include "brain_sim.h"
#include "brain_token.h"
#include "containers/log_lines.h"
#include "containers/log_session.h"
#include "fixture_server.h"
#include "support/fixture_connection.h"
#include "support/test_env.h"
#include "support/view_harness.h"
#include "util/formats.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// A line's time as the Brain sends it, and as the dialog shows it: this machine's local time.
const QString sentTime = u"2024-03-05T14:07:31.042+01:00"_s;
const QString shownTime = QDateTime(QDate(2024, 3, 5), QTime(13, 7, 31), Qt::UTC)
                              .toLocalTime()
                              .toString(u"yyyy-MM-dd HH:mm:ss"_s);

QString asShown(const QString& message) {
    return shownTime + u"  "_s + message;
}

JournalEntry entry(const QString& message, int priority = 6) {
    return {sentTime, priority, message};
}

QList<JournalEntry> entries(const QStringList& messages) {
    QList<JournalEntry> list;
    for (const QString& message : messages)
        list.append(entry(message));
    return list;
}

QList<JournalEntry> untimed(const QStringList& messages) {
    QList<JournalEntry> list;
    for (const QString& message : messages)
        list.append({{}, 6, message});
    return list;
}

QStringList messagesOf(const LogLines& lines) {
    QStringList messages;
    for (const JournalEntry& e : lines.lastEntries(LogLines::maxLines))
        messages.append(e.message);
    return messages;
}

// A unit's journal behind /services/nginx/logs, as kavrel-brain serves it: a cursor is "c"
// and the number of lines up to its entry, empty while there are none; a vacuum makes
// every earlier cursor unknown.
struct FakeJournal {
    explicit FakeJournal(FixtureServer& server) {
        server.on("GET", "/services/nginx/logs",
                  [this](const Request& request) { return answer(request); });
    }
    void add(int count) {
        for (int i = 0; i < count; ++i)
            lines.append(u"line %1"_s.arg(lines.size() + 1));
    }
    static Reply refused(int status, const char* detail) {
        return Reply::json(QByteArray::fromStdString(json{{"detail", detail}}.dump()), status);
    }
    Reply answer(const Request& request) {
        const QUrlQuery query(QUrl::fromEncoded(request.target).query());
        if (query.hasQueryItem(u"after"_s) && query.hasQueryItem(u"lines"_s))
            return refused(400, "ask for lines or for what came after a cursor, not both");
        if (query.hasQueryItem(u"after"_s)) {
            ++polls;
            if (fault) {
                ++faulted;
                return *fault;
            }
            const QString cursor = query.queryItemValue(u"after"_s, QUrl::FullyDecoded);
            bool ok = cursor.isEmpty();
            const int after = ok ? 0 : cursor.mid(1).toInt(&ok);
            if (!ok || (!cursor.isEmpty() && !cursor.startsWith(u'c')) || after < validFrom ||
                after > lines.size())
                return refused(400, "cursor not valid: ask for the last lines again");
            return page(after, std::min<qsizetype>(lines.size(), after + 1000));
        }
        ++lastLineReads;
        bool ok = false;
        const int count = query.queryItemValue(u"lines"_s).toInt(&ok);
        if (!ok || count < 1 || count > 1000)
            return refused(400, "lines must be a whole number from 1 to 1000");
        return page(std::max<qsizetype>(0, lines.size() - count), lines.size());
    }
    Reply page(qsizetype from, qsizetype to) const {
        json logs = json::array();
        for (qsizetype i = from; i < to; ++i)
            logs.push_back({{"time", sentTime.toStdString()},
                            {"priority", i % 7 == 3 ? 3 : 6},
                            {"message", lines.at(i).toStdString()}});
        return Reply::json(QByteArray::fromStdString(
            json{{"logs", logs}, {"cursor", to == 0 ? "" : "c" + std::to_string(to)}}.dump()));
    }

    QStringList lines;
    std::optional<Reply> fault; // every poll after a cursor gets this while set
    qsizetype validFrom = 0;    // cursors before this line are unknown (vacuumed away)
    int polls = 0, faulted = 0, lastLineReads = 0;
};

const QByteArray withServiceLogs = R"({"status":"healthy","features":["service-logs"]})";

Timings followTimings() {
    Timings timings = withoutPeriodicChecks(fastTimings());
    timings.logsPoll = std::chrono::milliseconds(100);
    timings.read = std::chrono::milliseconds(400);
    // Connecting is not what this suite checks: a loaded machine must not fail it.
    timings.connectProbe = std::chrono::milliseconds(3000);
    return timings;
}

// A dashboard connected to a fixture whose /health answers `health`.
struct Brain {
    explicit Brain(const Reply& health = Reply::json(withServiceLogs))
        : state(loopbackSettings(server.baseUrl()), followTimings()), journal(server) {
        server.on("GET", "/health", health);
        if (!unrecorded(server, state, [&] { state.connectToBrainPC(); }) || !state.isConnected())
            qWarning("the dashboard did not connect to its fixture");
    }
    // Opens nginx's logs; the session the view would get.
    QPointer<LogSession> open() {
        QSignalSpy dialogs(&state, &AdminDashboardState::serviceLogsRequested);
        state.showServiceLogs(u"nginx"_s);
        return dialogs.value(0).value(1).value<LogSession*>();
    }
    FixtureServer server;
    AdminDashboardState state;
    FakeJournal journal;
};

const QStringList fixedLines{"[INFO] Connected to service logs",
                             "[INFO] Showing last 100 lines...",
                             "",
                             "Use \"journalctl -u nginx -f\" for full logs",
                             "",
                             "Note: Real-time WebSocket streaming requires",
                             "additional implementation in Brain API"};

} // namespace

class TestLogViewer : public QObject {
    Q_OBJECT

private slots:
    void alreadyHeld_data();
    void alreadyHeld();
    void journalPages_data();
    void journalPages();
    void timesShownLocally_data();
    void timesShownLocally();
    void filter_data();
    void filter();
    void capDropsTheOldest();

    void featuresDecideWhetherLogsAreFollowed_data();
    void featuresDecideWhetherLogsAreFollowed();
    void reconnectReadsTheFeaturesAgain();
    void following_data();
    void following();
    void anEmptyJournalIsFollowedFromItsStart();
    void aUnitNotOpenedStopsFollowing();
    void theSimulatorAnswersAsKavrelBrain_data();
    void theSimulatorAnswersAsKavrelBrain();
    void followsTheSimulatorsJournalWithTheToken();
    void pollsStopWhenClosed();

    void dialogFollowsAndPausesWhileScrolledUp();
    void filterCountAndCopyFromTheKeyboard();
};

void TestLogViewer::alreadyHeld_data() {
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<int>("expected"); // leading entries of the batch already held

    QTest::newRow("nothing held") << QStringList{} << QStringList{"a", "b"} << 0;
    QTest::newRow("batch continues the held lines")
        << QStringList{"a", "b", "c"} << QStringList{"b", "c", "d", "e"} << 2;
    QTest::newRow("held lines inside a longer batch")
        << QStringList{"b", "c"} << QStringList{"a", "b", "c", "d"} << 3;
    QTest::newRow("nothing new") << QStringList{"a", "b"} << QStringList{"a", "b"} << 2;
    QTest::newRow("a gap: no overlap") << QStringList{"a", "b"} << QStringList{"x", "y"} << 0;
    QTest::newRow("the last held line alone is not enough when more of the batch precedes it")
        << QStringList{"a", "x", "b"} << QStringList{"y", "b", "c"} << 0;
    QTest::newRow("repeated lines: the longest overlap, never a repeat")
        << QStringList{"x", "a", "a", "a"} << QStringList{"x", "a", "a", "a", "a"} << 4;
    QTest::newRow("identical lines only: taken as held")
        << QStringList{"a", "a", "a"} << QStringList{"a", "a", "a", "a"} << 4;
    QTest::newRow("empty batch") << QStringList{"a"} << QStringList{} << 0;
}

void TestLogViewer::alreadyHeld() {
    QFETCH(QStringList, held);
    QFETCH(QStringList, batch);
    QFETCH(int, expected);
    QCOMPARE(kavrel::alreadyHeld(entries(held), entries(batch)), qsizetype(expected));
}

void TestLogViewer::journalPages_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("entries"); // -1: refused

    QTest::newRow("two entries") << QByteArray(
                                        R"({"logs":[{"time":"t","priority":3,"message":"a"},)"
                                        R"({"time":"t","priority":7,"message":"b"}],"cursor":"c"})")
                                 << 2;
    QTest::newRow("none new") << QByteArray(R"({"logs":[],"cursor":"c"})") << 0;
    QTest::newRow("no cursor") << QByteArray(R"({"logs":[]})") << -1;
    QTest::newRow("empty cursor: a unit with no lines")
        << QByteArray(R"({"logs":[],"cursor":""})") << 0;
    QTest::newRow("empty cursor after entries")
        << QByteArray(R"({"logs":[{"time":"t","priority":3,"message":"a"}],"cursor":""})") << -1;
    QTest::newRow("priority out of range")
        << QByteArray(R"({"logs":[{"time":"t","priority":8,"message":"a"}],"cursor":"c"})") << -1;
    QTest::newRow("priority a text")
        << QByteArray(R"({"logs":[{"time":"t","priority":"3","message":"a"}],"cursor":"c"})") << -1;
    QTest::newRow("message missing")
        << QByteArray(R"({"logs":[{"time":"t","priority":3}],"cursor":"c"})") << -1;
    QTest::newRow("logs a text") << QByteArray(R"({"logs":"a","cursor":"c"})") << -1;
    QTest::newRow("not JSON") << QByteArray("<html>") << -1;
}

void TestLogViewer::journalPages() {
    QFETCH(QByteArray, body);
    QFETCH(int, entries);
    const auto page = readJournalPage(body);
    QCOMPARE(page ? int(page->entries.size()) : -1, entries);
}

void TestLogViewer::timesShownLocally_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QDateTime>("utc"); // invalid: shown as sent

    const QDateTime instant(QDate(2024, 3, 5), QTime(13, 7, 31), Qt::UTC);
    QTest::newRow("offset and milliseconds") << sentTime << instant;
    QTest::newRow("negative half-hour offset") << u"2024-03-05T09:37:31.999-03:30"_s << instant;
    QTest::newRow("UTC") << u"2024-03-05T13:07:31.000Z"_s << instant;
    QTest::newRow("the hour the clock goes back, second time")
        << u"2024-10-27T02:30:00.000+01:00"_s
        << QDateTime(QDate(2024, 10, 27), QTime(1, 30), Qt::UTC);
    QTest::newRow("not a time") << u"yesterday"_s << QDateTime();
    QTest::newRow("empty") << QString() << QDateTime();
}

void TestLogViewer::timesShownLocally() {
    QFETCH(QString, sent);
    QFETCH(QDateTime, utc);
    QCOMPARE(logDateTime(sent),
             utc.isValid() ? utc.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s) : sent);
}

void TestLogViewer::filter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("count");

    const QStringList all{asShown(u"GET /api 200"_s), asShown(u"[error] upstream"_s),
                          asShown(u"ERROR: disk"_s), asShown(u"a.c done"_s)};
    QTest::newRow("none") << "" << all << "4 lines";
    QTest::newRow("any case") << "error" << QStringList{all.at(1), all.at(2)} << "2 of 4 lines";
    QTest::newRow("plain text, not a pattern") << "a.c" << QStringList{all.at(3)} << "1 of 4 lines";
    QTest::newRow("bracket is a character") << "[err" << QStringList{all.at(1)} << "1 of 4 lines";
    QTest::newRow("the time is part of a line") << shownTime << all << "4 of 4 lines";
    QTest::newRow("nothing matches") << "zzz" << QStringList{} << "0 of 4 lines";
}

void TestLogViewer::filter() {
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    QFETCH(QString, count);

    LogLines lines;
    QAbstractItemModelTester tester(&lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
    lines.append(entries({"GET /api 200", "[error] upstream", "ERROR: disk", "a.c done"}));
    lines.setFilter(filter);
    QCOMPARE(lines.rowCount(), int(shown.size()));
    QCOMPARE(lines.countText(), count);
    // Copy all takes what the filter shows, as plain text, one line each.
    lines.copyShown();
    QCOMPARE(QGuiApplication::clipboard()->text(), shown.join(u'\n'));
    // Lines that come while filtered are filtered as they come.
    lines.append({entry(u"late ERROR"_s, 3)});
    const bool lateShown = asShown(u"late ERROR"_s).contains(filter, Qt::CaseInsensitive);
    QCOMPARE(lines.rowCount(), int(shown.size()) + (lateShown ? 1 : 0));
}

// Lines without a time (as a container's) are shown as they are, so that only the
// messages decide what the filter lets through.
void TestLogViewer::capDropsTheOldest() {
    LogLines lines;
    QAbstractItemModelTester tester(&lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
    lines.setFilter(u"7"_s);
    QStringList first;
    for (int i = 1; i <= 4990; ++i)
        first.append(u"line %1"_s.arg(i));
    lines.append(untimed(first));
    lines.append(
        untimed({"line 4991", "line 4992", "line 4993", "line 4994", "line 4995", "line 4996",
                 "line 4997", "line 4998", "line 4999", "line 5000", "line 5001", "line 5002",
                 "line 5003", "line 5004", "line 5005", "line 5006", "line 5007"}));
    QCOMPARE(lines.totalCount(), 5000);
    QCOMPARE(messagesOf(lines).first(), u"line 8"_s); // 1 to 7 dropped
    QCOMPARE(messagesOf(lines).last(), u"line 5007"_s);
    // The rows shown are those of the lines kept: line 7 has gone, line 17 is the first.
    QCOMPARE(lines.data(lines.index(0), LogLines::TextRole).toString(), u"line 17"_s);
    QCOMPARE(lines.data(lines.index(lines.rowCount() - 1), LogLines::TextRole).toString(),
             u"line 5007"_s);
    lines.setFilter({});
    QCOMPARE(lines.rowCount(), 5000);
    // A batch larger than the cap keeps its newest lines.
    QStringList big;
    for (int i = 1; i <= 6000; ++i)
        big.append(u"big %1"_s.arg(i));
    lines.append(untimed(big));
    QCOMPARE(lines.totalCount(), 5000);
    QCOMPARE(messagesOf(lines).first(), u"big 1001"_s);
    QCOMPARE(lines.countText(), u"5000 lines"_s);
}

void TestLogViewer::featuresDecideWhetherLogsAreFollowed_data() {
    QTest::addColumn<QByteArray>("health");
    QTest::addColumn<bool>("cut"); // the connection drops halfway through the body
    QTest::addColumn<bool>("follows");

    QTest::newRow("offered") << withServiceLogs << false << true;
    QTest::newRow("offered among unknown ones")
        << QByteArray(R"({"features":[1,"metrics-v2",{"x":1},"service-logs"]})") << false << true;
    QTest::newRow("no member") << QByteArray(R"({"status":"healthy"})") << false << false;
    QTest::newRow("empty list") << QByteArray(R"({"features":[]})") << false << false;
    QTest::newRow("a text, not a list")
        << QByteArray(R"({"features":"service-logs"})") << false << false;
    QTest::newRow("other case") << QByteArray(R"({"features":["Service-Logs"]})") << false << false;
    QTest::newRow("no JSON") << QByteArray("OK") << false << false;
    QTest::newRow("empty body") << QByteArray() << false << false;
    QTest::newRow("body cut: connected, nothing offered") << withServiceLogs << true << false;
}

// Any 200 connects; without the feature the dialog shows the fixed lines and asks for
// nothing.
void TestLogViewer::featuresDecideWhetherLogsAreFollowed() {
    QFETCH(QByteArray, health);
    QFETCH(bool, cut);
    QFETCH(bool, follows);

    Reply reply = Reply::json(health);
    reply.cutBody = cut;
    Brain brain(reply);
    brain.journal.add(3);
    QVERIFY(brain.state.isConnected());
    const QPointer<LogSession> session = brain.open();
    QVERIFY(session);
    QCOMPARE(session->live(), follows);
    if (follows) {
        QTRY_COMPARE(messagesOf(*session->lines()), (QStringList{"line 1", "line 2", "line 3"}));
        QCOMPARE(brain.server.requests().first().target,
                 QByteArray("/services/nginx/logs?lines=100"));
    } else {
        QCOMPARE(messagesOf(*session->lines()), fixedLines);
        QCOMPARE(session->status(), QString());
        QVERIFY(deliverQueued());
        QVERIFY(!requestsInFlight(brain.state)); // a request is out from the moment of the call
        QTest::qWait(3 * int(followTimings().logsPoll.count())); // a fixed wait is the assertion
        QVERIFY(brain.server.requests().isEmpty());
    }
    session->close();
}

void TestLogViewer::reconnectReadsTheFeaturesAgain() {
    Brain brain;
    QCOMPARE(brain.state.brainFeatures(), QStringList{u"service-logs"_s});
    // The Brain API comes back as an older one after a lost connection.
    brain.server.on("GET", "/health", Reply::withStatus(500));
    brain.state._checkHealth();
    QTRY_VERIFY(!brain.state.isConnected());
    brain.server.on("GET", "/health", Reply::json(R"({"status":"healthy"})"));
    QTRY_VERIFY_WITH_TIMEOUT(brain.state.isConnected(), 3000);
    QCOMPARE(brain.state.brainFeatures(), QStringList());
    const QPointer<LogSession> session = brain.open();
    QVERIFY(!session->live());
    session->close();
}

void TestLogViewer::following_data() {
    QTest::addColumn<QString>("fault");  // what the polls after the opening get for a while
    QTest::addColumn<QString>("status"); // the dialog's status meanwhile ("": not checked)

    QTest::newRow("no fault") << ""
                              << "";
    QTest::newRow("500") << "500"
                         << "Could not fetch new lines (500); trying again";
    QTest::newRow("time-out") << "hang"
                              << "Could not fetch new lines (Timed out after 400 ms); trying again";
    QTest::newRow("dropped connection") << "close"
                                        << "";
    QTest::newRow("garbage 200")
        << "garbage"
        << "Could not fetch new lines (the answer holds no log entries); trying again";
    QTest::newRow("journal unreadable")
        << "503"
        << "The Brain PC cannot read its journal (503); trying again";
    QTest::newRow("cursor vacuumed away") << "vacuum"
                                          << "";
}

// Whatever the polls meet, the lines end as the journal's, each once, in order.
void TestLogViewer::following() {
    QFETCH(QString, fault);
    QFETCH(QString, status);

    Brain brain;
    brain.journal.add(120);
    const QPointer<LogSession> session = brain.open();
    QStringList statuses;
    connect(session, &LogSession::statusChanged, this, [&] { statuses.append(session->status()); });
    QTRY_COMPARE(session->lines()->totalCount(), 100); // the last 100 at opening
    QCOMPARE(session->status(), u"Following new lines"_s);

    if (fault == u"vacuum") {
        brain.journal.validFrom = brain.journal.lines.size() + 1;
    } else if (!fault.isEmpty()) {
        brain.journal.fault = fault == u"hang"      ? Reply::hanging()
                              : fault == u"close"   ? Reply::closing()
                              : fault == u"garbage" ? Reply::json("{\"logs\":[{}]")
                                                    : Reply::withStatus(fault.toInt());
        QTRY_VERIFY(brain.journal.faulted >= 2); // two polls in a row fail
    }
    brain.journal.add(5);
    brain.journal.fault.reset();
    const int readsBefore = brain.journal.lastLineReads;

    QStringList expected;
    for (int i = 21; i <= 125; ++i)
        expected.append(u"line %1"_s.arg(i));
    QTRY_COMPARE(messagesOf(*session->lines()), expected);
    // Some more polls bring nothing twice.
    const int polls = brain.journal.polls;
    QTRY_VERIFY(brain.journal.polls >= polls + 3);
    QCOMPARE(messagesOf(*session->lines()), expected);
    QCOMPARE(brain.journal.lastLineReads - readsBefore, fault == u"vacuum" ? 1 : 0);
    if (!status.isEmpty())
        QVERIFY2(statuses.contains(status), qPrintable(statuses.join(u" | "_s)));
    QCOMPARE(session->status(), u"Following new lines"_s);
    session->close();
}

// A unit with no lines yet answers an empty cursor: what comes later is asked for from the
// journal's start, so its first lines are not lost.
void TestLogViewer::anEmptyJournalIsFollowedFromItsStart() {
    Brain brain;
    const QPointer<LogSession> session = brain.open();
    QTRY_COMPARE(session->status(), u"Following new lines"_s);
    QCOMPARE(session->lines()->countText(), u"0 lines"_s);
    QTRY_VERIFY(brain.journal.polls >= 1);
    brain.journal.add(3);
    QTRY_COMPARE(messagesOf(*session->lines()), (QStringList{"line 1", "line 2", "line 3"}));
    const auto requests = brain.server.requests();
    QVERIFY(std::any_of(requests.cbegin(), requests.cend(), [](const Request& r) {
        return r.target == "/services/nginx/logs?after=";
    }));
    session->close();
}

void TestLogViewer::aUnitNotOpenedStopsFollowing() {
    Brain brain;
    brain.server.on("GET", "/services/nginx/logs", Reply::withStatus(403));
    const QPointer<LogSession> session = brain.open();
    QTRY_COMPARE(session->status(), u"The Brain PC does not open this log (403)"_s);
    QTest::qWait(3 * int(followTimings().logsPoll.count())); // a fixed wait is the assertion
    QCOMPARE(brain.server.count("GET", "/services/nginx/logs"), 1);
    session->close();
}

void TestLogViewer::theSimulatorAnswersAsKavrelBrain_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail"); // for a refusal; for a 200 the least number of lines

    QTest::newRow("the last lines") << "nginx"
                                    << "lines=3" << 200 << "3";
    QTest::newRow("100 by default") << "nginx"
                                    << "" << 200 << "100";
    QTest::newRow("an empty cursor: from the start") << "nginx"
                                                     << "after=" << 200 << "101";
    QTest::newRow("lines out of range")
        << "nginx"
        << "lines=1001" << 400 << "lines must be a whole number from 1 to 1000";
    QTest::newRow("lines and after")
        << "nginx"
        << "lines=3&after=" << 400 << "ask for lines or for what came after a cursor, not both";
    QTest::newRow("a cursor not its own")
        << "nginx"
        << "after=s%3D1%3Bi%3D2" << 400 << "cursor not valid: ask for the last lines again";
    QTest::newRow("a unit not opened")
        << "cron"
        << "lines=3" << 403 << "service cron is not open in the config";
}

// The dashboard is tested against a fake of kavrel-brain's route above and against the
// simulator below: the simulator must say what kavrel-brain says.
void TestLogViewer::theSimulatorAnswersAsKavrelBrain() {
    QFETCH(QString, unit);
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QString, detail);

    sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
    options.quiet = true;
    sim::BrainSim brain(options);
    sim::addAllRoutes(brain);
    // Read on a socket of its own: the dashboard's client keeps no body of a refusal. The
    // simulator answers on this thread, so the waits turn the event loop.
    QTcpSocket socket;
    QByteArray answer;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, brain.apiPort());
    QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
    socket.write("GET /services/" + unit.toUtf8() + "/logs" + (query.isEmpty() ? "" : "?") +
                 query.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 5000);
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, answer.constData());
    QCOMPARE(answer.left(answer.indexOf("\r\n")).split(' ').value(1).toInt(), status);
    const QByteArray body = answer.mid(headEnd + 4);
    if (status != 200) {
        QCOMPARE(QString::fromStdString(json::parse(body.toStdString())["detail"]), detail);
        return;
    }
    const auto page = readJournalPage(body);
    QVERIFY(page);
    QVERIFY(page->entries.size() >= detail.toInt());
    QVERIFY(!page->cursor.isEmpty());
    // Local time with its offset and milliseconds, as kavrel-brain writes it.
    static const QRegularExpression form(
        uR"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"_s);
    for (const JournalEntry& entry : page->entries)
        QVERIFY2(form.match(entry.time).hasMatch() &&
                     QDateTime::fromString(entry.time, Qt::ISODateWithMs).isValid(),
                 qPrintable(entry.time));
}

// The session asks with the dashboard's token: the simulator, like kavrel-brain, refuses
// every request without it but /health.
void TestLogViewer::followsTheSimulatorsJournalWithTheToken() {
    const QByteArray token(64, 'c');
    QTemporaryDir dir;
    const QString tokenFile = dir.filePath(u"brain-token"_s);
    QCOMPARE(writePrivateFile(tokenFile, token), QString());
    sim::BrainSim::Options options = sim::BrainSim::Options::systemPorts();
    options.quiet = true;
    options.token = token;
    sim::BrainSim brain(options);
    sim::addAllRoutes(brain);
    BuiltInSettings settings = loopbackSettings(u"http://127.0.0.1:%1"_s.arg(brain.apiPort()));
    settings.brainTokenFile = tokenFile;
    AdminDashboardState state(settings, followTimings());
    state.connectToBrainPC();
    QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 5000);

    QSignalSpy dialogs(&state, &AdminDashboardState::serviceLogsRequested);
    state.showServiceLogs(u"nginx"_s);
    const QPointer<LogSession> session = dialogs.value(0).value(1).value<LogSession*>();
    QVERIFY(session && session->live());
    // The last 100 lines, and those the simulator wrote since, should a poll have come first.
    QTRY_VERIFY_WITH_TIMEOUT(session->lines()->totalCount() >= 100, 5000);
    QCOMPARE(session->status(), u"Following new lines"_s);
    const QString first =
        session->lines()->data(session->lines()->index(0), LogLines::TextRole).toString();
    QVERIFY2(
        QRegularExpression(uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \S)"_s).match(first).hasMatch(),
        qPrintable(first));
    // A restart writes to the unit's journal; the polls bring it.
    state.controlService(u"nginx"_s, RowAction::Restart);
    QTRY_VERIFY_WITH_TIMEOUT(session->lines()->shownText().contains(u"Started nginx.service - "_s),
                             5000);
    QCOMPARE(session->lines()->shownText().count(u"Stopping nginx.service - "_s), 1);
    session->close();
}

void TestLogViewer::pollsStopWhenClosed() {
    Brain brain;
    brain.journal.add(3);
    const QPointer<LogSession> session = brain.open();
    QTRY_VERIFY(brain.journal.polls >= 2);
    session->close();
    QTRY_VERIFY(!session);
    QVERIFY(!requestsInFlight(brain.state)); // the poll in flight went with it
    const int requests = brain.server.count("GET", "/services/nginx/logs");
    QTest::qWait(3 * int(followTimings().logsPoll.count())); // a fixed wait is the assertion
    QCOMPARE(brain.server.count("GET", "/services/nginx/logs"), requests);
}

namespace {
// The dashboard page on a display, connected to a Brain that serves nginx's journal.
struct Page : Brain {
    Page() : view(state) {
        view.window()->show();
        // Active, as a window being used is: shortcuts (Ctrl+F) go to the active window.
        view.window()->requestActivate();
        if (!QTest::qWaitForWindowActive(view.window()))
            qWarning("window not active");
    }
    QObject* openDialog() {
        state.showServiceLogs(u"nginx"_s);
        QObject* dialog = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    dialog = view.dialog(u"serviceLogsDialog"_s);
                    return dialog && dialog->property("opened").toBool();
                },
                3000))
            return nullptr;
        return dialog;
    }
    LogSession* sessionOf(QObject* dialog) {
        return dialog->property("session").value<LogSession*>();
    }
    ViewHarness view;
};

bool atBottom(QQuickItem* list) {
    return list->property("atYEnd").toBool();
}

// Turns the mouse wheel over the list by `notches` (up: positive), as a reader does.
void wheel(QQuickItem* list, int notches) {
    const QPointF at = list->mapToScene({list->width() / 2, list->height() / 2});
    QWheelEvent event(at, list->window()->mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A wheel reads its speed from the events' times: each turn a second after the last.
    static quint64 time = 0;
    event.setTimestamp(time += 1000);
    QGuiApplication::sendEvent(list->window(), &event);
}
} // namespace

void TestLogViewer::dialogFollowsAndPausesWhileScrolledUp() {
    Page page;
    page.journal.add(300);
    const QPointer<QObject> dialog = page.openDialog();
    QVERIFY(dialog);
    QCOMPARE(textOf(page.view.find(u"logsDialogTitle"_s)), u"Service Logs: nginx"_s);
    LogSession* session = page.sessionOf(dialog);
    QQuickItem* list = page.view.find(u"logLines"_s);
    QTRY_COMPARE(list->property("count").toInt(), 100);
    QTRY_VERIFY(atBottom(list)); // the newest line in view
    QCOMPARE(textOf(page.view.find(u"logStatus"_s)), u"Following new lines"_s);
    // Error and worse red, the rest in the log colour, each line named with its level.
    QQuickItem* last = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, 99));
    QVERIFY(last);
    QCOMPARE(textOf(last), asShown(u"line 300"_s));
    QCOMPARE(last->property("color").value<QColor>(), QColor("#69F0AE"));
    QQuickItem* error = nullptr; // line 298 is the journal's 297th, priority 3
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, error),
                              Q_ARG(int, 97));
    QVERIFY(error);
    QCOMPARE(error->property("color").value<QColor>(), QColor("#FF8A80"));

    // New lines keep the view at the bottom.
    page.journal.add(20);
    QTRY_COMPARE(list->property("count").toInt(), 120);
    QTRY_VERIFY(atBottom(list));

    // Scrolled up: paused, said so, and no poll goes out.
    wheel(list, 5);
    QTRY_VERIFY(session->paused());
    QVERIFY(!atBottom(list));
    QTRY_COMPARE(textOf(page.view.find(u"logStatus"_s)),
                 u"Paused while scrolled up: scroll to the bottom to follow"_s);
    QTRY_VERIFY(!requestsInFlight(page.state));
    const int polls = page.journal.polls;
    page.journal.add(5);
    QTest::qWait(4 * int(followTimings().logsPoll.count())); // a fixed wait is the assertion
    QCOMPARE(page.journal.polls, polls);
    QCOMPARE(list->property("count").toInt(), 120);

    // Back at the bottom (End on the list): following again, the lines that came meanwhile
    // at once.
    list->forceActiveFocus();
    QTest::keyClick(page.view.window(), Qt::Key_End);
    QTRY_VERIFY(!session->paused());
    QTRY_COMPARE(list->property("count").toInt(), 125);
    QTRY_VERIFY(atBottom(list));
    QCOMPARE(textOf(page.view.find(u"logStatus"_s)), u"Following new lines"_s);

    // Page Up pauses too; the wheel back down to the bottom follows again.
    QTest::keyClick(page.view.window(), Qt::Key_PageUp);
    QTRY_VERIFY(session->paused());
    wheel(list, -50);
    QTRY_VERIFY(!session->paused());
    QTRY_VERIFY(atBottom(list));

    // Filtering resets the rows; the view stays at the bottom, following.
    page.view.find(u"logFilter"_s)->setProperty("text", u"line 2"_s); // lines 201 to 299
    QTRY_COMPARE(textOf(page.view.find(u"logCount"_s)), u"99 of 125 lines"_s);
    QTRY_VERIFY(atBottom(list));
    QVERIFY(list->property("contentHeight").toReal() > list->height());
    QVERIFY(!session->paused());

    // Escape closes the dialog; its session and polls go with it.
    const QPointer<LogSession> gone = session;
    QTest::keyClick(page.view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog);
    QTRY_VERIFY(!gone);
}

void TestLogViewer::filterCountAndCopyFromTheKeyboard() {
    Page page;
    page.journal.add(14); // lines 4 and 11 are errors
    const QPointer<QObject> dialog = page.openDialog();
    QVERIFY(dialog);
    QQuickItem* list = page.view.find(u"logLines"_s);
    QTRY_COMPARE(list->property("count").toInt(), 14);
    QCOMPARE(textOf(page.view.find(u"logCount"_s)), u"14 lines"_s);

    // Ctrl+F puts the focus on the filter; typing filters at once.
    if (!page.view.window()->isActive())
        QSKIP("a shortcut reaches only the active window (Wine on a display without a window "
              "manager may activate none)");
    QQuickItem* filter = page.view.find(u"logFilter"_s);
    QCOMPARE(filter->property("placeholderText").toString(), u"Filter"_s);
    QTest::keyClick(page.view.window(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(filter->hasActiveFocus());
    for (const char c : "LINE 1"_ba)
        QTest::keyClick(page.view.window(), c);
    QTRY_COMPARE(list->property("count").toInt(), 6); // 1, 10 to 14
    QCOMPARE(textOf(page.view.find(u"logCount"_s)), u"6 of 14 lines"_s);

    // Tab reaches "Copy all"; Space copies what the filter shows.
    QQuickItem* copy = page.view.find(u"logCopyButton"_s);
    QCOMPARE(textOf(copy), u"Copy all"_s);
    QTest::keyClick(page.view.window(), Qt::Key_Tab);
    QTRY_VERIFY(copy->hasActiveFocus());
    QTest::keyClick(page.view.window(), Qt::Key_Space);
    QStringList copied;
    for (int i : {1, 10, 11, 12, 13, 14})
        copied.append(asShown(u"line %1"_s.arg(i)));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), copied.join(u'\n'));

    // Escape closes the dialog from the filter too.
    filter->forceActiveFocus();
    QTest::keyClick(page.view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestLogViewer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_log_viewer.moc"
