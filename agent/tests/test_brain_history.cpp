// The stored history: retention, a restart, a writer killed mid-stream; and the insights
// computed from it.
#include "brain_service.h"
#include "fixture_server.h"
#include "fixture_tree.h"
#include "history_store.h"
#include "insights.h"
#include "read_routes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace kavrel::brain;
using namespace std::chrono_literals;

namespace {

Sample sampleAt(qint64 time, double cpu = 20, std::optional<double> temp = 50,
                const char* top = "idle") {
    Sample s;
    s.time = time;
    s.cpu = cpu;
    s.cpuTemp = temp;
    s.ram = 40;
    s.topProcess = QString::fromLatin1(top);
    return s;
}

// Fills a store's table quickly in one transaction, as weeks of earlier running would have.
void prefill(const QString& path, qint64 first, int count) {
    {
        // The connection and the query live in this inner block because removeDatabase needs every
        // object using the connection to be gone.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prefill"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        // Without a transaction each insert would be a commit of its own, and thousands of rows
        // would take far longer.
        db.transaction();
        QSqlQuery insert(db);
        // A cpu of 10 marks the rows written here; clockJumps relies on it to tell them from
        // appended ones.
        insert.prepare(QStringLiteral("INSERT INTO samples (time, cpu, ram) VALUES (?, 10, 30)"));
        for (int i = 0; i < count; ++i) {
            insert.addBindValue(first + i * 60);
            QVERIFY(insert.exec());
        }
        QVERIFY(db.commit());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prefill"));
}

// Run as a child: appends a sample every few milliseconds and says so after each commit.
int writeUntilKilled(const QString& path) {
    HistoryStore store({path});
    // open returns an error when it fails and nothing when it succeeds, so a true value here means
    // failure.
    if (store.open())
        return 2;
    // The loop has no end of its own; the parent's SIGKILL stops it. The exit codes 2 and 3 are
    // for a failed open and a failed append.
    for (qint64 t = 1'700'000'000;; t += 60) {
        if (!store.append(sampleAt(t)))
            return 3;
        // Printed after append has returned, so a line the parent reads stands for a committed
        // sample. Output to a pipe is buffered in blocks, and without the flush the lines would
        // arrive late or be lost with the process.
        std::printf("%lld\n", t);
        std::fflush(stdout);
    }
}

// Samples the real program at `port` has stored from `from` to `to` (seconds since the
// epoch), or -1 when it does not answer 200.
int storedBetween(quint16 port, qint64 from, qint64 to) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5);
    // A UTC time in this format ends in Z, which can go into the query as it is; an offset with a
    // plus sign would need escaping.
    const auto iso = [](qint64 secs) {
        return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate).toStdString();
    };
    const auto answer =
        client.Get("/metrics/hardware/history?from=" + iso(from) + "&to=" + iso(to));
    // Keeps no answer apart from an empty one: 0 means the range holds no samples, -1 that the
    // request failed.
    return answer && answer->status == 200 ? int(nlohmann::json::parse(answer->body).size()) : -1;
}

// A service on a port of its own, its history `database` in `dir`, a sample every second.
AgentConfig sampledEverySecond(const QTemporaryDir& dir, const char* database) {
    AgentConfig config;
    config.listenPort = 0;
    config.database = dir.filePath(database);
    config.sampleInterval = 1s;
    config.control.dockerSocket = dir.filePath("no-docker.sock");
    return config;
}

} // namespace

class TestBrainHistory : public QObject {
    Q_OBJECT

private slots:
    void keepsTheLastWeekOfMinutes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.db");
        HistoryStore store({path});
        QVERIFY(!store.open());
        const qint64 start = 1'700'000'000;
        // Fills the table exactly to its limit: 7 × 24 × 60 = 10080 rows, the last at start +
        // 10079 minutes.
        prefill(path, start, HistoryStore::weekOfMinutes);
        QCOMPARE(store.count(), 10080);
        // Continues a minute after the last row. The count must stay at the limit, so each append
        // has to drop one old sample.
        for (int i = 0; i < 3; ++i)
            QVERIFY(store.append(sampleAt(start + (10080 + i) * 60)));
        QCOMPARE(store.count(), 10080);
        // range returns an optional, empty when the read fails; both of its bounds are included.
        const QList<Sample> all = *store.range(0, std::numeric_limits<qint64>::max());
        QCOMPARE(all.first().time, start + 3 * 60); // the three oldest went
        QCOMPARE(all.last().time, start + 10082 * 60);
    }

    // A history of a hundred samples a minute apart up to t0, then samples stamped by a
    // clock that jumps; "y" is a year. What stays: the first and last time and the count.
    void clockJumps_data() {
        QTest::addColumn<QList<qint64>>("appended"); // from t0
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<int>("rows");
        const qint64 y = 365 * 24 * 3600;
        // The hundred prefilled samples run from 99 minutes before t0 up to t0 itself.
        const qint64 oldest = -99 * 60;
        // The four samples from the future are gone once the clock is back: 100 old ones and the
        // one at 60 s make 101.
        QTest::newRow("ahead 4 y for 4 s, then back")
            << QList<qint64>{4 * y, 4 * y + 1, 4 * y + 2, 4 * y + 3, 60} << oldest << qint64(60)
            << 101;
        // Nothing comes back to contradict the new time, so all three stay: 103 rows.
        QTest::newRow("ahead for good: the past stays")
            << QList<qint64>{4 * y, 4 * y + 60, 4 * y + 120} << oldest << 4 * y + 120 << 103;
        // Samples stamped before the history are kept, and they must not make the existing rows
        // count as being from the future: 100 + 4 + 1 = 105.
        QTest::newRow("back 4 y for 4 s, then on")
            << QList<qint64>{-4 * y, -4 * y + 1, -4 * y + 2, -4 * y + 3, 60} << -4 * y << qint64(60)
            << 105;
        // A prefilled sample already has the time -3600, so that append adds no row and leaves the
        // old one unchanged. The other two fall between existing minutes: 100 + 2 = 102.
        QTest::newRow("back an hour: in between, nothing replaced")
            << QList<qint64>{-3600 + 30, -3600, -3600 + 90} << oldest << qint64(0) << 102;
        // Each of the three samples ahead pushes out the oldest row, which leaves -96 minutes as
        // the first. Back at 60 s the three go: 97 old rows and the new one make 98.
        QTest::newRow("the table full: a jump ahead costs the oldest, one a sample")
            << QList<qint64>{4 * y, 4 * y + 1, 4 * y + 2, 60} << qint64(-96 * 60) << qint64(60)
            << 98;
    }
    void clockJumps() {
        QFETCH(QList<qint64>, appended);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(int, rows);
        QTemporaryDir dir;
        const qint64 t0 = 1'700'000'000;
        // This row needs a limit equal to the number of prefilled samples, so that the first
        // append already finds the table full.
        const bool full = QByteArray(QTest::currentDataTag()).startsWith("the table full");
        HistoryStore store({dir.filePath("h.db"), full ? 100 : HistoryStore::weekOfMinutes});
        QVERIFY(!store.open());
        prefill(dir.filePath("h.db"), t0 - 99 * 60, 100);
        // Appended samples have a cpu of 55 against the 10 of the prefilled ones, so a replaced
        // row would show in the count below.
        for (const qint64 time : appended)
            QVERIFY(store.append(sampleAt(t0 + time, 55)));
        const QList<Sample> all =
            *store.range(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        QCOMPARE(all.first().time - t0, first);
        QCOMPARE(all.last().time - t0, last);
        QCOMPARE(all.size(), rows);
        // What was stored before is as it was.
        const auto stored = std::count_if(all.cbegin(), all.cend(), [&](const Sample& s) {
            return s.time <= t0 && s.time > t0 - 100 * 60 && s.cpu == 10;
        });
        // With the table full, the three samples ahead cost three old rows; in the other cases all
        // hundred must be left.
        QCOMPARE(stored, full ? 97 : 100);
    }

    void survivesARestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        {
            // The block ends the first store before the second one opens the same file, as a
            // restart would.
            HistoryStore store({path});
            QVERIFY(!store.open());
            QVERIFY(store.append(sampleAt(100, 95.5, 71.25, "ollama")));
            // A sample without a temperature must come back without one, not with 0.
            QVERIFY(store.append(sampleAt(160, 12, std::nullopt)));
        }
        HistoryStore again({path});
        QVERIFY(!again.open());
        const QList<Sample> samples = *again.range(100, 160);
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples.at(0).cpu, 95.5);
        QCOMPARE(samples.at(0).cpuTemp, std::optional(71.25));
        QCOMPARE(samples.at(0).topProcess, QStringLiteral("ollama"));
        QVERIFY(!samples.at(1).cpuTemp);
        // Both neighbours are just outside the range. The read itself succeeds and gives an empty
        // list, which is not the same as no answer.
        QCOMPARE(again.range(101, 159)->size(), 0);
    }

    // A database an earlier version made (without the collectors' columns) gains them and
    // keeps its rows; the new figures are stored, read back and answered, the old rows
    // answered without them.
    void earlierTableGainsTheNewColumns() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery create(db);
            QVERIFY(create.exec(QStringLiteral(
                "CREATE TABLE samples (time INTEGER PRIMARY KEY, cpu REAL NOT NULL, cpu_temp REAL, "
                "ram REAL NOT NULL, gpu_temp REAL, gpu_usage REAL, top_process TEXT)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
        prefill(path, 1'700'000'000, 3);
        HistoryStore store({path});
        QVERIFY(!store.open());
        QCOMPARE(store.count(), 3);
        Sample sample = sampleAt(1'700'000'000 + 3 * 60, 42);
        sample.netReceivedPerSecond = 1234.567;
        sample.netSentPerSecond = 0;
        QVERIFY(store.append(sample));
        const QList<Sample> samples = *store.range(0, std::numeric_limits<qint64>::max());
        QCOMPARE(samples.size(), 4);
        QCOMPARE(samples.at(0).cpu, 10.0);
        QVERIFY(!samples.at(0).netReceivedPerSecond);
        QCOMPARE(samples.at(3).cpu, 42.0);
        QCOMPARE(samples.at(3).netReceivedPerSecond, std::optional(1234.567));
        QCOMPARE(samples.at(3).netSentPerSecond, std::optional(0.0));
        HistoryStore again({path}); // a second start finds the columns there
        QVERIFY(!again.open());
        LatestReading live;
        const Insights insights(store, 90, 60s);
        ReadRoutes routes(live, store, insights, 90);
        QUrlQuery query;
        query.addQueryItem("from", "2023-01-01T00:00:00Z");
        query.addQueryItem("to", "2024-01-01T00:00:00Z");
        const auto answer = routes.handle({"GET", "/metrics/hardware/history", query, {}});
        const auto points = nlohmann::json::parse(answer->body.toStdString());
        QCOMPARE(points.size(), 4u);
        QVERIFY(!points[0].contains("net_rx_bytes_per_s"));
        QCOMPARE(points[3]["net_rx_bytes_per_s"].get<double>(), 1234.57);
        QCOMPARE(points[3]["net_tx_bytes_per_s"].get<double>(), 0.0);
    }

    // A store that cannot be opened says so, reads nothing, and opens once it can.
    void unusablePathIsReportedAndRetried() {
        QTemporaryDir dir;
        // SQLite creates a missing file but not a missing directory, so the open fails until the
        // test makes it.
        HistoryStore store({dir.filePath("later/h.db")});
        QVERIFY(store.open().has_value());
        // No answer, as opposed to an empty list: a caller can tell a broken store from a quiet
        // week.
        QVERIFY(!store.range(0, 1000));
        QVERIFY(!store.append(sampleAt(100)));
        QVERIFY(QDir(dir.path()).mkdir("later"));
        // The same object is opened again, as a failed open must not leave it unusable.
        QVERIFY(!store.open());
        QVERIFY(store.append(sampleAt(100)));
        QCOMPARE(store.range(0, 1000)->size(), 1);
    }

    // A file SQLite calls damaged is kept aside, named by the time, and a new one starts.
    void damagedFileIsMovedAside_data() {
        QTest::addColumn<QByteArray>("damage"); // garbage over the start, or a new length
        QTest::newRow("garbage over the header") << QByteArray("garbage over the header!");
        QTest::newRow("truncated") << QByteArray();
        QTest::newRow("not a database at all") << QByteArray("listen = 0.0.0.0:8080\n");
    }
    void damagedFileIsMovedAside() {
        QFETCH(QByteArray, damage);
        QTemporaryDir dir;
        const QString path = dir.filePath("history.db");
        // In this row there is no database to begin with; opening for ReadWrite below creates the
        // file and the text becomes its whole content.
        if (!QByteArray(QTest::currentDataTag()).startsWith("not a database")) {
            // The temporary store creates the table and is destroyed at the end of the statement,
            // before prefill writes to the file.
            HistoryStore({path}).open();
            prefill(path, 1000, 5000);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Empty damage stands for truncation. The header is left intact, so the loss shows only
        // because the pages it accounts for are missing.
        if (damage.isEmpty())
            QVERIFY(file.resize(file.size() / 2));
        else
            QCOMPARE(file.write(damage), damage.size());
        file.close();
        // A copy of the damaged bytes, to compare with the file that was set aside.
        QFile::copy(path, dir.filePath("as-damaged"));

        const QDateTime when(QDate(2026, 12, 16), QTime(21, 30));
        // The last field gives the store its time. With a fixed one the new name is known: 21:30
        // on 16 December 2026 becomes 20261216T213000.
        HistoryStore store(
            {path, HistoryStore::weekOfMinutes, std::chrono::seconds(60), [&] { return when; }});
        // Moving the file and starting a new one happens within this single call, and it counts as
        // success.
        QCOMPARE(store.open(), std::nullopt);
        QVERIFY(store.append(sampleAt(100)));
        // The prefilled rows start at time 1000, which this range includes, so one carried over
        // from the old file would make it 2.
        QCOMPARE(store.range(0, 1000)->size(), 1);
        QFile aside(path + ".damaged-20261216T213000");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QFile before(dir.filePath("as-damaged"));
        QVERIFY(before.open(QIODevice::ReadOnly));
        // Byte for byte the same: the store must not have written to the damaged file before
        // moving it.
        QVERIFY(aside.readAll() == before.readAll());
    }

    // A read that breaks off half-way (a page damaged while the service runs) gives no
    // answer rather than the part before the damage, and the route says 503.
    void readFailingHalfWayIsNoAnswer() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.db");
        HistoryStore store({path});
        QVERIFY(!store.open());
        // More rows than the store's limit, which works because prefill bypasses append. They
        // spread over many pages, so the read is well under way when it meets the damage.
        prefill(path, 1000, 20000);
        QCOMPARE(store.count(), 20000);
        // Everything into the file itself, where the damage goes.
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("checkpoint"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery pragma(db);
            // In write-ahead mode fresh pages sit in a separate log and are read from there. This
            // moves them into the database file; otherwise the damaged page could be hidden by a
            // good copy in the log.
            QVERIFY(pragma.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("checkpoint"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Rounds the middle down to a multiple of 4096, so that one whole page is overwritten:
        // half of 100000 is 50000, which becomes 12 × 4096 = 49152. The start of the file, with
        // the schema, stays readable.
        QVERIFY(file.seek(file.size() / 2 / 4096 * 4096));
        file.write(QByteArray(4096, '\xff'));
        file.close();
        // A worker's own connection, which has none of the table in its cache.
        std::optional<QList<Sample>> read{QList<Sample>{}};
        std::optional<AgentResponse> answer;
        std::thread([&] {
            read = store.range(0, std::numeric_limits<qint64>::max());
            LatestReading live;
            const Insights insights(store, 90, 60s);
            ReadRoutes routes(live, store, insights, 90);
            QUrlQuery query;
            // The prefilled times lie in January 1970, so the query covers all of them and has to
            // pass the damaged page.
            query.addQueryItem("from", "1970-01-01T00:00:00Z");
            query.addQueryItem("to", "2100-01-01T00:00:00Z");
            answer = routes.handle({"GET", "/metrics/hardware/history", query, {}});
        }).join();
        // read began with an empty list in it, so finding it without a value shows that range
        // itself reported the failure.
        QVERIFY(!read);
        QCOMPARE(answer->status, 503);
        QVERIFY(nlohmann::json::parse(answer->body.toStdString())["detail"].is_string());
    }

    // SIGKILL at a random moment of a stream of writes: every sample the writer saw
    // committed is there, plus at most the one in flight, and the file is sound.
    void killedWriterLosesAtMostOneSample() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        QProcess writer;
        // Starts this same binary again; main sees the flag and runs writeUntilKilled instead of
        // the tests.
        writer.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--write-until-killed"), path});
        QVERIFY(writer.waitForStarted());
        // A line is ten digits and a newline, so more than 40 bytes means that at least three
        // samples have been reported before the kill.
        QTRY_VERIFY_WITH_TIMEOUT(writer.bytesAvailable() > 40, 10000);
        // A different delay in each run lets the kill hit different points of a write.
        QTest::qWait(int(QRandomGenerator::global()->bounded(50, 250)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        const QList<QByteArray> reported = writer.readAllStandardOutput().trimmed().split('\n');
        const qint64 lastCommitted = reported.last().toLongLong();
        const qint64 committed = qint64(reported.size());

        HistoryStore store({path});
        QVERIFY(!store.open());
        const qint64 rows = store.count();
        // The writer prints after the commit. Killed between the two it leaves one row more than
        // it reported, but it can never have reported more than it stored.
        QVERIFY2(rows >= committed && rows <= committed + 1,
                 qPrintable(QStringLiteral("%1 rows for %2 reported").arg(rows).arg(committed)));
        QCOMPARE(store.range(lastCommitted, lastCommitted)->size(), 1);
        QSqlDatabase check =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(path);
        QVERIFY(check.open());
        QSqlQuery integrity(check);
        // SQLite answers with a single row saying ok when it finds nothing wrong, and with a list
        // of problems otherwise.
        QVERIFY(integrity.exec(QStringLiteral("PRAGMA integrity_check")) && integrity.next());
        QCOMPARE(integrity.value(0).toString(), QStringLiteral("ok"));
    }

    // A store that cannot be created costs the history only: the service starts and
    // serves the rest, the history answers 503, and the store opens once it can.
    void serviceWithoutAStore() {
        QTemporaryDir dir;
        BrainService service(sampledEverySecond(dir, "later/history.db"), {});
        QCOMPARE(service.start(), std::nullopt);
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(5);
        for (const char* path : {"/health", "/metrics/hardware/current", "/metrics"})
            QCOMPARE(client.Get(path)->status, 200);
        for (const char* path : {"/metrics/events/cpu", "/metrics/summary/weekly"})
            QCOMPARE(client.Get(path)->status, 503);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(storedBetween(service.port(), now - 60, now + 3600), -1);
        QVERIFY(QDir(dir.path()).mkdir("later"));
        QTRY_VERIFY_WITH_TIMEOUT(storedBetween(service.port(), now - 60, now + 3600) >= 1, 10000);
        QCOMPARE(client.Get("/metrics/summary/weekly")->status, 200);
    }

    // The service stores the network's totals over each interval, from the interfaces'
    // counters, and answers them with the history.
    void serviceStoresTheNetworkTotals() {
        const auto netDev = [](quint64 received) {
            return "enp5s0: " + QByteArray::number(received) + " 1 0 0 0 0 0 0 500 1 0 0 0 0 0 0\n";
        };
        FixtureTree machine({{"proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\ncpu0 1 0 1 1\n"},
                             {"proc/net/dev", netDev(1000)},
                             {"sys/class/net/enp5s0/device/vendor", "0x10ec\n"}});
        QTemporaryDir dir;
        const AgentConfig config = sampledEverySecond(dir, "history.db");
        BrainService::Options options;
        options.roots = {machine.path("proc"), machine.path("sys")};
        options.livePeriod = 20ms;
        BrainService service(config, options);
        QCOMPARE(service.start(), std::nullopt);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTRY_VERIFY_WITH_TIMEOUT(storedBetween(service.port(), now - 60, now + 3600) >= 1, 10000);
        machine.add({{"proc/net/dev", netDev(1'001'000)}});
        httplib::Client client("127.0.0.1", service.port());
        const auto newest = [&] {
            const auto answer = client.Get("/metrics/hardware/history?from=2020-01-01T00:00:00Z"
                                           "&to=2100-01-01T00:00:00Z");
            const auto points = nlohmann::json::parse(answer->body);
            return points.empty() ? nlohmann::json() : points.back();
        };
        QTRY_VERIFY_WITH_TIMEOUT(newest().value("net_rx_bytes_per_s", 0.0) > 0, 10000);
        QCOMPARE(newest()["net_tx_bytes_per_s"].get<double>(), 0.0);
    }

    // The real program under a clock that jumps four years ahead for a few samples and
    // comes back: the samples before stay, those stamped ahead go within an interval.
    void clockJumpEndToEnd() {
        if (QByteArray(KAVREL_LIBFAKETIME).isEmpty() ||
            QByteArray(KAVREL_LIBFAKETIME).endsWith("NOTFOUND"))
            QSKIP("no libfaketime (Debian package faketime)");
#ifdef __has_feature
#if __has_feature(address_sanitizer)
        // The sanitizer's runtime reads the clock before libfaketime has set itself up; in
        // some trees (it depends on the length of the program's path) the program then
        // hangs at its first reading. The default tree runs this case.
        QSKIP("libfaketime and the address sanitizer's runtime do not start together");
#endif
#endif
        QTemporaryDir dir;
        QFile offset(dir.filePath("offset"));
        const auto setOffset = [&](const QByteArray& text) {
            QVERIFY(offset.open(QIODevice::WriteOnly | QIODevice::Truncate));
            offset.write(text + '\n');
            offset.close();
        };
        setOffset("+0");
        // Held until the program binds it: a port let go may go to a suite running beside.
        const kavrel::fixture::ReservedPort reserved;
        const quint16 port = reserved.port();
        QVERIFY(port != 0);
        QFile config(dir.filePath("kavrel-brain.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("listen = 127.0.0.1:%1\ndatabase = %2\ndocker_socket = %3\n"
                                    "sample_interval = 1\n")
                         .arg(port)
                         .arg(dir.filePath("history.db"), dir.filePath("no-docker.sock"))
                         .toUtf8());
        config.close();
        QProcess brain;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", KAVREL_LIBFAKETIME);
        environment.insert("FAKETIME_TIMESTAMP_FILE", offset.fileName());
        environment.insert("FAKETIME_NO_CACHE", "1");
        // Timers and deadlines keep the real pace; only the wall clock jumps.
        environment.insert("DONT_FAKE_MONOTONIC", "1");
        brain.setProcessEnvironment(environment);
        brain.start(KAVREL_BRAIN_EXECUTABLE, {"--config", config.fileName()});
        QVERIFY(brain.waitForStarted());
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        const qint64 y4 = 4 * 365 * 24 * 3600 + 24 * 3600; // "+4y" with a leap day, give or take
        const auto past = [&] { return storedBetween(port, start - 60, start + 3600); };
        const auto ahead = [&] {
            return storedBetween(port, start + y4 - 7 * 24 * 3600, start + y4 + 7 * 24 * 3600);
        };
        QTRY_VERIFY_WITH_TIMEOUT(past() >= 10, 20000);
        const int before = past();
        setOffset("+4y");
        QTRY_VERIFY_WITH_TIMEOUT(ahead() >= 3, 10000);
        setOffset("+0");
        QTRY_COMPARE_WITH_TIMEOUT(ahead(), 0, 5000);
        QVERIFY(past() >= before);
        brain.terminate();
        QVERIFY(brain.waitForFinished(5000));
        QCOMPARE(brain.exitCode(), 0);
    }

    void events_data() {
        // Samples a minute apart from t0, given as "cpu" or "cpu/temp/process".
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<QStringList>(
            "expected"); // "start+duration peak temp process", newest first
        QTest::newRow("none") << QStringList{"10", "89.9", "50"} << QStringList{};
        QTest::newRow("threshold is included")
            << QStringList{"10", "90/60/a", "10"} << QStringList{"1+60 90 60 a"};
        QTest::newRow("consecutive samples merge")
            << QStringList{"95/70/a", "99/65/b", "91/80/c", "20"} << QStringList{"0+180 99 80 b"};
        QTest::newRow("a dip splits") << QStringList{"95/70/a", "89/60/x", "92/61/c"}
                                      << QStringList{"2+60 92 61 c", "0+60 95 70 a"};
        QTest::newRow("open at the end")
            << QStringList{"10", "10", "97/75/z", "98/76/y"} << QStringList{"2+120 98 76 y"};
        QTest::newRow("no temperature") << QStringList{"95/-/a"} << QStringList{"0+60 95 - a"};
        QTest::newRow("gap") << QStringList{"95/70/a", "gap", "gap", "gap", "96/70/b"}
                             << QStringList{"4+60 96 70 b", "0+60 95 70 a"};
        QTest::newRow("one missed minute still merges")
            << QStringList{"95/70/a", "gap", "96/71/b"} << QStringList{"0+180 96 71 b"};
    }
    void events() {
        QFETCH(QStringList, series);
        QFETCH(QStringList, expected);
        QList<Sample> samples;
        for (qsizetype i = 0; i < series.size(); ++i) {
            const QStringList parts = series.at(i).split(u'/');
            if (parts.first() == u"gap")
                continue;
            const std::optional<double> temp = parts.size() > 1 && parts.at(1) != u"-"
                                                   ? std::optional(parts.at(1).toDouble())
                                                   : std::nullopt;
            Sample& s = samples.emplace_back();
            s.time = i * 60;
            s.cpu = parts.first().toDouble();
            s.cpuTemp = temp;
            s.topProcess = parts.value(2, QStringLiteral("idle"));
        }
        QStringList found;
        for (const HighLoadEvent& e : highLoadEvents(samples, 90, 60s)) {
            found << QStringLiteral("%1+%2 %3 %4 %5")
                         .arg(e.start / 60)
                         .arg(e.durationSecs)
                         .arg(e.peakCpu)
                         .arg(e.peakTemp ? QString::number(*e.peakTemp) : QStringLiteral("-"),
                              e.topProcess);
        }
        QCOMPARE(found, expected);
    }

    void weeklySummaryFigures() {
        const QList<Sample> samples{sampleAt(0, 10, 40), sampleAt(60, 95, 80),
                                    sampleAt(120, 90, std::nullopt), sampleAt(180, 5, 30)};
        const nlohmann::json summary =
            kavrel::brain_api::writeWeeklySummary(weeklySummary(samples, 90));
        QCOMPARE(summary["avg_cpu"].get<double>(), 50.0);
        QCOMPARE(summary["peak_cpu"].get<double>(), 95.0);
        QCOMPARE(summary["avg_temp"].get<double>(), 50.0);
        QCOMPARE(summary["peak_temp"].get<double>(), 80.0);
        QCOMPARE(summary["high_load_count"].get<int>(), 2);
        const nlohmann::json empty = kavrel::brain_api::writeWeeklySummary(weeklySummary({}, 90));
        QCOMPARE(empty["avg_cpu"].get<double>(), 0.0);
        QVERIFY(!empty.contains("avg_temp"));
    }

    // The week is computed again only when a sample was written or time moved on.
    void insightsFollowTheStore() {
        QTemporaryDir dir;
        HistoryStore store({dir.filePath("h.db")});
        QVERIFY(!store.open());
        const Insights insights(store, 90, 60s);
        const qint64 now = 1'700'000'000;
        QVERIFY(store.append(sampleAt(now - 120, 95)));
        const auto first = insights.week(now);
        QCOMPARE(first->events.size(), 1);
        // The same pointer means the stored result was handed out again. first keeps the earlier
        // object alive, so a new one could not sit at its address by chance.
        QCOMPARE(insights.week(now).get(), first.get());
        // The quiet sample in between splits the load, so the samples at -120 s and 0 make two
        // events.
        QVERIFY(store.append(sampleAt(now - 60, 20)));
        QVERIFY(store.append(sampleAt(now, 97)));
        // now is unchanged, so it must be the write that causes the new computation.
        QCOMPARE(insights.week(now)->events.size(), 2);
        // A week later the samples have left the window.
        QCOMPARE(insights.week(now + 8 * 24 * 3600)->events.size(), 0);
    }
};

int main(int argc, char** argv) {
    // Made before the flag is looked at, because the writer needs it as well: Qt finds its SQLite
    // driver plugin through the application object.
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, as it would reject a flag that it does not know.
    // This is why the file has its own main instead of the usual macro.
    if (argc == 3 && qstrcmp(argv[1], "--write-until-killed") == 0)
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestBrainHistory test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_brain_history.moc"
