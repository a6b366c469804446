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

// Waits for the first frame swapped after `since` and gives its time from `since` in ms.
double toNextFrame(const std::atomic<long long>& lastSwap, long long since) {
    if (!QTest::qWaitFor([&] { return lastSwap.load() > since; }, 5000))
        qWarning("no frame drawn");
    return (lastSwap.load() - since) / 1e6;
}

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
    test::ViewHarness view(state);
    QQuickWindow* window = view.window();
    window->resize(1200, 860);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qFatal("no window: run under xvfb-run");
    std::atomic<long long> lastSwap{0};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { lastSwap = now(); },
        Qt::DirectConnection);
    const auto shoot = [&](const QString& name) {
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!window->grabWindow().save(path))
            qWarning("could not write %s", qPrintable(path));
        else
            qInfo("wrote %s", qPrintable(path));
    };
    const auto openDialog = [&](const QString& name) -> QObject* {
        QObject* dialog = nullptr;
        QTest::qWaitFor(
            [&] {
                dialog = view.dialog(name);
                return dialog && dialog->property("opened").toBool();
            },
            10000);
        return dialog;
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
    QMetaObject::invokeMethod(service, "close");
    QTest::qWaitFor([&] { return !view.dialog(QStringLiteral("serviceLogsDialog")); }, 5000);

    // 5,000 lines of a container, answered by the simulator.
    const ContainerRow container = state.containerRows().constFirst();
    brain.addFault({"GET", "/docker/" + container.id.toUtf8() + "/logs",
                    sim::Reply::json(containerLog(5000)), -1});
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    QList<double> clicks, opens, keys;
    for (int run = 0; run < runs; ++run) {
        long long answered = 0;
        const auto stamp = QObject::connect(&state, &AdminDashboardState::containerLogsRequested,
                                            [&] { answered = now(); });
        const long long clicked = now();
        state.showContainerLogs(container.id, container.name);
        QObject* dialog = openDialog(QStringLiteral("containerLogsDialog"));
        QObject::disconnect(stamp);
        if (!dialog)
            qFatal("the container's logs did not open");
        // The first frame after the answer shows the dialog with its lines.
        opens.append(toNextFrame(lastSwap, answered));
        clicks.append((lastSwap.load() - clicked) / 1e6);
        QTest::qWait(400); // the opening transition ends

        QQuickItem* filter =
            test::ViewHarness::findInTree(window->contentItem(), QStringLiteral("logFilter"));
        filter->forceActiveFocus();
        for (const QChar c : QStringLiteral("refused")) {
            QTest::qWait(50);
            const long long typed = now();
            QTest::keyClick(window, c.toLatin1());
            keys.append(toNextFrame(lastSwap, typed));
        }
        if (run == 0) {
            QTest::qWait(300);
            shoot(QStringLiteral("logs-container-filtered"));
        }
        QMetaObject::invokeMethod(dialog, "close");
        QTest::qWaitFor([&] { return !view.dialog(QStringLiteral("containerLogsDialog")); }, 5000);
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
