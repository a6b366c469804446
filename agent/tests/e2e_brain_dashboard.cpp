// End to end: the real kavrel-brain program, reading this machine's /proc and /sys,
// and the real dashboard on a display, connected over loopback. Writes a screenshot.
#include "brain/metrics.h"
#include "dashboard/admin_dashboard_state.h"
#include "support/test_env.h"
#include "support/view_harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrel;

namespace {

// MemTotal of this machine, in GB of 1073741824 bytes.
double machineRamGb()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:"))
            return line.simplified().split(' ').value(1).toDouble() * 1024 / 1073741824.0;
    }
    return -1;
}

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class E2eBrainDashboard : public QObject {
    Q_OBJECT

private slots:
    void dashboardShowsThisMachine()
    {
        QTemporaryDir dir;
        const quint16 port = freeLoopbackPort();
        const QString config = dir.filePath("kavrel-brain.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("listen = 127.0.0.1:%1\ndatabase = %2\nsample_interval = 1\n")
                       .arg(port)
                       .arg(dir.filePath("history.db"))
                       .toUtf8());
        file.close();

        QProcess brain;
        brain.setProcessChannelMode(QProcess::SeparateChannels);
        brain.start(QStringLiteral(KAVREL_BRAIN_EXECUTABLE), {QStringLiteral("--config"), config});
        QVERIFY(brain.waitForStarted());
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += brain.readAllStandardError()).contains("started"), 10000);
        QTest::qWait(2500); // a couple of stored samples for the charts

        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        Timings timings;
        timings.firstUpdateCheck = std::chrono::hours(1);
        AdminDashboardState state(test::loopbackSettings(url, url), timings);
        test::ViewHarness view(state);
        view.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.window()));
        state.connectToBrainPC();
        QTRY_VERIFY_WITH_TIMEOUT(state._isConnected, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(state._metrics && !state._isLoadingMetrics, 10000);
        QVERIFY(!state._isMockData);

        // The real RAM total reaches the dashboard exactly.
        QCOMPARE(state._metrics->memory.total_gb, machineRamGb());
        QVERIFY(!state._metrics->disks.isEmpty());
        QVERIFY(state._metrics->cpu.usage_percent >= 0 && state._metrics->cpu.usage_percent <= 100);

        if (!state._isSystemMonitorExpanded)
            state.toggleSystemMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(state._metricsHistory && !state._metricsHistory->isEmpty(), 10000);
        test::ViewHarness::settle(500);
        const QVariantMap shown = metricsView(*state._metrics);
        QCOMPARE(test::textOf(view.part(QStringLiteral("ramCard"), QStringLiteral("value"))), shown.value("ram").toString());
        QCOMPARE(test::textOf(view.part(QStringLiteral("diskCard0"), QStringLiteral("value"))),
                 shown.value("disks").toList().first().toMap().value("value").toString());

        // The monitor at the top of the window, after the connect notification has gone.
        view.reveal(view.find(QStringLiteral("systemMonitorCard")));
        test::ViewHarness::settle(4500);
        QDir().mkpath(QStringLiteral(KAVREL_SCREENSHOT_DIR));
        const QString shot = QDir(QStringLiteral(KAVREL_SCREENSHOT_DIR)).filePath("brain-e2e.png");
        QVERIFY(view.grab().save(shot));
        qInfo("wrote %s", qPrintable(shot));

        brain.terminate();
        QVERIFY(brain.waitForFinished(5000));
        QCOMPARE(brain.exitCode(), 0);
        log += brain.readAllStandardError();
        QVERIFY2(log.contains("<6>started ") && log.contains("<6>stopped"), log.constData());
    }
};

QTEST_MAIN(E2eBrainDashboard)
#include "e2e_brain_dashboard.moc"
