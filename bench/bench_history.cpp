// The parts of showing a week of history that do not need a display: reading the answer
// into samples, and replacing the points of the four series (as the chart feed does).
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "dashboard/admin_dashboard_state.h"
#include "fixture_server.h"
#include "monitor/history_chart_feed.h"
#include "week.h"

#include <QApplication>
#include <QChart>
#include <QDeadlineTimer>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QSplineSeries>

#include <benchmark/benchmark.h>

using namespace kavrel;

namespace {

const QByteArray week = bench::weekOfSamples();

// The week as a parsed tree, which the history reader no longer builds: for comparison.
void parseWeek(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJsonArray(week));
}
BENCHMARK(parseWeek)->Unit(benchmark::kMillisecond);

void readWeek(benchmark::State& state) {
    for (auto _ : state) {
        const auto points = readMetricsHistory(week);
        benchmark::DoNotOptimize(points);
    }
}
BENCHMARK(readWeek)->Unit(benchmark::kMillisecond);

// The feed filling the series of the three charts (each in its own chart, so that
// replacing points does the chart's own bookkeeping too).
void feedWeek(benchmark::State& state) {
    // The dashboard holds the week as connecting to a Brain PC that has it leaves it.
    fixture::FixtureServer brain;
    brain.on("GET", "/health", fixture::Reply::withStatus(200));
    brain.on("GET", "/metrics/hardware/history", fixture::Reply::json(week));
    BuiltInSettings settings;
    settings.defaultBaseUrl = settings.fallbackBaseUrl = brain.baseUrl();
    AdminDashboardState dashboard(settings, Timings{});
    dashboard.connectToBrainPC();
    const QDeadlineTimer deadline(10000);
    while (!dashboard.hasHistory() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!dashboard.hasHistory()) {
        state.SkipWithError("the fixture's week did not arrive");
        return;
    }
    QChart cpu, ram, gpu;
    auto* usage = new QLineSeries;
    auto* temperature = new QLineSeries;
    auto* ramLine = new QLineSeries;
    auto* gpuLine = new QLineSeries;
    cpu.addSeries(usage);
    cpu.addSeries(temperature);
    ram.addSeries(ramLine);
    gpu.addSeries(gpuLine);
    HistoryChartFeed cpuFeed, ramFeed, gpuFeed;
    cpuFeed.setProperty("cpuUsage", QVariant::fromValue<QXYSeries*>(usage));
    cpuFeed.setProperty("cpuTemperature", QVariant::fromValue<QXYSeries*>(temperature));
    ramFeed.setProperty("ramUsage", QVariant::fromValue<QXYSeries*>(ramLine));
    gpuFeed.setProperty("gpuTemperature", QVariant::fromValue<QXYSeries*>(gpuLine));
    for (HistoryChartFeed* feed : {&cpuFeed, &ramFeed, &gpuFeed}) {
        feed->setProperty("dashboard", QVariant::fromValue(&dashboard));
        feed->componentComplete();
    }
    for (auto _ : state)
        emit dashboard.metricsHistoryChanged();
    state.counters["points"] = double(usage->count());
}
BENCHMARK(feedWeek)->Unit(benchmark::kMillisecond);

// Drawing one chart of the week as the chart view does: its scene into an image.
void drawWeek(benchmark::State& state) {
    const auto points = readMetricsHistory(week);
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    chart->resize(1100, 300);
    chart->legend()->hide();
    for (int i = 0; i < state.range(1); ++i) {
        QXYSeries* series =
            state.range(0) ? static_cast<QXYSeries*>(new QSplineSeries) : new QLineSeries;
        QList<QPointF> line;
        for (qsizetype x = 0; x < points->size(); ++x)
            line.append({double(x), i ? points->at(x).cpuTemp : points->at(x).cpuUsage});
        series->replace(line);
        series->setPen(QPen(Qt::blue, 2));
        chart->addSeries(series);
    }
    chart->createDefaultAxes();
    QImage image(1100, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, state.range(2));
        scene.render(&painter);
    }
}
BENCHMARK(drawWeek)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"spline", "series", "antialiased"})
    ->Args({1, 2, 1})
    ->Args({1, 2, 0})
    ->Args({0, 2, 1})
    ->Args({0, 2, 0})
    ->Args({1, 1, 1});

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv); // charts are graphics widgets
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
