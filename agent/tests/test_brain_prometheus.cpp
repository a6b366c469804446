// /metrics in Prometheus' text format, as promtool (Debian's prometheus package) checks it.
#include "agent_fixture.h"
#include "exposition.h"
#include "live_brain.h"

#include <QProcess>
#include <QTest>

using namespace kavrel::brain;

namespace {

// promtool's verdict on an exposition: empty when it accepts it.
QString promtoolProblems(const QByteArray& text) {
    // The text goes to promtool's standard input, and the verdict combines its exit code with
    // whatever it printed on either stream.
    QProcess promtool;
    promtool.start(QStringLiteral(KAVREL_PROMTOOL),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    // A missing tool comes back as a problem text, so the test fails instead of passing unchecked.
    if (!promtool.waitForStarted())
        return QStringLiteral("promtool did not start (is the prometheus package installed?)");
    promtool.write(text);
    // promtool reads its input to the end, so without this it would keep waiting until the timeout
    // below.
    promtool.closeWriteChannel();
    promtool.waitForFinished(10000);
    const QString said =
        QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
    // Output with exit code 0 still counts as a problem, so a mere remark from promtool fails the
    // row too.
    return promtool.exitCode() == 0 && said.trimmed().isEmpty() ? QString() : said;
}

} // namespace

class TestBrainPrometheus : public QObject {
    Q_OBJECT

private slots:
    void promtoolAccepts_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the fixture machine")
            << true << QString()
            << QStringList{"kavrel_cpu_usage_ratio 0.4",
                           "kavrel_cpu_temperature_celsius 61.5",
                           "kavrel_memory_total_bytes 34359738368",
                           "kavrel_memory_used_bytes 17179869184",
                           "kavrel_filesystem_size_bytes{device=\"/dev/nvme0n1p2\",mountpoint=\"/"
                           "\"} 1000000000000",
                           "kavrel_gpu_temperature_celsius{name=\"AMD Radeon (card0)\"} 47",
                           "kavrel_cpu_high_load 0",
                           "kavrel_cpu_high_load_threshold_ratio 0.9",
                           "kavrel_cpu_high_load_events 1"};
        QTest::newRow("nothing but the CPU")
            << false << QString()
            << QStringList{"kavrel_cpu_usage_ratio 0",
                           "kavrel_brain_build_info{version=\"" KAVREL_BRAIN_VERSION "\"} 1"};
        QTest::newRow("label escapes") << false << QStringLiteral("/dev/odd\"name\\x")
                                       << QStringList{"device=\"/dev/odd\\\"name\\\\x\""};
    }
    void promtoolAccepts() {
        QFETCH(bool, full);
        QFETCH(QString, device);
        QFETCH(QStringList, lines);
        AgentFixture fixture(30);
        Reading reading = full ? *fixture.live.get() : Reading{};
        if (!device.isEmpty())
            reading.disks.append(
                {device, QStringLiteral("/mnt/a\nb"), {100, 50}, std::nullopt, {}});
        const QByteArray text = prometheusText(
            reading, fixture.insights.week(QDateTime::currentSecsSinceEpoch()).get(), 90);
        for (const QString& line : lines)
            QVERIFY2(text.contains(line.toUtf8()),
                     qPrintable(line + u'\n' + QString::fromUtf8(text)));
        const QString problems = promtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + QString::fromUtf8(text)));
    }

    // What a running service serves, on a machine with every kind of device and alert rules on.
    void promtoolAcceptsLive() {
        LiveBrain brain;
        const QString problem = brain.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QByteArray text = brain.get("/metrics");
        QVERIFY(text.contains("kavrel_brain_alerts_firing{"));
        for (const char* series :
             {"kavrel_network_receive_bytes_total{", "kavrel_disk_io_time_seconds_total{",
              "kavrel_container_cpu_usage_seconds_total{container=\"ollama\"}",
              "kavrel_gpu_process_memory_bytes{", "kavrel_fan_speed_rpm{",
              "kavrel_gpu_power_watts{"})
            QVERIFY2(text.contains(series), series);
        const QString problems = promtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + QString::fromUtf8(text)));
    }

    // The alerts' gauges as the service appends them to the readings'.
    void alertGauges() {
        const QByteArray text =
            prometheusText(Reading{}, nullptr, 90) +
            alertsExposition({{QStringLiteral("disk"), 2}, {QStringLiteral("ram"), 0}}, 3);
        for (const char* line : {"kavrel_brain_alerts_firing{rule=\"disk\"} 2\n",
                                 "kavrel_brain_alerts_firing{rule=\"ram\"} 0\n",
                                 "kavrel_brain_alert_outbox_length 3\n"})
            QVERIFY2(text.contains(line), text.constData());
        const QString problems = promtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + QString::fromUtf8(text)));
    }
};

QTEST_GUILESS_MAIN(TestBrainPrometheus)
#include "test_brain_prometheus.moc"
