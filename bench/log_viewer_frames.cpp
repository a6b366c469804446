// The log viewer on the real page against the simulator, on a display (run it under
// xvfb-run): a container's log of 5,000 lines from its request, and from its answer read, to
// the dialog's first frame, and each keystroke in the filter to the frame that shows its
// result. Writes screenshots of a followed service log and a filtered container log into the
// folder given first.
#include "brain_sim.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using Clock = std::chrono::steady_clock;

namespace {

long long now() {
    return Clock::now().time_since_epoch().count();
}

// The first frame swapped after a moment: armed with the moment, it keeps that frame's time
// (a wait for "a frame after the moment" would see a later one when several pass).
struct FirstFrame {
    std::atomic<long long> since{0};
    std::atomic<long long> swapped{0};

    void arm(long long moment) {
        swapped = 0;
        since = moment;
    }
    void onSwap() {
        const long long t = now();
        const long long moment = since.load();
        if (moment != 0 && swapped.load() == 0 && t > moment)
            swapped = t;
    }
    // Waits for that frame and gives its time from `from` (read after the wait) in ms.
    double msFrom(const long long& from) {
        if (!QTest::qWaitFor([&] { return swapped.load() != 0; }, 5000))
            qWarning("no frame drawn");
        const double ms = (swapped.load() - from) / 1e6;
        since = 0;
        swapped = 0;
        return ms;
    }
};

QByteArray containerLog(int lines) {
    nlohmann::json logs = nlohmann::json::array();
    const char* kinds[] = {"GET /api/metrics 200 3ms", "[warn] upstream response buffered",
                           "[error] connect() failed (111: Connection refused) upstream",
                           "POST /rest/workflows/run 201 48ms"};
    for (int i = 0; i < lines; ++i)
        logs.push_back(QStringLiteral("2026-12-16T21:%1:%2Z %3 #%4")
                           .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0'))
                           .arg(QLatin1StringView(kinds[i % 4]))
                           .arg(i)
                           .toStdString());
    return QByteArray::fromStdString(nlohmann::json{{"logs", logs}}.dump());
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("log-shots"));
    QDir().mkpath(out.path());

    sim::BrainSim brain(sim::BrainSim::Options::systemPorts());
    sim::addAllRoutes(brain);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(brain.apiPort());
    AdminDashboardState state(test::loopbackSettings(url, url), Timings{});
    // Stamped before the page's own handler makes the dialog: connected first, it runs first.
    long long answered = 0;
    FirstFrame first;
    QObject::connect(&state, &AdminDashboardState::containerLogsRequested, [&] {
        answered = now();
        first.arm(answered);
    });
    test::ViewHarness view(state);
    QQuickWindow* window = view.window();
    window->resize(1200, 860);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("no window: run under xvfb-run");
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { first.onSwap(); }, Qt::DirectConnection);
    const auto shoot = [&](const QString& name) {
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!window->grabWindow().save(path))
            qWarning("could not write %s", qPrintable(path));
        else
            qInfo("wrote %s", qPrintable(path));
    };
    const auto openDialog = [&](const QString& name) -> QObject* {
        QObject* dialog = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    dialog = view.dialog(name);
                    return dialog && dialog->property("opened").toBool();
                },
                10000))
            qFatal("%s did not open", qPrintable(name));
        return dialog;
    };
    const auto closeDialog = [&](QObject* dialog, const QString& name) {
        QMetaObject::invokeMethod(dialog, "close");
        if (!QTest::qWaitFor([&] { return !view.dialog(name); }, 5000))
            qFatal("%s did not close", qPrintable(name));
    };

    state.connectToBrainPC();
    if (!QTest::qWaitFor([&] { return state.isConnected() && !state.containerRows().isEmpty(); },
                         15000))
        qFatal("did not connect to the simulator");

    // A followed service log: opened, then a few polls' worth of new lines.
    state.showServiceLogs(QStringLiteral("nginx"));
    QObject* service = openDialog(QStringLiteral("serviceLogsDialog"));
    QTest::qWait(7000);
    shoot(QStringLiteral("logs-service-followed"));
    closeDialog(service, QStringLiteral("serviceLogsDialog"));

    // 5,000 lines of a container, answered by the simulator.
    const ContainerRow container = state.containerRows().constFirst();
    brain.addFault({"GET", "/docker/" + container.id.toUtf8() + "/logs",
                    sim::Reply::json(containerLog(5000)), -1});
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    QList<double> clicks, opens, keys;
    for (int run = 0; run < runs; ++run) {
        const long long clicked = now();
        state.showContainerLogs(container.id, container.name);
        // The first frame after the answer shows the dialog with its lines (as its opening
        // transition starts).
        const double fromAnswer = first.msFrom(answered);
        opens.append(fromAnswer);
        clicks.append(fromAnswer + (answered - clicked) / 1e6);
        QObject* dialog = openDialog(QStringLiteral("containerLogsDialog"));
        QTest::qWait(400);

        QQuickItem* filter =
            test::ViewHarness::findInTree(window->contentItem(), QStringLiteral("logFilter"));
        filter->forceActiveFocus();
        for (const QChar c : QStringLiteral("refused")) {
            QTest::qWait(50);
            const long long typed = now();
            first.arm(typed);
            QTest::keyClick(window, c.toLatin1());
            keys.append(first.msFrom(typed));
        }
        if (run == 0) {
            QTest::qWait(300);
            shoot(QStringLiteral("logs-container-filtered"));
        }
        closeDialog(dialog, QStringLiteral("containerLogsDialog"));
        QTest::qWait(300);
    }
    std::sort(clicks.begin(), clicks.end());
    std::sort(opens.begin(), opens.end());
    std::sort(keys.begin(), keys.end());
    qInfo("5000 lines, request sent to first frame: median %.1f ms, worst %.1f ms (%lld runs)",
          clicks.at(clicks.size() / 2), clicks.last(), qsizetype(clicks.size()));
    qInfo("5000 lines, answer read to first frame: median %.1f ms, worst %.1f ms (%lld runs)",
          opens.at(opens.size() / 2), opens.last(), qsizetype(opens.size()));
    qInfo("filter keystroke to frame: median %.1f ms, worst %.1f ms (%lld keys)",
          keys.at(keys.size() / 2), keys.last(), qsizetype(keys.size()));
    return 0;
}
