// The metrics history without a view: reading the samples, the request's time range in
// local time, and the fetch against a real HTTP server on 127.0.0.1 (outcomes, deadline,
// overlapping fetches, the range choice).
#include "brain/metrics_reader.h"
#include "monitor/history.h"
#include "monitor/history_chart_feed.h"
#include "support/connected.h"
#include "util/formats.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const QByteArray history = "/metrics/hardware/history";

// A local wall-clock reading in the test's zone, plus microseconds.
std::chrono::system_clock::time_point localMoment(const QString& text, int micros = 0) {
    // A text without an offset is read as local time, so this depends on the zone set in
    // initTestCase(). The assertion catches a mistyped text and one that carries an offset.
    const QDateTime local = QDateTime::fromString(text, Qt::ISODateWithMs);
    Q_ASSERT(local.isValid() && local.timeSpec() == Qt::LocalTime);
    // QDateTime stops at milliseconds, so the rest is added apart: ".120" with 517 gives .120517.
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(local.toMSecsSinceEpoch()) + std::chrono::microseconds(micros));
}

ProcessServices fixedClock(std::chrono::system_clock::time_point now) {
    ProcessServices services;
    // The moment is captured by value, so the dashboard sees the same time at each call and the
    // expected request can be written out in full.
    services.clock = [now] { return now; };
    return services;
}

// A dashboard for `server` whose clock stands still; once connected, it sends nothing by
// itself but what connecting starts (the "1h" history among it).
struct Dashboard {
    // The default moment is the one rangeOf() is built on; a test that passes another must compare
    // the request itself. Default arguments are evaluated at each call, so the zone from
    // initTestCase() is already in force.
    explicit Dashboard(const FixtureServer& server, Timings timings = fastTimings(),
                       std::chrono::system_clock::time_point now =
                           localMoment(QStringLiteral("2025-03-08T14:05:09.120")))
        : state(loopbackSettings(server.baseUrl()), quietTimings(timings), fixedClock(now)) {}
    AdminDashboardState state;
};

// The range a request asks for, told by its start at the fixed clock of Connected.
QString rangeOf(const Request& request) {
    // The starts are 14:05:09.120 on 8 March 2025 less each range: one hour earlier is 13:05,
    // seven days earlier is 1 March. No clock change falls between, so the time of day stays the
    // same for 24h and 7d.
    static const QHash<QByteArray, QString> byStart{{"2025-03-08T13:05:09.120", "1h"},
                                                    {"2025-03-08T08:05:09.120", "6h"},
                                                    {"2025-03-07T14:05:09.120", "24h"},
                                                    {"2025-03-01T14:05:09.120", "7d"}};
    const QByteArray query = request.target.mid(request.target.indexOf('?') + 1);
    // The first part of the query is "from=" and the start, and mid(5) cuts off that prefix. An
    // unknown start gives "?", which matches no range and so fails the comparison in the test.
    return byStart.value(query.split('&').value(0).mid(5), QStringLiteral("?"));
}

// Deadlines long enough that a held history is still out when the test ends.
Timings slowHistory() {
    Timings t = fastTimings();
    // The history request runs under the command deadline; a minute outlasts the test that leaves
    // it unanswered.
    t.command = std::chrono::minutes(1);
    return t;
}

Reply delayed(Reply reply, std::chrono::milliseconds delay) {
    reply.delay = delay;
    return reply;
}

// Tests tell answers apart by their number of samples, so replies that must not be confused are
// given different counts. Zero gives [], a valid and empty history.
QByteArray samples(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"cpu", {{"usage", i}}}});
    return QByteArray::fromStdString(list.dump());
}

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readSamples_data();
    void readSamples();
    void readNetworkTotals_data();
    void readNetworkTotals();
    void requestedRange_data();
    void requestedRange();
    void fetchOutcome_data();
    void fetchOutcome();
    void fetchNeedsAConnection();
    void fetchGivesUpAtTenSeconds();
    void onlyTheNewestFetchSettles_data();
    void onlyTheNewestFetchSettles();
    void rangeChangedWhileDisconnected();
    void answerAfterClosingChangesNothing();
    void choosingARange();
    void indexTicksFallOnMultiplesOfTen_data();
    void indexTicksFallOnMultiplesOfTen();
    void indexTicksNeverCrowd();
    void curveThroughEverySample_data();
    void curveThroughEverySample();
    void seriesInWords_data();
    void seriesInWords();
};

void TestHistory::initTestCase() {
    // Central Europe: a whole-hour offset that changes at the end of March and October.
    qputenv("TZ", "Europe/Warsaw");
    // Makes the C library take over the changed TZ at once. It happens before the first test, so
    // all local times in this program are read in the same zone.
    tzset();
}

void TestHistory::readSamples_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("read");
    // cpu usage, cpu temperature, ram, gpu temperature per sample
    QTest::addColumn<QList<QList<double>>>("expected");

    QTest::newRow("empty array") << QByteArray("[]") << true << QList<QList<double>>{};
    QTest::newRow("full sample")
        << QByteArray(
               R"([{"cpu":{"usage":12.5,"temp":40},"ram":{"percent":60},"gpu":{"temp":55},"timestamp":"x"}])")
        << true << QList<QList<double>>{{12.5, 40, 60, 55}};
    QTest::newRow("order kept")
        << QByteArray(R"([{"cpu":{"usage":3}},{"cpu":{"usage":1}},{"cpu":{"usage":2}}])") << true
        << QList<QList<double>>{{3, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    QTest::newRow("without ram") << QByteArray(
                                        R"([{"cpu":{"usage":10,"temp":41},"gpu":{"temp":50}}])")
                                 << true << QList<QList<double>>{{10, 41, 0, 50}};
    QTest::newRow("usage_percent when usage is missing")
        << QByteArray(R"([{"cpu":{"usage_percent":37}}])") << true
        << QList<QList<double>>{{37, 0, 0, 0}};
    QTest::newRow("usage_percent when usage is null")
        << QByteArray(R"([{"cpu":{"usage":null,"usage_percent":37}}])") << true
        << QList<QList<double>>{{37, 0, 0, 0}};
    QTest::newRow("usage before usage_percent")
        << QByteArray(R"([{"cpu":{"usage":21,"usage_percent":37}}])") << true
        << QList<QList<double>>{{21, 0, 0, 0}};
    QTest::newRow("temperature when temp is missing")
        << QByteArray(R"([{"cpu":{"temperature":66.5}}])") << true
        << QList<QList<double>>{{0, 66.5, 0, 0}};
    QTest::newRow("temp before temperature")
        << QByteArray(R"([{"cpu":{"temp":50,"temperature":66.5}}])") << true
        << QList<QList<double>>{{0, 50, 0, 0}};
    QTest::newRow("nulls and empty objects")
        << QByteArray(R"([{"cpu":null,"ram":{"percent":null},"gpu":{}},{}])") << true
        << QList<QList<double>>{{0, 0, 0, 0}, {0, 0, 0, 0}};
    QTest::newRow("object instead of array")
        << QByteArray(R"({"cpu":{"usage":1}})") << false << QList<QList<double>>{};
    QTest::newRow("array holding a number")
        << QByteArray(R"([{"cpu":{"usage":1}},5])") << false << QList<QList<double>>{};
    QTest::newRow("array holding null") << QByteArray("[null]") << false << QList<QList<double>>{};
    // Shown as a number it would be a guess: the whole answer is refused.
    QTest::newRow("usage as text")
        << QByteArray(R"([{"cpu":{"usage":"12"}}])") << false << QList<QList<double>>{};
    QTest::newRow("ram as a number")
        << QByteArray(R"([{"ram":55}])") << false << QList<QList<double>>{};
    QTest::newRow("wrong fallback is refused too")
        << QByteArray(R"([{"cpu":{"temperature":true}}])") << false << QList<QList<double>>{};
    // Only what is read is judged, as a parsed answer read member by member would be.
    QTest::newRow("a fallback that is not read may be anything")
        << QByteArray(R"([{"cpu":{"usage":5,"usage_percent":"x","temp":1,"temperature":[]}}])")
        << true << QList<QList<double>>{{5, 1, 0, 0}};
    QTest::newRow("other members may hold anything, nested")
        << QByteArray(R"([{"host":{"cpu":"x","ram":[{"percent":"y"}]},"cpu":{"usage":1,)"
                      R"("cores":[{"usage":"z"}]},"ram":{"percent":2,"free":{"gpu":5}}}])")
        << true << QList<QList<double>>{{1, 0, 2, 0}};
    QTest::newRow("a later duplicate wins")
        << QByteArray(R"([{"cpu":{"usage":"x","usage":7},"ram":5,"ram":{"percent":3}}])") << true
        << QList<QList<double>>{{7, 0, 3, 0}};
    QTest::newRow("a group as a list")
        << QByteArray(R"([{"gpu":[{"temp":50}]}])") << false << QList<QList<double>>{};
    QTest::newRow("a read member as an object")
        << QByteArray(R"([{"ram":{"percent":{"value":3}}}])") << false << QList<QList<double>>{};
    QTest::newRow("empty answer") << QByteArray("[]") << true << QList<QList<double>>{};
    QTest::newRow("not JSON") << QByteArray(R"([{"cpu":{"usage":1}},)") << false
                              << QList<QList<double>>{};
    QTest::newRow("trailing bytes")
        << QByteArray(R"([{"cpu":{"usage":1}}] [])") << false << QList<QList<double>>{};
    QTest::newRow("empty body") << QByteArray() << false << QList<QList<double>>{};
    // The parser stops at a NUL as at the end: what follows it would go unread.
    QTest::newRow("a NUL, then anything")
        << QByteArray("[]\0[[[ garbage", 15) << false << QList<QList<double>>{};
    QTest::newRow("a list inside the answer")
        << QByteArray(R"([[{"cpu":{"usage":1}}]])") << false << QList<QList<double>>{};
}

void TestHistory::readSamples() {
    QFETCH(QByteArray, response);
    QFETCH(bool, read);
    QFETCH(QList<QList<double>>, expected);

    const std::optional<QList<MetricsHistoryPoint>> points = readMetricsHistory(response);
    // Success is compared before the content, so a refused answer and an accepted empty one cannot
    // pass for each other.
    QCOMPARE(points.has_value(), read);
    if (!points)
        return;
    QList<QList<double>> got;
    for (const MetricsHistoryPoint& p : *points)
        got.append({p.cpuUsage, p.cpuTemp, p.ramPercent, p.gpuTemp});
    QCOMPARE(got, expected);
}

// The network's totals of each sample, by the figures' rule: what is not a usable figure is
// absent, and it never costs the sample's other values. "rx tx", "-" for absent.
void TestHistory::readNetworkTotals_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("totals");

    QTest::newRow("absent") << QByteArray(R"([{"cpu":{"usage":1}}])") << QStringList{"- -"};
    QTest::newRow("present, each sample its own")
        << QByteArray(R"([{"cpu":{"usage":1},"net_rx_bytes_per_s":1500.5,"net_tx_bytes_per_s":0},)"
                      R"({"cpu":{"usage":1},"net_tx_bytes_per_s":20}])")
        << QStringList{"1500.5 0", "- 20"};
    QTest::newRow("wrong kinds, negative, null")
        << QByteArray(R"([{"cpu":{"usage":1},"net_rx_bytes_per_s":"12",)"
                      R"("net_tx_bytes_per_s":{"v":[1,{"w":2}]}},)"
                      R"({"cpu":{"usage":1},"net_rx_bytes_per_s":-3,"net_tx_bytes_per_s":null},)"
                      R"({"cpu":{"usage":1},"net_rx_bytes_per_s":[5],"net_tx_bytes_per_s":true}])")
        << QStringList{"- -", "- -", "- -"};
    QTest::newRow("before the groups, and a later duplicate wins")
        << QByteArray(R"([{"net_rx_bytes_per_s":7,"cpu":{"usage":1},"net_rx_bytes_per_s":9}])")
        << QStringList{"9 -"};
}

void TestHistory::readNetworkTotals() {
    QFETCH(QByteArray, response);
    QFETCH(QStringList, totals);
    const std::optional<QList<MetricsHistoryPoint>> points = readMetricsHistory(response);
    QVERIFY(points);
    QStringList got;
    const auto shown = [](const std::optional<double>& value) {
        return value ? QString::number(*value) : QStringLiteral("-");
    };
    for (const MetricsHistoryPoint& p : *points) {
        got << shown(p.network.receivedPerSecond) + u' ' + shown(p.network.sentPerSecond);
        QCOMPARE(p.cpuUsage, 1.0);
    }
    QCOMPARE(got, totals);
}

void TestHistory::requestedRange_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("now"); // local wall-clock time in Europe/Warsaw
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("query");

    QTest::newRow("7d") << "7d"
                        << "2025-03-08T14:05:09.120" << 0
                        << "from=2025-03-01T14:05:09.120&to=2025-03-08T14:05:09.120";
    // Microseconds are written when there are some: 517 turns .120 into .120517, while the row
    // above with 0 keeps three digits.
    QTest::newRow("1h with microseconds")
        << "1h"
        << "2025-03-01T14:05:09.120" << 517
        << "from=2025-03-01T13:05:09.120517&to=2025-03-01T14:05:09.120517";
    QTest::newRow("6h at midnight") << "6h"
                                    << "2025-01-01T03:00:00.000" << 0
                                    << "from=2024-12-31T21:00:00.000&to=2025-01-01T03:00:00.000";
    // 24 elapsed hours across a change are 23 or 25 hours of the wall clock.
    QTest::newRow("24h into summer time")
        << "24h"
        << "2025-03-30T12:00:00.000" << 0
        << "from=2025-03-29T11:00:00.000&to=2025-03-30T12:00:00.000";
    // 12:00 on 26 October is 11:00 UTC. A day earlier is 11:00 UTC on the 25th, when summer time
    // still held, so the local start is 13:00.
    QTest::newRow("24h out of summer time")
        << "24h"
        << "2025-10-26T12:00:00.000" << 0
        << "from=2025-10-25T13:00:00.000&to=2025-10-26T12:00:00.000";
    // The start falls before the change at the end of March, so 10:30 becomes 09:30. The single
    // microsecond is padded with zeros to .005001.
    QTest::newRow("7d across the change")
        << "7d"
        << "2025-04-02T10:30:00.005" << 1
        << "from=2025-03-26T09:30:00.005001&to=2025-04-02T10:30:00.005001";
    QTest::newRow("unknown range is 1h")
        << "2h"
        << "2025-03-08T14:05:09.120" << 0
        << "from=2025-03-08T13:05:09.120&to=2025-03-08T14:05:09.120";
}

void TestHistory::requestedRange() {
    QFETCH(QString, range);
    QFETCH(QString, now);
    QFETCH(int, micros);
    QFETCH(QString, query);
    // Windows takes the local zone from the system, not from TZ.
    const QDateTime winter(QDate(2025, 3, 29), QTime(12, 0));
    if (winter.offsetFromUtc() == winter.addDays(2).offsetFromUtc() &&
        QString::fromLatin1(QTest::currentDataTag())
            .contains(QRegularExpression(QStringLiteral("summer|change"))))
        QSKIP("the local time zone does not change to summer time here");

    FixtureServer brain;
    brain.on("GET", history, Reply::json("[]"));
    Dashboard d(brain, fastTimings(), localMoment(now, micros));
    QVERIFY(connectTo(d.state, brain)); // fetches "1h"
    d.state.selectTimeRange(range);
    QTRY_COMPARE(brain.count("GET", history), range == u"1h" ? 1 : 2);
    // Sent as written, nothing encoded.
    QByteArray target; // of the last history request
    for (const Request& request : brain.requests())
        if (request.path == history)
            target = request.target;
    QCOMPARE(QString::fromLatin1(target), QString::fromLatin1(history) + u'?' + query);
}

// Separates an empty history, 0, from an absent one, -1. Both leave the chart without data, but
// the first is a successful answer.
void TestHistory::fetchOutcome_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("stored"); // samples, or -1: the history is absent

    QTest::newRow("three samples") << 200 << samples(3) << 3;
    QTest::newRow("empty array") << 200 << QByteArray("[]") << 0;
    QTest::newRow("object instead of array") << 200 << QByteArray(R"({"samples":[]})") << -1;
    QTest::newRow("array holding a number") << 200 << QByteArray("[1]") << -1;
    QTest::newRow("not JSON") << 200 << QByteArray("<html></html>") << -1;
    QTest::newRow("204") << 204 << QByteArray() << -1;
    // The status decides before the body: valid samples under a 500 are not taken over.
    QTest::newRow("500 with samples") << 500 << samples(2) << -1;
}

void TestHistory::fetchOutcome() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, stored);

    FixtureServer brain;
    // Seven differs from the sizes in the table, so old samples left in place after the answer
    // would be noticed.
    brain.on("GET", history, Reply::json(samples(7))); // for the fetch of connecting
    Dashboard d(brain);
    QVERIFY(connectTo(d.state, brain));
    QTRY_VERIFY(!requestsInFlight(d.state) && d.state.metricsHistory());
    // Delivers signals still queued from connecting before the spies exist, so that they are not
    // counted with those of the selection.
    QVERIFY(deliverQueued());
    // The delay leaves time for the loading state to be drawn before the answer comes; an instant
    // answer could merge both repaints into one.
    brain.on("GET", history, delayed(Reply::json(body, status), 100ms));
    QSignalSpy changed(&d.state, &AdminDashboardState::metricsHistoryChanged);
    QSignalSpy repainted(&d.state, &AdminDashboardState::repainted);

    d.state.selectTimeRange(QStringLiteral("6h"));
    QVERIFY(d.state.isLoadingHistory());
    QVERIFY(repainted.wait());
    QCOMPARE(d.state.metricsHistory()->size(), 7); // kept, not shown, while loading
    QTRY_VERIFY(!d.state.isLoadingHistory());

    // One signal for the whole fetch: the outcome is announced, the start of loading is not.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(d.state.metricsHistory().has_value(), stored >= 0);
    if (stored >= 0)
        QCOMPARE(d.state.metricsHistory()->size(), stored);
    // True needs at least one sample, so an empty answer counts as stored but not as history to
    // draw.
    QCOMPARE(d.state.hasHistory(), stored > 0);
    // The first repaint showed the loading state, waited for above; the second brings the result,
    // whether it succeeded or failed.
    QTRY_COMPARE(repainted.size(), 2); // the outcome is drawn
    QCOMPARE(brain.count("GET", history), 2);
}

// A selection made without a connection must send nothing. A held request is kept out from before,
// so the test can show that neither its count nor its loading flag changes.
void TestHistory::fetchNeedsAConnection() {
    // The fetch of connecting never answers: it keeps its flag after the disconnect.
    FixtureServer brain;
    brain.on("GET", history, Reply::hanging());
    Dashboard d(brain, slowHistory());
    QVERIFY(connectTo(d.state, brain));
    QTRY_VERIFY(openRequests(d.state) == 1 &&
                d.state.isLoadingHistory()); // the history alone is out
    d.state.disconnect();
    // Were a request sent after all, this reply would settle it at once and show up as a sample
    // and a change signal below.
    brain.on("GET", history, Reply::json(samples(1)));
    QSignalSpy changed(&d.state, &AdminDashboardState::metricsHistoryChanged);

    d.state.selectTimeRange(QStringLiteral("6h"));
    QCOMPARE(openRequests(d.state), 1); // a request is out from the moment of the call
    QCOMPARE(brain.count("GET", history), 1);
    // The flag still belongs to the unanswered request of connecting; the selection neither sets
    // nor clears it.
    QVERIFY(d.state.isLoadingHistory());
    QVERIFY(!d.state.metricsHistory());
    QCOMPARE(changed.size(), 0);
}

void TestHistory::fetchGivesUpAtTenSeconds() {
    // At the real deadline: the server answers after 11 s.
    FixtureServer brain;
    brain.on("GET", history, Reply::json(samples(3))); // for the fetch of connecting
    // Takes the built-in timings instead of the short test ones, which is why this test runs for
    // more than eleven seconds.
    Dashboard d(brain, Timings{});
    QVERIFY(connectTo(d.state, brain));
    // Waits for three stored samples, so that the absent history further down proves that giving
    // up clears the old data.
    QTRY_VERIFY(d.state.metricsHistory() && !d.state.isLoadingHistory());
    brain.on("GET", history, delayed(Reply::json(samples(2)), 11s));
    QElapsedTimer clock;
    clock.start();
    d.state.selectTimeRange(QStringLiteral("6h"));

    // (Qt's default coarse timers may fire up to 5 % early.)
    QTRY_VERIFY_WITH_TIMEOUT(!d.state.isLoadingHistory(), 12000);
    // The upper bound lies below the 11 s of the server, so the fetch ended by its deadline and
    // not by the answer. The lower bound leaves room for a timer that fires 5 % early, at 9.5 s.
    QVERIFY2(clock.elapsed() >= 9000 && clock.elapsed() < 10800,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!d.state.metricsHistory());
    // The server still answers at 11 s, into the given-up connection. Nothing may change up to
    // then: a fixed wait is the assertion.
    QTest::qWait(int(11300 - clock.elapsed()));
    QVERIFY(!d.state.metricsHistory());
}

// The older answer is late in one row and early in the other, since a fetch that is out of date
// must neither overwrite the newer result nor end its loading state.
void TestHistory::onlyTheNewestFetchSettles_data() {
    QTest::addColumn<int>("olderDelayMs"); // the "1h" answer
    QTest::addColumn<int>("newerDelayMs"); // the "6h" answer
    QTest::newRow("older answer arrives last") << 400 << 0;
    QTest::newRow("older answer arrives first") << 0 << 400;
}

void TestHistory::onlyTheNewestFetchSettles() {
    QFETCH(int, olderDelayMs);
    QFETCH(int, newerDelayMs);

    FixtureServer brain;
    // The size of the answer tells where it came from: one sample for "1h", six for any other
    // range.
    brain.on("GET", history, [&](const Request& request) {
        return rangeOf(request) == u"1h"
                   ? delayed(Reply::json(samples(1)), std::chrono::milliseconds(olderDelayMs))
                   : delayed(Reply::json(samples(6)), std::chrono::milliseconds(newerDelayMs));
    });
    Dashboard d(brain);
    QVERIFY(connectTo(d.state, brain)); // fetches "1h"
    d.state.selectTimeRange(QStringLiteral("6h"));
    QTRY_COMPARE(brain.count("GET", history), 2);

    // Whichever comes first, the flag stays until the chosen range's answer is in.
    QTRY_VERIFY(!d.state.isLoadingHistory());
    // In the row where the older answer comes first, one sample here would mean that it had
    // settled the fetch in place of the newer one.
    QCOMPARE(d.state.metricsHistory()->size(), 6);
    // Without this wait the row with the late "1h" answer would end before that answer could do
    // any harm.
    QTRY_VERIFY(!requestsInFlight(d.state)); // the later answer has arrived too
    QVERIFY(d.state.metricsHistory());
    QCOMPARE(d.state.metricsHistory()->size(), 6);
    QVERIFY(!d.state.isLoadingHistory());
}

void TestHistory::rangeChangedWhileDisconnected() {
    FixtureServer brain;
    // The delay keeps the answer on its way until after the disconnect and the new selection.
    brain.on("GET", history, delayed(Reply::json(samples(1)), 300ms));
    Dashboard d(brain);
    QVERIFY(connectTo(d.state, brain)); // fetches "1h"
    QTRY_COMPARE(brain.count("GET", history), 1);
    d.state.disconnect();
    // The selection is remembered although nothing can be sent, and it makes the request still
    // under way out of date.
    d.state.selectTimeRange(QStringLiteral("24h"));

    // The "1h" answer is no data for "24h".
    QTRY_VERIFY(!d.state.isLoadingHistory());
    QVERIFY(!d.state.metricsHistory());
    QCOMPARE(d.state.selectedTimeRange(), QStringLiteral("24h"));
    QCOMPARE(brain.count("GET", history), 1);
}

// The answer arrives 200 ms after the request, when dispose() has long run. The request is allowed
// to finish, but its result must neither be stored nor announced.
void TestHistory::answerAfterClosingChangesNothing() {
    FixtureServer brain;
    brain.on("GET", history, delayed(Reply::json(samples(2)), 200ms));
    Dashboard d(brain);
    // Attached before connecting, so it covers the whole life of the one fetch.
    QSignalSpy changed(&d.state, &AdminDashboardState::metricsHistoryChanged);
    QVERIFY(connectTo(d.state, brain)); // fetches "1h", answered after 200 ms
    d.state.dispose();
    QTRY_COMPARE(brain.count("GET", history), 1);
    QTRY_VERIFY(!requestsInFlight(d.state)); // the answer has arrived
    QCOMPARE(changed.size(), 0);
    QVERIFY(!d.state.metricsHistory());
}

void TestHistory::choosingARange() {
    FixtureServer brain;
    QStringList asked;
    brain.on("GET", history, [&](const Request& request) {
        // Records the ranges in order of arrival, so the comparisons below check the order as well
        // as the number of requests.
        asked.append(rangeOf(request));
        return Reply::json("[]");
    });
    Dashboard d(brain);
    QCOMPARE(d.state.timeRanges(), (QStringList{"1h", "6h", "24h", "7d"}));
    QCOMPARE(d.state.selectedTimeRange(), QStringLiteral("1h"));
    QVERIFY(connectTo(d.state, brain));
    QTRY_COMPARE(asked, QStringList{"1h"}); // connecting fetches the selected range
    QTRY_VERIFY(!requestsInFlight(d.state));
    asked.clear();
    // Clears what connecting still had queued, so that a repaint seen later comes from the
    // selection.
    QVERIFY(deliverQueued());
    QSignalSpy repainted(&d.state, &AdminDashboardState::repainted);

    d.state.selectTimeRange(QStringLiteral("6h"));
    QCOMPARE(d.state.selectedTimeRange(), QStringLiteral("6h"));
    QTRY_COMPARE(asked, QStringList{"6h"});
    QTRY_VERIFY(!d.state.isLoadingHistory());
    QVERIFY(!repainted.isEmpty());

    // Of these three calls one sends a request: "6h" is already selected, the first "7d" is new
    // and the second repeats it.
    d.state.selectTimeRange(QStringLiteral("6h"));
    d.state.selectTimeRange(QStringLiteral("7d"));
    d.state.selectTimeRange(QStringLiteral("7d"));
    QTRY_COMPARE(asked, (QStringList{"6h", "7d"}));
    QTRY_VERIFY(
        !requestsInFlight(d.state)); // a selection sends at once: anything sent has arrived now
    QCOMPARE(asked, (QStringList{"6h", "7d"}));
}

void TestHistory::indexTicksFallOnMultiplesOfTen_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<QList<int>>("ticks");
    // With no samples the axis still has its tick at 0.
    QTest::newRow("none") << 0 << QList<int>{0};
    QTest::newRow("25") << 25 << QList<int>{0, 10, 20};
    QTest::newRow("1h") << 61 << QList<int>{0, 10, 20, 30, 40, 50, 60};
    // 361 samples end at index 360. Steps of 10 would give 37 ticks, so the interval grows to 50
    // and the last tick is 350.
    QTest::newRow("6h") << 361 << QList<int>{0, 50, 100, 150, 200, 250, 300, 350};
    QTest::newRow("7d") << 10080 << QList<int>{0, 2000, 4000, 6000, 8000, 10000};
}

// The ticks are built from the interval as an axis would place them, from 0 up to the last index,
// samples - 1, which is kept from going below 0.
void TestHistory::indexTicksFallOnMultiplesOfTen() {
    QFETCH(int, samples);
    QFETCH(QList<int>, ticks);

    const int interval = HistoryChartFeed::indexTickIntervalFor(samples);
    QList<int> got;
    for (int tick = 0; tick <= std::max(samples - 1, 0); tick += interval)
        got.append(tick);
    QCOMPARE(got, ticks);
}

void TestHistory::indexTicksNeverCrowd() {
    for (int n = 0; n <= 20000; ++n) {
        const int step = HistoryChartFeed::indexTickIntervalFor(n);
        // The last index divided by the step, plus one for the tick at 0, is the number of ticks,
        // so staying below the limit here keeps that number within it. For 361 samples and a step
        // of 50 that is 7 + 1 = 8.
        QVERIFY2(step % 10 == 0 && std::max(n - 1, 0) / step < HistoryChartFeed::maxIndexTicks,
                 qPrintable(QString::number(n)));
    }
}

// What a reader hears of one chart line: the newest value first, then the range and mean.
void TestHistory::seriesInWords_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("words");
    QTest::newRow("none") << QList<double>{} << QString();
    // 42.25 becomes 42.3: a half is rounded up. A single value is at once latest, lowest, average
    // and highest.
    QTest::newRow("one") << QList<double>{42.25}
                         << "CPU usage: latest 42.3%, lowest 42.3%, average 42.3%, highest 42.3%";
    // The latest value is the last in the list, 20, and the average is (10 + 90 + 20) / 3 = 40.
    QTest::newRow("latest is not the highest")
        << QList<double>{10, 90, 20}
        << "CPU usage: latest 20.0%, lowest 10.0%, average 40.0%, highest 90.0%";
}

void TestHistory::seriesInWords() {
    QFETCH(QList<double>, values);
    QFETCH(QString, words);
    QCOMPARE(
        HistoryChartFeed::describeSeries(QStringLiteral("CPU usage"), QStringLiteral("%"), values),
        words);
}

void TestHistory::curveThroughEverySample_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("points"); // of the whole curve

    QTest::newRow("none") << QList<double>{} << 0;
    QTest::newRow("one") << QList<double>{42} << 1;
    // Two samples and 16 points between them make 18, that is 17 steps from one sample to the
    // next.
    QTest::newRow("two: the most points between") << QList<double>{10, 20} << 18;
    // Eight samples have seven gaps of 17 steps, plus the starting point: 120. The jumps and the
    // level stretch are where a smooth curve tends to swing past its samples.
    QTest::newRow("peak and flat run") << QList<double>{0, 100, 0, 0, 0, 50, 49, 51} << 7 * 17 + 1;
    QList<double> noisy;
    // Spikes of 95 at each seventh sample over a base of 20 to 22, long enough that no points are
    // put in between.
    for (int i = 0; i < 2000; ++i)
        noisy.append(i % 7 == 0 ? 95 : 20 + i % 3);
    QTest::newRow("a sample per pixel: none between") << noisy << 2000;
}

void TestHistory::curveThroughEverySample() {
    QFETCH(QList<double>, values);
    QFETCH(int, points);

    const QList<QPointF> curve = HistoryChartFeed::curveThrough(values);
    QCOMPARE(curve.size(), points);
    // Index of the sample the curve has to pass next. It moves on when the curve reaches that x,
    // so a skipped sample would hold it back for the rest of the loop.
    qsizetype next = 0;
    for (qsizetype i = 0; i < curve.size(); ++i) {
        const QPointF point = curve.at(i);
        // x must grow strictly; two points at the same x would draw a vertical step.
        QVERIFY(i == 0 || point.x() > curve.at(i - 1).x());
        // Samples lie at their own index as x, compared exactly, so the points of the curve must
        // hit whole numbers without rounding error.
        if (point.x() == double(next)) {
            QCOMPARE(point.y(), values.at(next));
            ++next;
            continue;
        }
        // Between two samples the curve stays between their values: no overshoot beyond the
        // scale the axes are given.
        const double before = values.at(next - 1);
        const double after = values.at(next);
        // The tolerance of 1e-9 forgives rounding alone. It matters on level stretches, where both
        // bounds are the same value.
        QVERIFY2(point.y() >= std::min(before, after) - 1e-9 &&
                     point.y() <= std::max(before, after) + 1e-9,
                 qPrintable(QStringLiteral("x %1 y %2").arg(point.x()).arg(point.y())));
    }
    // Shows that the curve passed through all samples to the last one; for an empty list both
    // sides are 0.
    QCOMPARE(next, values.size());
}

// Needs no window system, but still a core application object, whose event loop drives the timers
// and the HTTP traffic.
QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
