// The system monitor card as a user sees it: header, body, metric cards, disks, the
// sample-data banner and the CPU insight sections, on the real page.
#include "support/connected.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QQmlProperty>
#include <QtQml/qqmlextensionplugin.h>

// Runs the dashboard's system monitor card against a local fixture server and checks what the page
// then shows. Each test sets the server's replies, builds a Monitor, which joins the server, the
// dashboard state and the drawn page, lets the state connect and read, then looks items up by
// name. Replies must be set before the read they should answer, and a repaint must be awaited
// after a state change before the page is examined. Timing carries much of the logic: held or
// delayed replies keep the card in states that would otherwise pass too quickly to see.
Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;

namespace {

// These paths serve both to register replies and to count requests, so a path changed here stays
// the same in both uses.
const QByteArray current = "/metrics/hardware/current";
const QByteArray events = "/metrics/events/cpu";
const QByteArray weekly = "/metrics/summary/weekly";

// The accent colours the card promises, whatever the values.
const QColor blue("#1E88E5"), orange("#FB8C00"), green("#43A047"), purple("#8E24AA");
// Stands in for the plain orange where a CPU tile writes its value as text; the bar in the same
// tile keeps the plain orange.
const QColor orangeText("#A95C00");

// Reads get time to spare: drawing the page holds up the event loop now and then.
Timings viewTimings() {
    // Starts from the quiet timings and widens only the read deadline, to 1.5 s. The insight
    // failure test derives its own wait from this value, so the two move together.
    Timings t = quietTimings();
    t.read = std::chrono::milliseconds(1500);
    return t;
}

// Metrics reads that the test holds get no answer before the test ends.
Timings holdingTimings(std::chrono::milliseconds metricsPeriod = std::chrono::hours(1)) {
    // The one-minute deadlines outlast a test, so a hanging reply stays pending instead of turning
    // into a failed read. With the default period of an hour only the read made on connecting
    // takes place; tests that need a further poll pass a short period, such as 300 ms.
    Timings t = viewTimings();
    t.read = std::chrono::minutes(1);
    t.connectProbe = std::chrono::minutes(1);
    t.metricsPeriod = metricsPeriod;
    return t;
}

// A dashboard on the real page, connected to `brain`, which answers its reads.
struct Monitor {
    // The members are built in the order brain, metricsReply, state, view, and destroyed in
    // reverse, so the view goes before the state it was built on. Keep state declared ahead of
    // view.
    explicit Monitor(FixtureServer& brain, Timings timings = viewTimings())
        : brain(brain), state(loopbackSettings(brain.baseUrl()), timings), view(state) {
        // The handler looks at metricsReply when a request comes in, so assigning that field
        // changes the next answer without registering again. It captures this, so a Monitor has to
        // stay at one address while the server can still call it.
        brain.on("GET", current, [this](const Request&) { return metricsReply; });
    }
    // Connects, or connects again, so that the metrics are read at once.
    bool connect() {
        // When already connected this only starts the new connection and returns true at once; the
        // caller has to wait for the outcome, as open does.
        if (state.isConnected()) {
            state.connectToBrainPC();
            return true;
        }
        return connectTo(state, brain);
    }
    // Reads `response` as the metrics (none: the fixture has none, so the sample data
    // shows) and opens the monitor on them.
    void open(const QByteArray& response = {}) {
        // Only zero bytes mean 404. The text {} is two bytes long, so it goes out as a real JSON
        // answer whose values are absent, which is how the rows for absent values differ from the
        // sample data.
        metricsReply = response.isEmpty() ? Reply::withStatus(404) : Reply::json(response);
        QVERIFY(connect());
        // A reconnect drops the old snapshot, so the wait covers the connection, the arrival of a
        // snapshot and the end of the read. Checking earlier could examine a card that is still
        // changing.
        QTRY_VERIFY(!state.isConnecting() && state.hasMetrics() && !state.isLoadingMetrics());
        // The call is a toggle, so a second open in the same test must skip it or it would close
        // the card.
        if (!state.isSystemMonitorExpanded())
            state.toggleSystemMonitor();
        view.waitForRepaint();
    }
    // The reads from now on are held.
    void holdReads() { metricsReply = Reply::hanging(); }
    // Connects again with the probe held: connected, without a snapshot, and no read out.
    void reconnectHeld() {
        // The held probe stays pending only as long as the connectProbe deadline allows, so this
        // belongs with holdingTimings, which makes it a minute. The /health reply remains hanging
        // for later connections to the same server.
        brain.on("GET", "/health", Reply::hanging());
        state.connectToBrainPC();
        view.waitForRepaint();
    }
    // With one argument the text is that of the named item itself; with two it is that of a part
    // inside it, which lets repeated cards and rows use the same part names, such as "value".
    QString text(const QString& item, const QString& name = {}) const {
        return textOf(name.isEmpty() ? view.find(item) : view.part(item, name));
    }
    bool shown(const QString& name) const { return ViewHarness::shown(view.find(name)); }

    FixtureServer& brain;
    Reply metricsReply = Reply::withStatus(404);
    AdminDashboardState state;
    ViewHarness view;
};

// A missing item gives an invalid colour, which equals none of the accents, so the comparison
// fails with a message instead of a null pointer being read.
QColor colorOf(const QQuickItem* item, const char* property = "color") {
    return item ? QQmlProperty::read(item, property).value<QColor>() : QColor();
}

} // namespace

class TestMonitorView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and again for each data row. A slot whose name
    // ends in _data supplies the rows for the slot of the same name without the ending.
    void init();
    void bodyOnlyWhenExpandedWithSnapshot_data();
    void bodyOnlyWhenExpandedWithSnapshot();
    void spinnerReplacesArrowWhileLoading();
    void headerTapToggles();
    void metricCards_data();
    void metricCards();
    void disksFollowTheRamAndGpuRow_data();
    void disksFollowTheRamAndGpuRow();
    void sampleDataBannerAboveTheCpuCard();
    void topProcesses();
    void insightsShowTheAnswers();
    void insightFailuresShowTheEmptyTexts_data();
    void insightFailuresShowTheEmptyTexts();
    void collapseAndExpandStartFromTheEmptyTexts();
};

// Qt Test drops these patterns when a test function ends, so they are set here and not once for
// the whole run. The expression lists QML files by name: a warning from a file outside the list
// does not fail a test.
void TestMonitorView::init() {
    // A binding that breaks (a value read from a snapshot that has just gone) warns.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(
        "qrc:/Kavrel/(SystemMonitor|CpuCard|MetricCard|LevelBar|SectionTitle|Divider|"
        "TopProcessesSection|WeeklySummarySection|CpuEventsSection)\\.qml")));
}

// The rows are the four combinations of the two flags. Only the last one may show the body, which
// the test writes as expanded && snapshot.
void TestMonitorView::bodyOnlyWhenExpandedWithSnapshot_data() {
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("snapshot");
    QTest::newRow("collapsed") << false << true;
    QTest::newRow("expanded without metrics") << true << false;
    QTest::newRow("collapsed without metrics") << false << false;
    QTest::newRow("expanded with metrics") << true << true;
}

void TestMonitorView::bodyOnlyWhenExpandedWithSnapshot() {
    QFETCH(bool, expanded);
    QFETCH(bool, snapshot);

    FixtureServer brain;
    // The default metrics reply is 404, so the first read yields the sample data and counts as a
    // snapshot. The next poll is an hour away and cannot bring one back after reconnectHeld has
    // cleared it.
    Monitor m(brain, holdingTimings());
    QVERIFY(m.connect());
    QTRY_VERIFY(m.state.hasMetrics() && !m.state.isLoadingMetrics());
    if (!snapshot)
        m.reconnectHeld();
    if (expanded)
        m.state.toggleSystemMonitor();
    m.view.waitForRepaint();
    // Confirms that the setup reached the intended state before the page is judged; a read still
    // in progress would replace the arrow with the spinner and spoil the arrow checks below.
    QCOMPARE(m.state.hasMetrics(), snapshot);
    QVERIFY(m.state.isConnected() && !m.state.isLoadingMetrics());

    QVERIFY(m.shown("systemMonitorHeader"));
    QCOMPARE(m.view.find("cpuCard") != nullptr, expanded && snapshot);
    QCOMPARE(m.shown("ramCard"), expanded && snapshot);
    QCOMPARE(m.shown("refreshNote"), expanded && snapshot);
    QVERIFY(m.shown("expandArrow"));
    // The arrow follows the expanded flag alone: in the row expanded without metrics it points up
    // although no body is shown.
    QCOMPARE(m.text("expandArrow"), QString(expanded ? QChar(0xe5ce) : QChar(0xe5cf))); // up, down

    // A reconnect clears the snapshot: the open card falls back to its header.
    m.reconnectHeld();
    QVERIFY(!m.state.hasMetrics());
    QVERIFY(!m.view.find("cpuCard"));
    QVERIFY(m.shown("systemMonitorHeader"));
}

void TestMonitorView::spinnerReplacesArrowWhileLoading() {
    // The poll's next read is held: it loads until the test ends.
    FixtureServer brain;
    Monitor m(brain, holdingTimings(std::chrono::milliseconds(300)));
    m.open();
    m.holdReads();
    // The pointer is kept through the collapse further down, which works because the spinner
    // belongs to the header and not to the body that goes away. The lookup also finds the item
    // while it is hidden.
    QQuickItem* spinner = m.view.find("metricsSpinner");
    QVERIFY(!spinner->isVisible());
    QVERIFY(!spinner->property("running").toBool());

    QTRY_VERIFY(m.state.isLoadingMetrics());
    m.view.waitForRepaint();
    QVERIFY(spinner->isVisible());
    QVERIFY(spinner->property("running").toBool());
    QVERIFY(!m.view.find("expandArrow")->isVisible());
    // A poll leaves the old values on display until it is answered, unlike a reconnect, which
    // clears them. The 35.5% comes from the sample data that open loaded.
    QCOMPARE(m.text("cpuUsageTile", "value"), QStringLiteral("35.5%")); // the previous snapshot

    // Collapsed while loading: the spinner stays in the header.
    m.state.toggleSystemMonitor();
    m.view.waitForRepaint();
    QVERIFY(spinner->isVisible());
    QVERIFY(!m.view.find("cpuCard"));

    // A read that ends clears the flag (the held ones never do).
    m.metricsReply = Reply::withStatus(404);
    QTRY_VERIFY(!spinner->isVisible() && !spinner->property("running").toBool());
}

void TestMonitorView::headerTapToggles() {
    FixtureServer brain;
    Monitor m(brain, holdingTimings(std::chrono::milliseconds(300)));
    QVERIFY(m.connect());
    QTRY_VERIFY(m.state.hasMetrics());
    m.holdReads(); // the tap works under the spinner too
    QTRY_VERIFY(m.state.isLoadingMetrics());
    // The click is delivered through the window, so the window has to be shown and exposed first;
    // the other tests call no show of their own.
    m.view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m.view.window()));
    const auto tapHeader = [&] {
        QQuickItem* header = m.view.find("systemMonitorHeader");
        // The click needs window coordinates, so the header's own centre is mapped to the scene.
        // It is worked out anew on each tap because the page changes between taps.
        const QPoint centre =
            header->mapToScene({header->width() / 2, header->height() / 2}).toPoint();
        QTest::mouseClick(m.view.window(), Qt::LeftButton, {}, centre);
        m.view.waitForRepaint();
    };

    tapHeader();
    QVERIFY(m.state.isSystemMonitorExpanded());
    QVERIFY(m.view.find("cpuCard"));
    tapHeader();
    QVERIFY(!m.state.isSystemMonitorExpanded());
    QVERIFY(!m.view.find("cpuCard"));
}

void TestMonitorView::metricCards_data() {
    QTest::addColumn<QByteArray>("response"); // the Brain API's object
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("bar");
    QTest::addColumn<QColor>("accent");

    // Used is 728419094118.4 / 1073741824 = 678.39, shown as 678.4, and the total is exactly
    // 1000.0. The bar expects 0.678, which is percent / 100; used / total would give about 0.6784
    // and fail.
    QTest::newRow("disk")
        << QByteArray(
               R"({"disk":[{"name":"/dev/sda1","percent":67.8,"used":728419094118.4,"total":1073741824000}]})")
        << "diskCard0"
        << "67.8% (678.4/1000.0 GB)" << 0.678 << purple;
    // The GPU text has no decimals while its bar keeps the full value: 55.4 reads 55°C but fills
    // 0.554. The CPU temperature tile does show one decimal.
    QTest::newRow("GPU 55.4") << QByteArray(R"({"gpu":{"temp":55.4}})") << "gpuCard"
                              << "55°C" << 0.554 << orange;
    QTest::newRow("GPU absent") << QByteArray("{}") << "gpuCard"
                                << "0°C" << 0.0 << orange;
    QTest::newRow("RAM 99.9") << QByteArray(R"({"ram":{"percent":99.9}})") << "ramCard"
                              << "99.9%" << 0.999 << green;
    QTest::newRow("RAM absent") << QByteArray("{}") << "ramCard"
                                << "0.0%" << 0.0 << green;
    QTest::newRow("CPU usage") << QByteArray(R"({"cpu":{"usage":35.5}})") << "cpuUsageTile"
                               << "35.5%" << 0.355 << blue;
    // The text is not limited but the bar is: 120 reads 120.0% and fills 1.0. The temperature row
    // below does the same on a scale of 0 to 100, with 105 filling 1.0.
    QTest::newRow("CPU usage over 100") << QByteArray(R"({"cpu":{"usage":120}})") << "cpuUsageTile"
                                        << "120.0%" << 1.0 << blue;
    QTest::newRow("CPU temperature 105") << QByteArray(R"({"cpu":{"temp":105}})") << "cpuTempTile"
                                         << "105.0°C" << 1.0 << orange;
    QTest::newRow("CPU temperature absent") << QByteArray("{}") << "cpuTempTile"
                                            << "0.0°C" << 0.0 << orange;
}

void TestMonitorView::metricCards() {
    QFETCH(QByteArray, response);
    QFETCH(QString, card);
    QFETCH(QString, value);
    QFETCH(double, bar);
    QFETCH(QColor, accent);

    FixtureServer brain;
    Monitor m(brain);
    m.open(response);

    QCOMPARE(m.text(card, "value"), value);
    QQuickItem* level = m.view.part(card, "bar");
    QVERIFY(level);
    // The bar's value is a fraction from 0 to 1, not a percentage.
    QCOMPARE(level->property("value").toDouble(), bar);
    QCOMPARE(colorOf(level, "fill"), accent);
    // The tiles write their value in the accent too, the orange one at its nearest tone
    // that reads on the tile.
    if (card.startsWith(u"cpu"))
        QCOMPARE(colorOf(m.view.part(card, "value")), accent == orange ? orangeText : accent);
}

void TestMonitorView::disksFollowTheRamAndGpuRow_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no disk member") << QByteArray("{}") << QStringList{};
    QTest::newRow("empty list") << QByteArray(R"({"disk":[]})") << QStringList{};
    // The second disk has no name, so its label falls back to Unknown. It still gets a card, in
    // the place it has in the list.
    QTest::newRow("two disks in order")
        << QByteArray(R"({"disk":[{"name":"/dev/sdb1"},{"percent":3}]})")
        << QStringList{"/dev/sdb1", "Unknown"};
}

void TestMonitorView::disksFollowTheRamAndGpuRow() {
    QFETCH(QByteArray, response);
    QFETCH(QStringList, names);

    FixtureServer brain;
    Monitor m(brain);
    m.open(response);

    QCOMPARE(m.shown("diskSection"), !names.isEmpty());
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(m.text(QStringLiteral("diskCard%1").arg(i), "label"), names.at(i));
    // Looks one index past the last expected card: diskCard2 for two disks, diskCard0 for none.
    // This catches surplus cards that the loop above would not notice.
    QVERIFY(!m.view.find(QStringLiteral("diskCard%1").arg(names.size())));
    if (names.isEmpty()) {
        // The note directly follows the row, with only the layout's gap between.
        QVERIFY(m.view.top("refreshNote") > m.view.bottom("ramCard"));
        QVERIFY(m.view.top("refreshNote") - m.view.bottom("ramCard") < 40);
    } else {
        QVERIFY(m.view.top("diskSection") > m.view.bottom("ramCard"));
        QVERIFY(m.view.top("refreshNote") > m.view.bottom("diskSection"));
        QVERIFY(m.view.top("diskCard1") > m.view.bottom("diskCard0"));
    }
}

void TestMonitorView::sampleDataBannerAboveTheCpuCard() {
    FixtureServer brain;
    Monitor m(brain);
    m.open(); // the fixture has no metrics: the sample data

    QVERIFY(m.shown("mockBanner"));
    QCOMPARE(m.text("mockTitle"), QStringLiteral("MOCK DATA - Brain PC API Outdated"));
    QCOMPARE(m.text("mockDetail"),
             QStringLiteral(
                 "Brain PC is not returning real metrics. Restart Brain API or update server."));
    QVERIFY(m.view.top("cpuCard") > m.view.bottom("mockBanner"));
    QVERIFY(m.view.top("ramCard") > m.view.bottom("cpuCard"));
    QCOMPARE(m.view.top("gpuCard"), m.view.top("ramCard"));
    // Halves of the row: a pixel apart when the row is an odd number of pixels wide.
    QVERIFY(qAbs(m.view.find("gpuCard")->width() - m.view.find("ramCard")->width()) <= 1);
    QVERIFY(m.view.top("diskSection") > m.view.bottom("ramCard"));
    QCOMPARE(m.text("refreshNote"), QStringLiteral("Auto-refreshing every 5 seconds"));

    m.open(R"({"cpu":{"usage":35.5}})");
    QVERIFY(!m.state.isMockData());
    QVERIFY(!m.shown("mockBanner"));
    QCOMPARE(m.text("cpuUsageTile", "value"), QStringLiteral("35.5%"));
}

void TestMonitorView::topProcesses() {
    FixtureServer brain;
    Monitor m(brain);
    m.open(); // the sample snapshot has no process list
    QVERIFY(m.shown("noProcesses"));
    QCOMPARE(m.text("noProcesses"), QStringLiteral("No process data available"));

    // Seven processes for five rows: processRow4 holds e, and f and g are left out. The first
    // three entries leave out different members to exercise the defaults.
    m.open(QByteArrayLiteral(R"({"top_cpu_processes":[
        {"name":"python3","cpu_percent":45.25,"memory_mb":512}, {"name":"ollama","memory_mb":512.5},
        {"name":"node"}, {"name":"d"}, {"name":"e"}, {"name":"f"}, {"name":"g"}]})"));
    QVERIFY(!m.shown("noProcesses"));
    QVERIFY(m.view.find("processRow4"));
    QVERIFY(!m.view.find("processRow5"));
    const auto row = [&](int i) {
        const QString name = QStringLiteral("processRow%1").arg(i);
        return QStringList{m.text(name, "name"), m.text(name, "cpu"), m.text(name, "memory")};
    };
    // 45.25 lies exactly halfway and rounds up to 45.3. Memory shows a decimal only where there is
    // one: 512 gives 512 MB and 512.5 gives 512.5 MB.
    QCOMPARE(row(0), (QStringList{"python3", "45.3%", "512 MB"}));
    QCOMPARE(row(1), (QStringList{"ollama", "0.0%", "512.5 MB"}));
    QCOMPARE(row(2), (QStringList{"node", "0.0%", "0 MB"}));
    QCOMPARE(m.text("processRow4", "name"), QStringLiteral("e"));
    // Columns 3 : 1 : 1 (the last after a fixed gap).
    const qreal nameWidth = m.view.part("processRow0", "name")->width();
    const qreal cpuWidth = m.view.part("processRow0", "cpu")->width();
    // The name column should be three times the cpu column; 20 pixels of slack allow for spacing,
    // while cpu and memory have to match.
    QVERIFY(qAbs(nameWidth - 3 * cpuWidth) < 20);
    QCOMPARE(m.view.part("processRow0", "memory")->width(), cpuWidth);
}

void TestMonitorView::insightsShowTheAnswers() {
    FixtureServer brain;
    // Eight events for five boxes. The first is complete, the second has only a start time with an
    // offset, and the rest just fill the list past its limit.
    brain.on("GET", events, Reply::json(R"([
        {"duration_secs":45,"peak_cpu":92.34,"peak_temp":78.46,"top_process":"python3","start_time":"2024-03-05T14:07:31"},
        {"start_time":"2024-03-05T23:30:00+02:00"},
        {"duration_secs":3},{"duration_secs":4},{"duration_secs":5},{"duration_secs":6},{"duration_secs":7},{"duration_secs":8}])"));
    brain.on(
        "GET", weekly,
        Reply::json(
            R"({"avg_cpu":23.44,"peak_cpu":98.25,"avg_temp":51,"peak_temp":88.96,"high_load_count":3})"));
    Monitor m(brain);
    m.open();
    // The two answers arrive independently, so the wait asks for both before either section is
    // examined.
    QTRY_VERIFY(m.view.find("eventBox0") && m.shown("weeklyStats"));

    QVERIFY(m.view.find("eventBox4"));
    QVERIFY(!m.view.find("eventBox5"));
    QVERIFY(!m.shown("noEvents"));
    QCOMPARE(m.text("eventBox0", "headline"), QStringLiteral("45s @ 92.3%"));
    QCOMPARE(m.text("eventBox0", "peakTemp"), QStringLiteral("78.5°C"));
    // The seconds are cut off: 14:07:31 becomes 14:07.
    QCOMPARE(m.text("eventBox0", "startTime"), QStringLiteral("2024-03-05 14:07"));
    QCOMPARE(m.text("eventBox0", "process"), QStringLiteral("Process: python3"));
    QCOMPARE(m.text("eventBox1", "headline"), QStringLiteral("0s @ 0.0%"));
    QCOMPARE(m.text("eventBox1", "peakTemp"), QStringLiteral("0.0°C"));
    // A time with an offset is shown in UTC: 23:30 at +02:00 is 21:30. The first event has no
    // offset and keeps its clock time.
    QCOMPARE(m.text("eventBox1", "startTime"), QStringLiteral("2024-03-05 21:30"));
    QCOMPARE(m.text("eventBox1", "process"), QStringLiteral("Process: Unknown"));

    QVERIFY(!m.shown("weeklyLoading"));
    QCOMPARE(m.text("avgCpu", "value"), QStringLiteral("23.4%"));
    // One decimal, halves upwards: 98.25 gives 98.3, and 88.96 further down gives 89.0, keeping
    // its zero.
    QCOMPARE(m.text("peakCpu", "value"), QStringLiteral("98.3%"));
    QCOMPARE(m.text("avgTemp", "value"), QStringLiteral("51.0°C"));
    QCOMPARE(m.text("peakTemp", "value"), QStringLiteral("89.0°C"));
    QVERIFY(m.shown("highLoadWarning"));
    QCOMPARE(m.text("highLoadText"), QStringLiteral("3 high-load samples this week"));
    // The four statistics share the width evenly.
    const qreal quarter = m.view.find("weeklyStats")->width() / 4;
    for (const char* stat : {"avgCpu", "peakCpu", "avgTemp", "peakTemp"})
        QVERIFY2(qAbs(m.view.find(stat)->width() - quarter) < 8, stat);

    // The sections stand in their order inside the CPU card, below the tiles.
    QVERIFY(m.view.top("topProcesses") > m.view.bottom("cpuUsageTile"));
    QVERIFY(m.view.top("weeklySummary") > m.view.bottom("topProcesses"));
    QVERIFY(m.view.top("cpuEvents") > m.view.bottom("weeklySummary"));
    QVERIFY(m.view.bottom("cpuEvents") <= m.view.bottom("cpuCard"));
}

void TestMonitorView::insightFailuresShowTheEmptyTexts_data() {
    QTest::addColumn<QByteArray>("weeklyBody"); // empty with a status: that status
    QTest::addColumn<int>("weeklyStatus");
    QTest::addColumn<bool>("statsShown");
    QTest::addColumn<QString>("avgCpu");

    // A failed or unanswered summary leaves the loading text in place, while an empty object
    // counts as an answer and shows statistics of zero. Status 0 is no HTTP status but the test's
    // mark for a reply that hangs.
    QTest::newRow("summary 500") << QByteArray() << 500 << false << "";
    QTest::newRow("summary never answers") << QByteArray() << 0 << false << "";
    QTest::newRow("empty summary object") << QByteArray("{}") << 200 << true << "0.0%";
    QTest::newRow("count 0") << QByteArray(R"({"high_load_count":0,"avg_cpu":12})") << 200 << true
                             << "12.0%";
}

void TestMonitorView::insightFailuresShowTheEmptyTexts() {
    QFETCH(QByteArray, weeklyBody);
    QFETCH(int, weeklyStatus);
    QFETCH(bool, statsShown);
    QFETCH(QString, avgCpu);

    FixtureServer brain;
    brain.on("GET", events, Reply::json(R"({"events":[]})")); // an object, not a list
    brain.on("GET", weekly,
             weeklyStatus == 0 ? Reply::hanging() : Reply::json(weeklyBody, weeklyStatus));
    Monitor m(brain);
    m.open();
    // Waits first for the summary request to reach the server; otherwise the next wait could
    // succeed before anything was sent. That one allows 1500 + 2000 = 3500 ms, enough for the
    // hanging read to reach its deadline.
    QTRY_VERIFY_WITH_TIMEOUT(brain.count("GET", weekly) >= 1, 2000);
    // Past the read deadline: the hanging read has been given up.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsInFlight(m.state), int(viewTimings().read.count()) + 2000);

    QVERIFY(m.shown("noEvents"));
    QCOMPARE(m.text("noEvents"), QStringLiteral("No high-load events in the last 7 days"));
    QVERIFY(!m.view.find("eventBox0"));
    QCOMPARE(m.shown("weeklyLoading"), !statsShown);
    QCOMPARE(m.text("weeklyLoading"), QStringLiteral("Loading weekly summary..."));
    QCOMPARE(m.shown("weeklyStats"), statsShown);
    // Holds for each row: without a summary, without a count, and with a count of 0.
    QVERIFY(!m.shown("highLoadWarning"));
    if (statsShown) {
        QCOMPARE(m.text("avgCpu", "value"), avgCpu);
        QCOMPARE(m.text("peakCpu", "value"), QStringLiteral("0.0%"));
        QCOMPARE(m.text("avgTemp", "value"), QStringLiteral("0.0°C"));
        QCOMPARE(m.text("peakTemp", "value"), QStringLiteral("0.0°C"));
    }
}

void TestMonitorView::collapseAndExpandStartFromTheEmptyTexts() {
    FixtureServer brain;
    const auto slow = [](const QByteArray& body) {
        Reply r = Reply::json(body);
        // The delay leaves a gap between opening the card and the answers, in which the empty
        // texts can be checked. Without it the data might already be there when open returns.
        r.delay = std::chrono::milliseconds(300);
        return r;
    };
    brain.on("GET", events, slow(R"([{"duration_secs":45}])"));
    brain.on("GET", weekly, slow(R"({"high_load_count":3})"));
    Monitor m(brain);
    m.open();
    QVERIFY(m.shown("noEvents") && m.shown("weeklyLoading"));
    QTRY_VERIFY(m.view.find("eventBox0") && m.shown("highLoadWarning"));

    m.state.toggleSystemMonitor();
    m.view.waitForRepaint();
    QVERIFY(!m.view.find("cpuCard"));
    m.state.toggleSystemMonitor();
    m.view.waitForRepaint();
    // The earlier event and summary do not carry over: reopening shows the empty texts until the
    // delayed answers come in again.
    QVERIFY(m.shown("noEvents"));
    QVERIFY(m.shown("weeklyLoading"));
    QVERIFY(!m.view.find("eventBox0"));
    QTRY_VERIFY(m.view.find("eventBox0") && m.shown("highLoadWarning"));
}

int main(int argc, char* argv[]) {
    // Charts need the widgets application object.
    QApplication app(argc, argv);
    // The application object is created first and serves the whole run. The result of qExec is the
    // number of failures, so the process exits with 0 only when nothing failed.
    TestMonitorView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_monitor_view.moc"
