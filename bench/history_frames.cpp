// Shows a week of history on the real page against the simulator, on a display (run it
// under xvfb-run), and reports: how long from the history's arrival to the charts drawn,
// the longest frame and the longest stall of the UI thread while the 5 s poll keeps
// repainting, and the process's RSS. Writes screenshots of both history sections for
// the ranges 1h and 7d into the folder given as the first argument.
#include "brain_sim.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <chrono>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

QString rss() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return QString::fromLatin1(line.mid(6).simplified());
    return QStringLiteral("?");
}

// Frame times as the window reports them: from the UI thread's start of a frame to the
// swap, and the swaps themselves.
struct FrameClock {
    explicit FrameClock(QQuickWindow* window) {
        QObject::connect(
            window, &QQuickWindow::afterAnimating, window,
            [this] { frameStart = Clock::now().time_since_epoch().count(); }, Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                const auto now = Clock::now().time_since_epoch().count();
                lastSwap = now;
                ++swaps;
                const auto start = frameStart.load();
                if (start != 0)
                    longest = std::max<long long>(longest, now - start);
            },
            Qt::DirectConnection);
    }
    void reset() {
        longest = 0;
        swaps = 0;
    }
    double longestMs() const { return longest / 1e6; }

    std::atomic<long long> frameStart{0}, lastSwap{0}, longest{0};
    std::atomic<int> swaps{0};
};

// The longest time the UI thread kept a 10 ms timer waiting beyond its period.
struct StallProbe {
    StallProbe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const auto now = Clock::now();
            longest = std::max(longest, msSince(last, now) - 10);
            last = now;
        });
    }
    void start() {
        longest = 0;
        last = Clock::now();
        timer.start(10);
    }
    QTimer timer;
    Clock::time_point last;
    double longest = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("history-shots"));
    QDir().mkpath(out.path());

    sim::BrainSim brain(sim::BrainSim::Options::systemPorts());
    sim::addAllRoutes(brain);

    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    AdminDashboardState state(test::loopbackSettings(url, url), Timings{});
    // Connected before the page is: this stamp comes before the charts take the history.
    Clock::time_point historyArrived;
    QObject::connect(&state, &AdminDashboardState::metricsHistoryChanged,
                     [&] { historyArrived = Clock::now(); });

    test::ViewHarness view(state);
    QQuickWindow* window = view.window();
    window->resize(1280, 1400);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("no window: run under xvfb-run");
    FrameClock frames(window);
    StallProbe stalls;

    state.connectToBrainPC();
    if (!QTest::qWaitFor(
            [&] { return state.isConnected() && state.hasMetrics() && !state.isLoadingHistory(); },
            15000))
        qFatal("did not connect to the simulator");
    state.toggleSystemMonitor();
    QTest::qWait(1500);

    auto* flickable = qobject_cast<QQuickItem*>(
        test::ViewHarness::findInTree(window->contentItem(), QStringLiteral("page"))
            ->parentItem()
            ->parentItem());
    const auto shoot = [&](const QString& section, const QString& name) {
        QQuickItem* item = test::ViewHarness::findInTree(window->contentItem(), section);
        const qreal top = item->mapToItem(flickable->childItems().constFirst(), QPointF(0, 0)).y();
        flickable->setProperty("contentY", std::max(0.0, top - 80));
        QTest::qWait(600);
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!window->grabWindow().save(path))
            qWarning("could not write %s", qPrintable(path));
        else
            qInfo("wrote %s", qPrintable(path));
    };
    const auto showRange = [&](const QString& range) {
        const auto asked = Clock::now();
        frames.reset();
        state.selectTimeRange(range);
        if (!QTest::qWaitFor([&] { return !state.isLoadingHistory(); }, 15000))
            qFatal("no history for %s", qPrintable(range));
        const auto arrivedAt = historyArrived;
        // The first swap after the history arrived has the new points; the animation
        // may add a few more.
        if (!QTest::qWaitFor([&] { return frames.lastSwap > arrivedAt.time_since_epoch().count(); },
                             5000))
            qWarning("no frame drawn after the %s history arrived", qPrintable(range));
        const double firstFrame = (frames.lastSwap - arrivedAt.time_since_epoch().count()) / 1e6;
        QTest::qWait(600);
        const double settled = (frames.lastSwap - arrivedAt.time_since_epoch().count()) / 1e6;
        qInfo("%s: %lld samples; asked to arrived %.1f ms; arrived to first frame %.1f ms, to last "
              "frame %.1f ms "
              "(%d frames, longest %.1f ms)",
              qPrintable(range),
              qsizetype(state.metricsHistory() ? state.metricsHistory()->size() : -1),
              msSince(asked, arrivedAt), firstFrame, settled, frames.swaps.load(),
              frames.longestMs());
    };

    shoot(QStringLiteral("cpuHistory"), QStringLiteral("history-1h-cpu"));
    shoot(QStringLiteral("chartsHistory"), QStringLiteral("history-1h-ram-gpu"));

    showRange(QStringLiteral("7d"));
    shoot(QStringLiteral("cpuHistory"), QStringLiteral("history-7d-cpu"));

    // The poll keeps repainting with the week shown on screen; the charts' scenes should
    // not change (each change means drawing 10,000 points again).
    int chartRedraws = 0;
    for (const char* chart : {"cpuChart", "ramChart", "gpuChart"})
        for (QGraphicsScene* scene :
             test::ViewHarness::findInTree(window->contentItem(), QString::fromLatin1(chart))
                 ->findChildren<QGraphicsScene*>())
            QObject::connect(scene, &QGraphicsScene::changed, [&] { ++chartRedraws; });
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 30;
    frames.reset();
    stalls.start();
    QTest::qWait(seconds * 1000);
    qInfo("polling %d s with 7d shown: %d frames, %d chart redraws, longest frame %.1f ms, longest "
          "UI stall %.1f ms; "
          "RSS %s",
          seconds, frames.swaps.load(), chartRedraws, frames.longestMs(), stalls.longest,
          qPrintable(rss()));

    shoot(QStringLiteral("chartsHistory"), QStringLiteral("history-7d-ram-gpu"));
    showRange(QStringLiteral("1h"));
    showRange(QStringLiteral("7d"));
    return 0;
}
