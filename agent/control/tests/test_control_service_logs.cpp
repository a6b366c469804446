// The services' journal: journal files this test makes with systemd-journal-remote (from the
// journal export format), read through the control routes as the server would call them.

#include "control/control_routes.h"
#include "journal_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <ctime>
#include <thread>
#include <vector>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace kavrel::brain::journal_files;

namespace {

// The control log's lines while `run` runs.
QStringList* logSink = nullptr;
// Runs `run` with a message handler that keeps the control log's lines and drops other messages,
// then puts the previous handler back. The handler must be a plain function pointer and can
// capture nothing, so it reaches the list through logSink. Calls must not be nested, as the inner
// one would leave logSink null for the rest of the outer.
QStringList logged(const std::function<void()>& run) {
    QStringList lines;
    logSink = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (logSink && context.category == controlLog().categoryName())
                logSink->append(text);
        });
    run();
    qInstallMessageHandler(previous);
    logSink = nullptr;
    return lines;
}

// A response with its JSON parsed. A body that is no JSON object parses to an empty one, which
// gives no messages and an empty cursor, so tests check the status or the content and not the
// parsing.
struct Answer {
    int status = 0;
    QJsonObject body;
    QStringList messages() const {
        QStringList out;
        for (const QJsonValue& entry : body.value(u"logs").toArray())
            out.append(entry[u"message"].toString());
        return out;
    }
    QString cursor() const { return body.value(u"cursor").toString(); }
};

// A cursor contains "=" signs, beginning with "s=", so it is percent-encoded to pass as a single
// query value.
QString after(const QString& cursor) {
    return u"after="_s + QString::fromLatin1(QUrl::toPercentEncoding(cursor));
}

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestControlServiceLogs : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Entry> m_main; // the journal most cases read, in the order it was written

    QString journalDir(const QString& name) {
        QDir(m_dir.path()).mkpath(name);
        return m_dir.filePath(name);
    }

    // Calls the routes without a server. If they do not take the path, the status is -1, which no
    // HTTP answer has, so a status check fails instead of the test crashing. The client address is
    // the one the log line checks expect.
    static Answer get(ControlRoutes& routes, const QString& service, const QString& query) {
        const AgentRequest request{"GET", u"/services/%1/logs"_s.arg(service), QUrlQuery(query),
                                   QHostAddress(u"192.168.1.20"_s)};
        const AgentResponse response = routes.handle(request).value_or(AgentResponse{-1, {}, {}});
        return {response.status, QJsonDocument::fromJson(response.body).object()};
    }

    // Reading has all the time a loaded machine needs, unless a case is about the bound.
    static std::unique_ptr<ControlRoutes> routes(const QString& journalDirectory,
                                                 ServiceLogLimits limits = {60s}) {
        ControlConfig config;
        // One name without the .service suffix, one with it, and one unit that never writes.
        // Requests must use the names as they stand here.
        config.services = {u"nginx"_s, u"ollama.service"_s, u"quiet"_s};
        ControlLimits controlLimits;
        controlLimits.logs = limits;
        // No bus: the logs need none, and the tests reach no systemd.
        return std::make_unique<ControlRoutes>(config, QDBusConnection(u"kavrel-test-closed"_s),
                                               controlLimits, journalDirectory);
    }

    // The messages the journal holds for `unit`, as journalctl -u sees it.
    QStringList messagesOf(const QList<Entry>& entries, const QByteArray& unit) const {
        QStringList out;
        for (const Entry& e : entries)
            if (e.unit == unit || (e.aboutUnit == unit && e.fields.contains("_PID=1")))
                out.append(QString::fromUtf8(e.message));
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("TZ", "UTC0");
        tzset();
        // Three units' lines interleaved, and systemd's own about nginx.
        for (int i = 0; i < 1200; ++i) {
            m_main.append({"nginx.service",
                           "nginx line " + QByteArray::number(i),
                           i % 10 == 9 ? QByteArray() : QByteArray::number(i % 8),
                           {},
                           0});
            if (i % 4 == 0)
                m_main.append(
                    {"ollama.service", "ollama line " + QByteArray::number(i), "6", {}, 0});
            if (i % 500 == 0)
                m_main.append(
                    {"init.scope", "Started nginx.service.", "6", "nginx.service", 0, {"_PID=1"}});
        }
        QVERIFY(writeJournal(journalDir(u"main"_s) + u"/system.journal"_s, m_main));
    }

    void lastLines_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("count");
        QTest::newRow("one") << u"nginx"_s << u"lines=1"_s << "nginx.service"_ba << 1;
        QTest::newRow("100 by default") << u"nginx"_s << QString() << "nginx.service"_ba << 100;
        QTest::newRow("1000") << u"nginx"_s << u"lines=1000"_s << "nginx.service"_ba << 1000;
        QTest::newRow("more than there are")
            << u"ollama.service"_s << u"lines=1000"_s << "ollama.service"_ba << 300;
        QTest::newRow("a unit with no lines yet")
            << u"quiet"_s << u"lines=5"_s << "quiet.service"_ba << 0;
    }
    void lastLines() {
        QFETCH(QString, service);
        QFETCH(QString, query);
        QFETCH(QByteArray, unit);
        QFETCH(int, count);
        const auto control = routes(m_dir.filePath(u"main"_s));
        const Answer answer = get(*control, service, query);
        QCOMPARE(answer.status, 200);
        const QStringList all = messagesOf(m_main, unit);
        // Oldest first; systemd's lines about the unit in their place, no other unit's.
        QCOMPARE(answer.messages(), all.mid(all.size() - count));
        for (const QJsonValue& entry : answer.body.value(u"logs").toArray()) {
            const QString message = entry[u"message"].toString();
            const auto source = std::find_if(m_main.begin(), m_main.end(), [&](const Entry& e) {
                return QString::fromUtf8(e.message) == message;
            });
            QCOMPARE(entry[u"priority"].toInt(-1),
                     source->priority.isEmpty() ? 6 : source->priority.toInt());
        }
        // Empty where there is nothing: asking after it then gives the unit's first lines.
        QCOMPARE(answer.cursor().isEmpty(), count == 0);
    }

    // The local time with its offset and milliseconds.
    void time_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("time");
        QTest::newRow("UTC") << "UTC0"_ba << u"2023-11-14T22:13:20.042+00:00"_s;
        // POSIX zone strings count westwards, so -5:30 means ahead of UTC: 22:13:20 plus 5:30 is
        // 03:43:20 on the next day.
        QTest::newRow("ahead by a half hour")
            << "<+0530>-5:30"_ba << u"2023-11-15T03:43:20.042+05:30"_s;
        QTest::newRow("behind") << "<-03>3"_ba << u"2023-11-14T19:13:20.042-03:00"_s;
    }
    void time() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, time);
        const QString directory = journalDir(u"time-"_s + QTest::currentDataTag());
        // The time is given outright: left at 0, it would depend on how many entries earlier cases
        // had written.
        QVERIFY(writeJournal(directory + u"/system.journal"_s,
                             {{"nginx.service", "hello", "6", {}, firstUsec}}));
        qputenv("TZ", zone);
        tzset();
        const Answer answer = get(*routes(directory), u"nginx"_s, u"lines=1"_s);
        // Put back before the comparison, because a failing QCOMPARE returns at once and would
        // leave the row's zone to the tests that follow.
        qputenv("TZ", "UTC0");
        tzset();
        QCOMPARE(answer.body.value(u"logs")[0][u"time"].toString(), time);
    }

    // Each message as one line of text, whatever bytes the journal holds.
    void messages_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("priority");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("level");
        QTest::newRow("plain") << "hello"_ba
                               << "3"_ba << u"hello"_s << 3;
        QTest::newRow("no priority: info") << "hello"_ba << QByteArray() << u"hello"_s << 6;
        // Priorities run from 0 to 7; a number outside that range is treated like none at all.
        QTest::newRow("stray priority: info") << "hello"_ba
                                              << "12"_ba << u"hello"_s << 6;
        QTest::newRow("no message") << QByteArray() << "6"_ba << QString() << 6;
        // The escape character and the line break are replaced by visible symbols, so a message
        // can neither steer a terminal nor spread over two lines.
        QTest::newRow("escape sequences and a line break") << "\x1b[31mred\x1b[0m\nnext"_ba
                                                           << "6"_ba << u"␛[31mred␛[0m␊next"_s << 6;
        // The length 6 is given because the text contains a NUL, at which a plain string literal
        // would end.
        QTest::newRow("tab kept, NUL and DEL shown")
            << QByteArray("a\tb\0c\x7f", 6) << "6"_ba << u"a\tb␀c␡"_s << 6;
        // Each of the two invalid bytes becomes a replacement character of its own, and the text
        // around them stays.
        QTest::newRow("invalid UTF-8") << "ok\xff\xfe end"_ba
                                       << "6"_ba << u"ok\uFFFD\uFFFD end"_s << 6;
        // The bytes C2 85 are valid UTF-8 for the control character U+0085, so decoding alone lets
        // it through; it has to be replaced afterwards.
        QTest::newRow("C1 control") << "a\xc2\x85z"_ba
                                    << "6"_ba << u"a\uFFFDz"_s << 6;
        QTest::newRow("quotes, backslash, emoji") << "say \"hi\" \\o/ 🙂"_ba
                                                  << "6"_ba << u"say \"hi\" \\o/ 🙂"_s << 6;
        // 8192 bytes is still allowed: the text comes back whole, without the cut mark.
        QTest::newRow("exactly 8 KiB")
            << QByteArray(8192, 'y') << "6"_ba << QString(8192, u'y') << 6;
        // The mark counts towards the limit. "…" takes 3 bytes and "[cut]" 5, which leaves 8192 -
        // 8 = 8184 bytes for the text.
        QTest::newRow("long") << QByteArray(20000, 'x') << "6"_ba
                              << QString(8184, u'x') + u"…[cut]"_s << 6;
        // The euro sign takes 3 bytes, so 8184 / 3 = 2728 of them fit. The limit is in bytes, not
        // characters.
        QTest::newRow("long, cut between characters")
            << "€"_ba.repeated(10000) << "6"_ba << u"€"_s.repeated(2728) + u"…[cut]"_s << 6;
        // 5000 raw bytes are below the limit, but each is shown as a 3-byte symbol, 15000 bytes in
        // all. The limit therefore applies to the text after replacement.
        QTest::newRow("short, but long once shown")
            << QByteArray(5000, '\x1b') << "6"_ba << u"␛"_s.repeated(2728) + u"…[cut]"_s << 6;
    }
    void messages() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, priority);
        QFETCH(QString, shown);
        QFETCH(int, level);
        // A directory per row keeps its journal to this one entry, since writeJournal appends to a
        // file that exists.
        const QString directory = journalDir(u"message-"_s + QTest::currentDataTag());
        QVERIFY(writeJournal(directory + u"/system.journal"_s,
                             {{"nginx.service", raw, priority, {}, 0}}));
        const Answer answer = get(*routes(directory), u"nginx"_s, u"lines=1"_s);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.messages(), QStringList{shown});
        QCOMPARE(answer.body.value(u"logs")[0][u"priority"].toInt(-1), level);
        // Checks the row's own expectation against the limit; the answer was just found equal to
        // it.
        QVERIFY(shown.toUtf8().size() <= 8192);
    }

    void refused_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("lines 0") << u"nginx"_s << u"lines=0"_s << 400 << u"lines must"_s;
        QTest::newRow("lines 1001") << u"nginx"_s << u"lines=1001"_s << 400 << u"lines must"_s;
        QTest::newRow("lines abc") << u"nginx"_s << u"lines=abc"_s << 400 << u"lines must"_s;
        QTest::newRow("lines empty") << u"nginx"_s << u"lines="_s << 400 << u"lines must"_s;
        QTest::newRow("lines and after")
            << u"nginx"_s << u"lines=5&after="_s << 400 << u"not both"_s;
        QTest::newRow("cursor not one")
            << u"nginx"_s << u"after=nonsense"_s << 400 << u"cursor not valid"_s;
        // A cursor whose entry is no longer there, as after the files were vacuumed.
        QTest::newRow("cursor of an entry that is gone")
            << u"nginx"_s << u"{gone}"_s << 400 << u"cursor not valid"_s;
        QTest::newRow("a unit not opened")
            << u"postgresql"_s << u"lines=5"_s << 403 << u"not open"_s;
        QTest::newRow("only the name as configured")
            << u"nginx.service"_s << QString() << 403 << u"not open"_s;
    }
    void refused() {
        QFETCH(QString, service);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const auto control = routes(m_dir.filePath(u"main"_s));
        if (query == u"{gone}") {
            QString cursor = get(*control, u"nginx"_s, u"lines=2"_s).cursor();
            cursor.replace(QRegularExpression(u"^s=[0-9a-f]+"_s), u"s="_s + QString(32, u'0'));
            query = after(cursor);
        }
        Answer answer;
        const QStringList lines = logged([&] { answer = get(*control, service, query); });
        QCOMPARE(answer.status, status);
        QVERIFY2(answer.body.value(u"detail").toString().contains(detail),
                 qPrintable(answer.body.value(u"detail").toString()));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines[0].startsWith(
                u"client=192.168.1.20 action=service logs target=%1 result=%2 ("_s.arg(service).arg(
                    status)),
            qPrintable(lines[0]));
    }

    void journalNotReadable_data() {
        QTest::addColumn<QString>("directory");
        QTest::newRow("no such directory") << u"absent"_s;
        QTest::newRow("no journal file in it") << u"empty"_s;
    }
    void journalNotReadable() {
        QFETCH(QString, directory);
        if (directory == u"empty")
            journalDir(directory);
        const auto control = routes(m_dir.filePath(directory));
        Answer answer;
        const QStringList lines = logged([&] { answer = get(*control, u"nginx"_s, u"lines=5"_s); });
        QCOMPARE(answer.status, 503);
        QVERIFY(answer.body.value(u"detail").toString().contains(u"systemd-journal group"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(u"result=503"));
    }

    // Following a journal poll by poll: every line once, in order, also when a poll finds
    // nothing new. Only the first read is logged: the polls would fill the journal.
    void following() {
        const QString file = journalDir(u"following"_s) + u"/system.journal"_s;
        QList<Entry> entries;
        // Two entries in three are nginx's, 1200 in all: more than the 1000 one answer can hold,
        // so a second poll is needed to reach the end.
        for (int i = 0; i < 1800; ++i)
            entries.append({i % 3 ? "nginx.service" : "ollama.service",
                            "line " + QByteArray::number(i),
                            "6",
                            {},
                            0});
        QVERIFY(writeJournal(file, entries));
        const auto control = routes(QFileInfo(file).path());

        QStringList seen;
        Answer answer;
        // An empty `after` reads from the unit's first entry on, unlike `lines`, which counts back
        // from the end.
        QCOMPARE(logged([&] { answer = get(*control, u"nginx"_s, u"after="_s); }).size(), 0);
        QCOMPARE(answer.messages().size(), 1000); // the most one answer holds
        seen += answer.messages();
        // The first poll brings the remaining 200 lines, the second none.
        for (int poll = 0; poll < 2; ++poll) {
            // Kept as a copy, because the call below overwrites `answer` while the old cursor is
            // still needed for comparison.
            const QString cursor = answer.cursor();
            QCOMPARE(logged([&] { answer = get(*control, u"nginx"_s, after(cursor)); }).size(), 0);
            QCOMPARE(answer.status, 200);
            seen += answer.messages();
            if (poll == 1) { // nothing new: the same cursor, to ask with again
                QCOMPARE(answer.messages(), QStringList());
                QCOMPARE(answer.cursor(), cursor);
            }
        }
        QCOMPARE(seen, messagesOf(entries, "nginx.service"));

        // Appended to the file the routes have already read to its end. The other unit's entry in
        // the middle must be skipped without stopping the read.
        const QList<Entry> more{{"nginx.service", "new 1", "6", {}, 0},
                                {"ollama.service", "other", "6", {}, 0},
                                {"nginx.service", "new 2", "6", {}, 0}};
        QVERIFY(writeJournal(file, more));
        answer = get(*control, u"nginx"_s, after(answer.cursor()));
        QCOMPARE(answer.messages(), (QStringList{u"new 1"_s, u"new 2"_s}));

        // A request with `lines` is logged, even on routes whose polls with `after` were not.
        QCOMPARE(logged([&] { get(*control, u"nginx"_s, u"lines=1"_s); }).size(), 1);
    }

    // The files are rotated between two polls: the archived one is still read.
    void acrossRotation() {
        const QString directory = journalDir(u"rotation"_s);
        const auto lines = [](int from, int to) {
            QList<Entry> out;
            for (int i = from; i < to; ++i)
                out.append({"nginx.service", "line " + QByteArray::number(i), "6", {}, 0});
            return out;
        };
        QVERIFY(writeJournal(directory + u"/system.journal"_s, lines(0, 50)));
        const auto control = routes(directory);
        Answer answer = get(*control, u"nginx"_s, u"lines=20"_s);
        QCOMPARE(answer.messages().constLast(), u"line 49"_s);

        // These ten are written after the cursor but before the rotation, so the next poll has to
        // find its start in the archived file and go on into the new one.
        QVERIFY(writeJournal(directory + u"/system.journal"_s, lines(50, 60)));
        // The name follows the pattern journald gives to archived files: the base name, "@", then
        // an id, a sequence number and a time.
        QVERIFY(QFile::rename(directory + u"/system.journal"_s,
                              directory + u"/system@"_s + QString(32, u'a') +
                                  u"-0000000000000001-0005f3b4b1d0d5e2.journal"_s));
        QVERIFY(writeJournal(directory + u"/system.journal"_s, lines(60, 100)));
        answer = get(*control, u"nginx"_s, after(answer.cursor()));
        QStringList expected;
        // 50 to 59 come from the archived file and 60 to 99 from the new one, with no gap or
        // repeat where they meet.
        for (int i = 50; i < 100; ++i)
            expected.append(u"line %1"_s.arg(i));
        QCOMPARE(answer.messages(), expected);
    }

    // An answer stops before 1 MiB; its cursor carries the next poll on from there.
    void boundedAnswer() {
        const QString directory = journalDir(u"bounded"_s);
        QList<Entry> entries;
        // The text stays below the 8 KiB message limit, so it is not cut. At 10500 bytes escaped,
        // fewer than 100 entries fit into 1048576 bytes, so 300 need at least four answers.
        for (int i = 0; i < 300; ++i) // 7 KiB each, 10.5 KiB once its quotes are escaped
            entries.append(
                {"nginx.service", QByteArray::number(i) + "\"a"_ba.repeated(3500), "6", {}, 0});
        QVERIFY(writeJournal(directory + u"/system.journal"_s, entries));
        const auto control = routes(directory);
        QStringList seen;
        // Asks for the whole journal. The answer must start with the oldest entry and drop the
        // newest ones, or the cursor could not lead on to the rest.
        QString query = u"lines=300"_s;
        // Ten polls are more than enough; the limit ends the loop should the cursor stop moving
        // forward.
        for (int poll = 0; poll < 10 && seen.size() < 300; ++poll) {
            // Built by hand instead of through get, because the size of the raw body is needed.
            const AgentRequest request{"GET", u"/services/nginx/logs"_s, QUrlQuery(query), {}};
            const AgentResponse response = control->handle(request).value();
            QVERIFY2(response.body.size() <= 1024 * 1024, QByteArray::number(response.body.size()));
            const Answer answer{response.status, QJsonDocument::fromJson(response.body).object()};
            QVERIFY(!answer.messages().isEmpty());
            // Shows that the size bound really cut the answer; otherwise the test would pass
            // without trying it.
            QVERIFY(answer.messages().size() < 300);
            seen += answer.messages();
            query = after(answer.cursor());
        }
        QCOMPARE(seen, messagesOf(entries, "nginx.service"));
    }

    // What /health says this Brain offers: the logs exist only where a service is open.
    void features_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("containers");
        QTest::addColumn<QStringList>("features");
        QTest::newRow("nothing open") << QStringList() << false << QStringList();
        QTest::newRow("containers only") << QStringList() << true << QStringList();
        QTest::newRow("a service")
            << QStringList{u"nginx"_s} << false << QStringList{u"service-logs"_s};
    }
    void features() {
        QFETCH(QStringList, services);
        QFETCH(bool, containers);
        QFETCH(QStringList, features);
        ControlConfig config;
        config.services = services;
        config.allContainers = containers;
        QCOMPARE(controlFeatures(config), features);
    }

    // Whose lines are a service's: as journalctl -u shows them. The fields journald sets
    // itself (_PID, _UID) say who wrote an entry; UNIT= and the like any process may write.
    void whoseLines_data() {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<bool>("shown");
        QTest::newRow("its own process")
            << Entry{"nginx.service", "own", "6", {}, 0, {"_PID=50", "_UID=33"}} << true;
        QTest::newRow("PID 1 about it")
            << Entry{"init.scope",        "Stopped nginx.service.", "6", "nginx.service", 0,
                     {"_PID=1", "_UID=0"}}
            << true;
        QTest::newRow("another process naming it in UNIT=")
            << Entry{"evil.service", "forged", "0", "nginx.service", 0, {"_PID=77", "_UID=1000"}}
            << false;
        QTest::newRow("root, not PID 1, naming it in UNIT=")
            << Entry{"cron.service", "forged", "0", "nginx.service", 0, {"_PID=78", "_UID=0"}}
            << false;
        QTest::newRow("a root daemon with it as its object")
            << Entry{"polkit.service",
                     "about",
                     "5",
                     {},
                     0,
                     {"_PID=88", "_UID=0", "OBJECT_SYSTEMD_UNIT=nginx.service"}}
            << true;
        QTest::newRow("a user's process naming it as its object")
            << Entry{"evil.service",
                     "forged",
                     "0",
                     {},
                     0,
                     {"_PID=77", "_UID=1000", "OBJECT_SYSTEMD_UNIT=nginx.service"}}
            << false;
        QTest::newRow("its core dump") << Entry{"systemd-coredump@1.service",
                                                "dumped core",
                                                "2",
                                                {},
                                                0,
                                                {"_PID=99", "_UID=0", "COREDUMP_UNIT=nginx.service",
                                                 "MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"}}
                                       << true;
        QTest::newRow("a core dump a user's process claims for it")
            << Entry{"evil.service",
                     "forged",
                     "0",
                     {},
                     0,
                     {"_PID=77", "_UID=1000", "COREDUMP_UNIT=nginx.service",
                      "MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1"}}
            << false;
    }
    void whoseLines() {
        QFETCH(Entry, entry);
        QFETCH(bool, shown);
        const QString directory =
            journalDir(u"whose-"_s + QString::fromLatin1(QTest::currentDataTag()));
        const Entry own{"nginx.service", "before", "6", {}, 0, {"_PID=50", "_UID=33"}};
        QVERIFY(writeJournal(directory + u"/system.journal"_s, {own, entry}));
        const auto control = routes(directory);
        const Answer answer = get(*control, u"nginx"_s, u"lines=10"_s);
        QCOMPARE(answer.status, 200);
        QStringList expected{u"before"_s};
        if (shown)
            expected << QString::fromUtf8(entry.message);
        QCOMPARE(answer.messages(), expected);
    }

    // A journal of many files read at the open-files limit, several reads at once: each
    // answer is whole, or 503 when the files cannot all be opened, never lines missing.
    void atOpenFilesLimit_data() {
        QTest::addColumn<int>("room");    // descriptors free beyond those open, per file
        QTest::addColumn<int>("readers"); // at once
        QTest::addColumn<bool>("whole");  // else 503
        QTest::newRow("room for every file once, four reads at once") << 100 << 4 << true;
        QTest::newRow("room for half the files") << 50 << 1 << false;
        QTest::newRow("no room") << 0 << 1 << false;
    }
    void atOpenFilesLimit() {
        QFETCH(int, room);
        QFETCH(int, readers);
        QFETCH(bool, whole);
        constexpr int files = 24;
        const QString directory = journalDir(u"many-files"_s);
        static QList<Entry> written;
        if (written.isEmpty()) {
            // The archived files, then the active one; each with lines of both units.
            for (int f = 0; f < files; ++f) {
                QList<Entry> entries;
                for (int i = 0; i < 10; ++i)
                    entries.append(
                        {i % 5 ? "nginx.service" : "ollama.service",
                         "file " + QByteArray::number(f) + " line " + QByteArray::number(i),
                         "6",
                         {},
                         0});
                const QString name =
                    f == files - 1 ? u"system.journal"_s
                                   : u"system@%1-0000000000000001-0005f3b4b1d0d5e2.journal"_s.arg(
                                         f, 32, 10, QChar(u'0'));
                QVERIFY(writeJournal(directory + u'/' + name, entries));
                // Only what was written takes room on the disk, not journald's 8 MiB.
                QVERIFY(QProcess::execute(u"fallocate"_s,
                                          {u"--dig-holes"_s, directory + u'/' + name}) == 0);
                written += entries;
            }
        }
        const QStringList all = messagesOf(written, "nginx.service");
        const auto control = routes(directory);

        rlimit limit{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
        const rlimit lowered{
            rlim_t(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size() +
                   files * room / 100 + 2),
            limit.rlim_max};
        QVector<Answer> answers(readers);
        {
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
            std::vector<std::thread> threads;
            for (int r = 0; r < readers; ++r)
                threads.emplace_back(
                    [&, r] { answers[r] = get(*control, u"nginx"_s, u"lines=1000"_s); });
            for (std::thread& thread : threads)
                thread.join();
            QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
        }
        for (const Answer& answer : std::as_const(answers)) {
            if (whole) {
                QCOMPARE(answer.status, 200);
                QCOMPARE(answer.messages(), all);
            } else {
                QCOMPARE(answer.status, 503);
                QVERIFY2(answer.body.value(u"detail").toString().contains(u"Too many open files"),
                         qPrintable(answer.body.value(u"detail").toString()));
            }
        }
    }

    // Past its read time an answer holds what it has read (at least one line) and its cursor.
    void readTimeBound() {
        const auto control = routes(m_dir.filePath(u"main"_s), {0ms});
        const QStringList all = messagesOf(m_main, "nginx.service");
        const Answer first = get(*control, u"nginx"_s, u"lines=1000"_s);
        QCOMPARE(first.messages(), QStringList{all[all.size() - 1000]});
        const Answer next = get(*control, u"nginx"_s, after(first.cursor()));
        QCOMPARE(next.messages(), QStringList{all[all.size() - 999]});
    }
};

QTEST_GUILESS_MAIN(TestControlServiceLogs)
#include "test_control_service_logs.moc"
