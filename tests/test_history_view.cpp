// The two history sections as a user sees them on the real page: what each shows in
// each state, the range selectors on the one field, the charts' series, scales and
// axes, and that a repaint without a new history leaves the charts alone.
#include "support/connected.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QValueAxis>
#include <QXYSeries>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using json = nlohmann::json;

namespace {

const QByteArray history = "/metrics/hardware/history";
const QColor blue("#1E88E5"), red("#E53935"), green("#43A047"), orange("#FB8C00");
// The axis titles are small text: the series' shades at their nearest readable tones.
const QColor blueText("#0077CE"), redText("#DC3230");
const QStringList sections{"cpuHistory", "chartsHistory"};

// `count` samples: usage i, temperature 40 + i (as "temperature" on every third), RAM
// missing at index 3, GPU 30 + i; usage given as "usage_percent" at index 4.
QByteArray samples(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        json sample = {
            {"cpu",
             {{i == 4 ? "usage_percent" : "usage", i}, {i % 3 ? "temp" : "temperature", 40 + i}}},
            {"gpu", {{"temp", 30 + i}}}};
        if (i != 3)
            sample["ram"] = {{"percent", 50 + i}};
        list.push_back(sample);
    }
    return QByteArray::fromStdString(list.dump());
}

// A dashboard on the real page, connected to `brain` (which has no metrics: the sample
// data shows) with its monitor open; connecting fetches the history of the selected range.
struct Page {
    explicit Page(FixtureServer& brain, Timings timings = quietTimings())
        : state(loopbackSettings(brain.baseUrl()), timings), view(state) {
        if (!connectTo(state, brain) || !QTest::qWaitFor([&] { return state.hasMetrics(); }, 5000))
            qFatal("the dashboard did not connect to its fixture");
        state.toggleSystemMonitor();
        view.waitForRepaint();
    }
    // Waits until the answer of the history fetch under way is shown.
    void fetch() {
        QTRY_VERIFY(!state.isLoadingHistory());
        view.waitForRepaint();
    }
    template <typename T> T* object(const QString& item, const char* property) const {
        return qobject_cast<T*>(view.find(item)->property(property).value<QObject*>());
    }
    bool shown(const QString& item, const QString& name) const {
        return ViewHarness::shown(view.part(item, name));
    }
    void click(const QString& item, const QString& name) {
        QQuickItem* target = view.part(item, name);
        QVERIFY(target);
        view.reveal(target);
        QTest::mouseClick(
            view.window(), Qt::LeftButton, {},
            target->mapToScene({target->width() / 2, target->height() / 2}).toPoint());
        view.waitForRepaint();
    }

    AdminDashboardState state;
    ViewHarness view;
};

// The points a series has at whole sample indices; the curve's points between are left out.
QList<QPointF> samplePointsOf(const QXYSeries* series) {
    QList<QPointF> points;
    for (const QPointF& point : series ? series->points() : QList<QPointF>{})
        if (point.x() == std::floor(point.x()))
            points.append(point);
    return points;
}

} // namespace

class TestHistoryView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void eachSectionShowsOneContent_data();
    void eachSectionShowsOneContent();
    void sectionsStandInTheirPlaces();
    void chartsPlotEverySampleAtItsIndex();
    void cpuChartSharesOneScale();
    void rangeSelectorsShareTheField();
    void rangeSelectorByKeyboard();
    void repaintsLeaveTheChartsAlone();
};

void TestHistoryView::init() {
    QTest::failOnWarning(QRegularExpression(
        QStringLiteral("qrc:/Kavrel/"
                       "(HistorySection|RangeSelector|HistoryChart|CpuHistoryChart|"
                       "SimpleHistoryChart|CpuCard|SystemMonitor)\\.qml")));
}

void TestHistoryView::eachSectionShowsOneContent_data() {
    QTest::addColumn<int>("status"); // 0: never answers, so the fetch is still loading
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");

    QTest::newRow("loading") << 0 << QByteArray() << "historySpinner";
    QTest::newRow("samples") << 200 << samples(3) << "historyCharts";
    QTest::newRow("empty array") << 200 << QByteArray("[]") << "noHistory";
    QTest::newRow("object") << 200 << QByteArray("{}") << "noHistory";
    QTest::newRow("500") << 500 << QByteArray() << "noHistory";
}

void TestHistoryView::eachSectionShowsOneContent() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);

    // The fetch of connecting fails, so the history is absent; the next one is the row's.
    FixtureServer brain;
    int served = 0;
    brain.on("GET", history, [&](const Request&) {
        return ++served == 1 ? Reply::withStatus(500)
               : status == 0 ? Reply::hanging()
                             : Reply::json(body, status);
    });
    Page p(brain);
    p.fetch();
    for (const QString& section : sections)
        QVERIFY(p.shown(section, "noHistory"));

    p.state.selectTimeRange(QStringLiteral("6h"));
    QTRY_COMPARE(brain.count("GET", history), 2);
    if (status != 0)
        QTRY_VERIFY(!p.state.isLoadingHistory());
    p.view.waitForRepaint();

    for (const QString& section : sections) {
        for (const char* content : {"historySpinner", "historyCharts", "noHistory"})
            QVERIFY2(p.shown(section, content) == (shown == content),
                     qPrintable(section + u' ' + content));
        // A spinner draws frames only while it is shown.
        QCOMPARE(p.view.part(section, "historySpinner")->property("running").toBool(),
                 shown == u"historySpinner");
    }
    QCOMPARE(p.view.part("cpuHistory", "noHistory")->property("text").toString(),
             QStringLiteral("No historical chart data available"));
    // The chart cards keep their loading form while there is nothing to draw.
    const bool drawn = shown == u"historyCharts";
    QCOMPARE(p.view.find("ramChart")->implicitHeight(), drawn ? 250.0 : 200.0);
    QCOMPARE(p.view.part("ramChart", "chartLoading")->property("visible").toBool(),
             !drawn && p.view.find("ramChart")->isVisible());
    QCOMPARE(p.view.part("ramChart", "chartLoading")->property("text").toString(),
             QStringLiteral("Loading metrics history..."));
}

void TestHistoryView::sectionsStandInTheirPlaces() {
    FixtureServer brain;
    brain.on("GET", history, Reply::json(samples(3)));
    Page p(brain);
    p.fetch();

    QCOMPARE(p.view.part("cpuHistory", "historyTitle")->property("text").toString(),
             QStringLiteral("Historical Data"));
    QCOMPARE(p.view.part("chartsHistory", "historyTitle")->property("text").toString(),
             QStringLiteral("RAM & GPU Historical Data"));
    // CPU history last in the CPU card; RAM and GPU history last in the monitor.
    QVERIFY(p.view.top("cpuHistory") > p.view.bottom("cpuEvents"));
    QVERIFY(p.view.bottom("cpuHistory") <= p.view.bottom("cpuCard"));
    QVERIFY(p.view.top("chartsHistory") > p.view.bottom("refreshNote"));
    QVERIFY(p.view.top("gpuChart") > p.view.bottom("ramChart"));
    QVERIFY(p.view.bottom("gpuChart") <= p.view.bottom("systemMonitorCard"));

    QCOMPARE(p.view.find("cpuChart")->height(), 300.0);
    QCOMPARE(p.view.find("ramChart")->height(), 250.0);
    QCOMPARE(p.view.find("gpuChart")->height(), 250.0);
    QCOMPARE(p.view.part("ramChart", "chartTitle")->property("text").toString(),
             QStringLiteral("RAM Usage (%)"));
    QCOMPARE(p.view.part("gpuChart", "chartTitle")->property("text").toString(),
             QStringLiteral("GPU Temp (°C)"));
    // The selector sits at the right end of each header.
    for (const QString& section : sections) {
        QQuickItem* selector = p.view.part(section, "rangeSelector");
        QQuickItem* box = p.view.find(section);
        QVERIFY(qAbs(selector->mapToScene({selector->width(), 0}).x() -
                     box->mapToScene({box->width(), 0}).x()) < 1);
    }
}

void TestHistoryView::chartsPlotEverySampleAtItsIndex() {
    FixtureServer brain;
    brain.on("GET", history, Reply::json(samples(25)));
    Page p(brain);
    p.fetch();

    const auto line = [&](const QString& chart, const char* alias, QColor colour) {
        auto* series = p.object<QXYSeries>(chart, alias);
        [&] {
            QVERIFY(series);
            QCOMPARE(series->color(), colour);
            QCOMPARE(series->pen().widthF(), 2.0);
            QVERIFY(!series->pointsVisible());
        }();
        return samplePointsOf(series);
    };
    const QList<QPointF> usage = line("cpuChart", "usageSeries", blue);
    const QList<QPointF> temperature = line("cpuChart", "temperatureSeries", red);
    const QList<QPointF> ram = line("ramChart", "series", green);
    const QList<QPointF> gpu = line("gpuChart", "series", orange);
    for (const QList<QPointF>* points : {&usage, &temperature, &ram, &gpu})
        QCOMPARE(points->size(), 25);
    for (int i = 0; i < 25; ++i) {
        QCOMPARE(usage.at(i), QPointF(i, i));
        QCOMPARE(temperature.at(i), QPointF(i, 40 + i));
        QCOMPARE(ram.at(i), QPointF(i, i == 3 ? 0 : 50 + i));
        QCOMPARE(gpu.at(i), QPointF(i, 30 + i));
    }

    // Bottom labels only at multiples of 10: ticks from 0 every 10, labelled as whole numbers.
    auto* indexAxis = p.object<QValueAxis>("cpuChart", "indexAxis");
    QCOMPARE(indexAxis->tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(indexAxis->tickAnchor(), 0.0);
    QCOMPARE(indexAxis->tickInterval(), 10.0);
    QCOMPARE(indexAxis->labelFormat(), QStringLiteral("%d"));
    QCOMPARE(indexAxis->min(), 0.0);
    QCOMPARE(indexAxis->max(), 24.0);
    QVERIFY(indexAxis->titleText().isEmpty());
}

void TestHistoryView::cpuChartSharesOneScale() {
    FixtureServer brain;
    brain.on(
        "GET", history,
        Reply::json(R"([{"cpu":{"usage":12.5,"temp":71.25}},{"cpu":{"usage":45,"temp":45}}])"));
    Page p(brain);
    p.fetch();

    auto* left = p.object<QValueAxis>("cpuChart", "leftAxis");
    auto* right = p.object<QValueAxis>("cpuChart", "rightAxis");
    QVERIFY(left && right);
    // From the lowest to the highest value of both series: 45 % and 45 °C at one height.
    QCOMPARE(left->min(), 12.5);
    QCOMPARE(left->max(), 71.25);
    QCOMPARE(right->min(), left->min());
    QCOMPARE(right->max(), left->max());
    QCOMPARE(right->tickCount(), left->tickCount());
    QCOMPARE(left->labelFormat(), QStringLiteral("%d")); // the value truncated toward zero
    QCOMPARE(right->labelFormat(), QStringLiteral("%d"));
    QVERIFY(left->titleText().contains(u"CPU %") &&
            left->titleText().contains(blueText.name(), Qt::CaseInsensitive));
    QVERIFY(right->titleText().contains(u"Temp °C") &&
            right->titleText().contains(redText.name(), Qt::CaseInsensitive));
}

void TestHistoryView::rangeSelectorsShareTheField() {
    FixtureServer brain;
    brain.on("GET", history, Reply::json(samples(2)));
    Page p(brain);
    p.view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.view.window()));
    p.fetch();
    const auto checkedIn = [&](const QString& section) {
        QStringList checked;
        for (const QString& range : p.state.timeRanges())
            if (p.view.part(section, "range" + range)->property("checked").toBool())
                checked.append(range);
        return checked;
    };
    for (const QString& section : sections)
        QCOMPARE(checkedIn(section), QStringList{"1h"});

    p.click("chartsHistory", "range6h");
    QCOMPARE(p.state.selectedTimeRange(), QStringLiteral("6h"));
    for (const QString& section : sections)
        QCOMPARE(checkedIn(section), QStringList{"6h"});
    QTRY_COMPARE(brain.count("GET", history), 2);
    QTRY_VERIFY(!p.state.isLoadingHistory());

    // The selected segment, in either section, sends nothing.
    p.click("cpuHistory", "range6h");
    p.click("chartsHistory", "range6h");
    QTRY_VERIFY(!requestsInFlight(p.state)); // a click sends at once: anything sent has arrived now
    QCOMPARE(brain.count("GET", history), 2);

    p.click("cpuHistory", "range7d");
    QCOMPARE(checkedIn("chartsHistory"), QStringList{"7d"});
    QTRY_COMPARE(brain.count("GET", history), 3);
}

void TestHistoryView::rangeSelectorByKeyboard() {
    FixtureServer brain;
    brain.on("GET", history, Reply::json("[]"));
    Page p(brain);
    p.view.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.view.window()));
    p.fetch(); // the range of connecting

    QQuickItem* first = p.view.part("cpuHistory", "range1h");
    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(p.view.window(), Qt::Key_Right);
    QCOMPARE(p.state.selectedTimeRange(), QStringLiteral("6h"));
    QVERIFY(p.view.part("cpuHistory", "range6h")->hasActiveFocus());
    QTest::keyClick(p.view.window(), Qt::Key_Left);
    QTest::keyClick(p.view.window(), Qt::Key_Left); // nothing left of the first
    QCOMPARE(p.state.selectedTimeRange(), QStringLiteral("1h"));

    p.view.part("cpuHistory", "range24h")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(p.view.window(), Qt::Key_Space);
    QCOMPARE(p.state.selectedTimeRange(), QStringLiteral("24h"));
    p.view.part("cpuHistory", "range7d")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(p.view.window(), Qt::Key_Return);
    QCOMPARE(p.state.selectedTimeRange(), QStringLiteral("7d"));
    QTRY_COMPARE(brain.count("GET", history), 1 + 4);

    // Read out as a radio group.
    QAccessibleInterface* segment =
        QAccessible::queryAccessibleInterface(p.view.part("cpuHistory", "range7d"));
    QVERIFY(segment);
    QCOMPARE(segment->role(), QAccessible::RadioButton);
    QCOMPARE(segment->text(QAccessible::Name), QStringLiteral("Last 7d"));
    QVERIFY(segment->state().checked);
    QAccessibleInterface* group =
        QAccessible::queryAccessibleInterface(p.view.part("cpuHistory", "rangeSelector"));
    QCOMPARE(group->role(), QAccessible::Grouping);
    QCOMPARE(group->text(QAccessible::Name), QStringLiteral("History range"));
}

void TestHistoryView::repaintsLeaveTheChartsAlone() {
    FixtureServer brain;
    int served = 0;
    brain.on("GET", history,
             [&](const Request&) { return Reply::json(samples(++served == 1 ? 40 : 41)); });
    // Metrics every 100 ms, each with a usage of its own.
    int polled = 0;
    brain.on("GET", "/metrics/hardware/current", [&](const Request&) {
        Reply reply =
            Reply::json(QStringLiteral(R"({"cpu":{"usage":%1}})").arg(++polled).toLatin1());
        reply.delay = std::chrono::milliseconds(polled % 2 ? 30 : 0); // the spinner on for a while
        return reply;
    });
    Timings polling = quietTimings();
    polling.metricsPeriod = std::chrono::milliseconds(100);
    Page p(brain, polling);
    p.fetch();
    QList<QSignalSpy*> spies;
    for (const auto& [chart, alias] : {std::pair{"cpuChart", "usageSeries"},
                                       {"cpuChart", "temperatureSeries"},
                                       {"ramChart", "series"},
                                       {"gpuChart", "series"}})
        spies.append(new QSignalSpy(p.object<QXYSeries>(chart, alias), &QXYSeries::pointsReplaced));
    const auto replaced = [&] {
        QList<int> counts;
        for (QSignalSpy* spy : spies)
            counts.append(int(spy->size()));
        return counts;
    };

    // The poll: new metrics, a spinner on and off, a repaint each time.
    const int before = polled;
    QTRY_VERIFY(polled >= before + 5 && p.state.metricsSnapshot()->cpu.usage_percent >= before + 5);
    p.view.waitForRepaint();
    QCOMPARE(replaced(), (QList<int>{0, 0, 0, 0}));

    p.state.selectTimeRange(QStringLiteral("6h"));
    p.fetch();
    QCOMPARE(replaced(), (QList<int>{1, 1, 1, 1}));
    QCOMPARE(samplePointsOf(p.object<QXYSeries>("gpuChart", "series")).size(), 41);
    qDeleteAll(spies);
}

int main(int argc, char* argv[]) {
    // Charts need the widgets application object.
    QApplication app(argc, argv);
    TestHistoryView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history_view.moc"
