// End to end: the real kavrel-brain program, reading this machine's /proc and /sys,
// and the real dashboard on a display, connected over loopback. Writes a screenshot.
#include "brain_process.h"
#include "dashboard/admin_dashboard_state.h"
#include "monitor/history.h"
#include "monitor/metrics_view.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace kavrel;

namespace {

// MemTotal of this machine, in GB of 1073741824 bytes.
double machineRamGb() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            return line.simplified().split(' ').value(1).toDouble() * 1024 / 1073741824.0;
    }
    return -1;
}

// The samples the brain has stored in the last hour, read as the dashboard reads them.
qsizetype storedSamples(const QString& base) {
    kavrel::BrainApi api;
    const QUrl url = kavrel::BrainApi::url(
        base, {QStringLiteral("metrics"), QStringLiteral("hardware"), QStringLiteral("history")},
        kavrel::historyQuery(std::chrono::system_clock::now(), QStringLiteral("1h")));
    const kavrel::ApiResult result = kavrel::test::resultOf(
        api.send(kavrel::Method::Get, url, std::chrono::seconds(2), kavrel::Answer::Body));
    const auto samples = result.ok() ? kavrel::parseJsonArray(result.body) : std::nullopt;
    return samples ? qsizetype(samples->size()) : 0;
}

} // namespace

class E2eBrainDashboard : public QObject {
    Q_OBJECT

private slots:
    void dashboardShowsThisMachine() {
        BrainProcess brain;
        QVERIFY2(brain.start("sample_interval = 1\n"), brain.log.constData());
        // A couple of stored samples for the charts.
        QTRY_VERIFY_WITH_TIMEOUT(storedSamples(brain.url()) >= 2, 10000);

        DashboardOn dashboard(brain.url());
        QVERIFY(dashboard.connect());
        AdminDashboardState& state = dashboard.state;
        const test::ViewHarness& view = dashboard.view;
        QTRY_VERIFY_WITH_TIMEOUT(state.metricsSnapshot() && !state.isLoadingMetrics(), 10000);
        QVERIFY(!state.isMockData());

        // The real RAM total reaches the dashboard exactly.
        const MetricsSnapshot& snapshot = *state.metricsSnapshot();
        QCOMPARE(snapshot.memory.total_gb, machineRamGb());
        QVERIFY(!snapshot.disks.isEmpty());
        QVERIFY(snapshot.cpu.usage_percent >= 0 && snapshot.cpu.usage_percent <= 100);

        QTRY_VERIFY_WITH_TIMEOUT(state.hasHistory(), 10000);
        view.waitForRepaint();
        const MetricsView shown = state.metrics();
        QCOMPARE(test::textOf(view.part(QStringLiteral("ramCard"), QStringLiteral("value"))),
                 shown.ram);
        QCOMPARE(test::textOf(view.part(QStringLiteral("diskCard0"), QStringLiteral("value"))),
                 shown.disks.first().value);
        // The further figures this machine has, as the service reads them, on their cards: the
        // interfaces once two readings gave rates (none in a namespace with loopback alone),
        // each disk's device I/O.
        QTRY_VERIFY_WITH_TIMEOUT(
            (view.waitForRepaint(), !state.metrics().network.isEmpty()) ||
                state.metricsSnapshot()
                    ->machine.network.value_or(QList<brain_api::InterfaceRates>())
                    .isEmpty(),
            10000);
        const MetricsView further = state.metrics();
        qInfo("%lld interfaces, disk I/O \"%s\", %lld GPU processes, %lld power and fan rows",
              qsizetype(further.network.size()), qPrintable(further.disks.first().io),
              qsizetype(further.gpuProcesses.size()), qsizetype(further.powerAndFans.size()));
        if (!further.network.isEmpty())
            QCOMPARE(test::textOf(view.part(QStringLiteral("networkRow0"), QStringLiteral("name"))),
                     further.network.first().name);
        QCOMPARE(test::textOf(view.part(QStringLiteral("diskCard0"), QStringLiteral("detail"))),
                 further.disks.first().io);

        // The monitor at the top of the window, after the connect notification has gone.
        view.reveal(view.find(QStringLiteral("systemMonitorCard")));
        QTRY_VERIFY_WITH_TIMEOUT(!test::ViewHarness::shown(view.find(QStringLiteral("snackBar"))),
                                 10000);
        view.waitForRepaint();
        QDir().mkpath(QStringLiteral(KAVREL_SCREENSHOT_DIR));
        const QString shot = QDir(QStringLiteral(KAVREL_SCREENSHOT_DIR)).filePath("brain-e2e.png");
        QVERIFY(view.grab().save(shot));
        qInfo("wrote %s", qPrintable(shot));

        QCOMPARE(brain.stop(), 0);
        QVERIFY2(brain.log.contains("<6>started ") && brain.log.contains("<6>stopped"),
                 brain.log.constData());
    }
};

QTEST_MAIN(E2eBrainDashboard)
#include "e2e_brain_dashboard.moc"
