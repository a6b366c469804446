// The metrics answers as both servers write them: what the machine does not have is left out,
// never written as 0; numbers to two decimals, bytes whole, a process's memory spelled as given.
#include "brain_api/metrics_records.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>

using namespace kavrel::brain_api;
using namespace Qt::StringLiterals;

namespace {

// Local times depend on the zone: the tests run in UTC.
constexpr qint64 march5 = 1709647651; // 2024-03-05T14:07:31Z

} // namespace

class TestMetricsRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("TZ", "UTC"); }
    void current_data();
    void current();
    void history_data();
    void history();
};

void TestMetricsRecords::current_data() {
    QTest::addColumn<CurrentMetrics>("metrics");
    QTest::addColumn<QByteArray>("written");

    CurrentMetrics bare;
    bare.time = march5;
    bare.cpu = {12.345, 8, std::nullopt};
    QTest::newRow("no sensor, no memory, no GPU, nothing listed")
        << bare
        << R"({"cpu":{"cores":8,"usage":12.35},"disk":[],"timestamp":"2024-03-05T14:07:31","top_cpu_processes":[]})"_ba;

    CurrentMetrics full = bare;
    full.cpu.temp = 51.004;
    full.ram = RamNow{50, 8589934592, 17179869184};
    full.gpu = GpuNow{u"Radeon"_s, std::nullopt, 3.333};
    full.disks = {{u"/dev/sda1"_s, u"/"_s, 41.5, 400, 1000, std::nullopt, std::nullopt}};
    full.topProcesses = {{42, u"ollama"_s, 99.999, qint64(512)}, {7, u"node"_s, 1, 512.04}};
    QTest::newRow("every group")
        << full
        << R"({"cpu":{"cores":8,"temp":51.0,"usage":12.35},"disk":[{"mountpoint":"/","name":"/dev/sda1","percent":41.5,"total":1000,"used":400}],"gpu":{"name":"Radeon","usage":3.33},"ram":{"percent":50.0,"total":17179869184,"used":8589934592},"timestamp":"2024-03-05T14:07:31","top_cpu_processes":[{"cpu_percent":100.0,"memory_mb":512,"name":"ollama","pid":42},{"cpu_percent":1.0,"memory_mb":512.0,"name":"node","pid":7}]})"_ba;
}

void TestMetricsRecords::current() {
    QFETCH(CurrentMetrics, metrics);
    QFETCH(QByteArray, written);
    QCOMPARE(QByteArray::fromStdString(writeCurrentMetrics(metrics).dump()), written);
}

void TestMetricsRecords::history_data() {
    QTest::addColumn<HistoryPoint>("point");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("no sensors, no GPU")
        << HistoryPoint{march5, 20, std::nullopt, 45.678, std::nullopt, std::nullopt, {}}
        << R"({"timestamp":"2024-03-05T14:07:31","cpu":{"usage":20},"ram":{"percent":45.68}})"_ba;
    QTest::newRow("a GPU with only its load")
        << HistoryPoint{march5, 20, 40.5, 45, std::nullopt, 7, {}}
        << R"({"timestamp":"2024-03-05T14:07:31","cpu":{"usage":20,"temp":40.5},"ram":{"percent":45},"gpu":{"usage":7}})"_ba;
    QTest::newRow("further members, one not a figure, one absent")
        << HistoryPoint{march5,
                        1,
                        std::nullopt,
                        2,
                        30,
                        4,
                        {{netReceivedMember, 1234.567}, {netSentMember, std::nan("")}, {"x", {}}}}
        << R"({"timestamp":"2024-03-05T14:07:31","cpu":{"usage":1},"ram":{"percent":2},"gpu":{"temp":30,"usage":4},"net_rx_bytes_per_s":1234.57})"_ba;
}

void TestMetricsRecords::history() {
    QFETCH(HistoryPoint, point);
    QFETCH(QByteArray, written);
    QCOMPARE(writeHistory(1, [&](qsizetype) { return point; }), '[' + written + ']');
    QCOMPARE(writeHistory(2, [&](qsizetype) { return point; }),
             '[' + written + ',' + written + ']');
    QCOMPARE(writeHistory(0, [&](qsizetype) { return point; }), "[]"_ba);
}

QTEST_GUILESS_MAIN(TestMetricsRecords)
#include "test_metrics_records.moc"
