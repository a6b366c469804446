// The machine's further figures on the wire: what one half writes the other reads back, and
// what is not a usable figure (wrong kind, negative, not finite) reads as absent, never as 0.
#include "brain_api/machine_figures.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <limits>

using namespace kavrel::brain_api;
using json = nlohmann::json;

// A failed comparison shows the JSON text. Without this QTest asks whether QDebug can print a
// json, and with mingw's headers that question tries json's conversion to Windows' MSG, which
// is incomplete there: the Windows tree did not build.
template <> char* QTest::toString(const json& value) {
    return qstrdup(value.dump().c_str());
}

namespace {

// What a reading holds, written back out: the figures that survived, and only those.
json rewritten(const json& current) {
    json out = {{"gpu", json::object()}};
    putMachineFigures(out, readMachineFigures(current));
    if (out["gpu"].empty())
        out.erase("gpu");
    return out;
}

QByteArray manyInterfaces(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"interface", "eth" + std::to_string(i)}, {"rx_bytes_per_s", i}});
    return QByteArray::fromStdString(json{{"network", list}}.dump());
}

} // namespace

class TestMachineFigures : public QObject {
    Q_OBJECT
private slots:
    void writtenAndReadBack();
    void currentAnswer_data();
    void currentAnswer();
    void elementFigures_data();
    void elementFigures();
    void gpuProcessesLargestFirst();
    void unusableValuesAreNotWritten();
};

void TestMachineFigures::writtenAndReadBack() {
    using Kind = InterfaceRates::Kind;
    MachineFigures figures;
    figures.network = QList<InterfaceRates>{{"br0", Kind::Bridge, 1234.5, 88},
                                            {"enp5s0", Kind::Physical, std::nullopt, 0.25}};
    figures.diskIo = QList<DeviceIo>{{"nvme0n1", 0, 40960, 3.2}, {"sda", {}, {}, {}}};
    figures.gpuPowerWatts = 171.25;
    figures.gpuProcesses = QList<GpuProcess>{{4242, "ollama", "ollama", 5368709120, 37.5},
                                             {977, "Xorg", std::nullopt, std::nullopt, 1}};
    figures.fans = QList<Fan>{{"cpu_fan", 1180}};
    json current = {{"cpu", {{"usage", 12.5}}}, {"gpu", {{"name", "RTX 3060"}}}};
    putMachineFigures(current, figures);
    QCOMPARE(readMachineFigures(current), figures);
    // The answer's own members are left as they were.
    QCOMPARE(current["cpu"], json({{"usage", 12.5}}));
    QCOMPARE(current["gpu"]["name"], json("RTX 3060"));

    // Rounded as the wire has them: rates to two decimals, bytes whole.
    json element = json::object();
    putContainerUsage(element, {12.3456, 734003200});
    QCOMPARE(element, json({{"cpu_percent", 12.35}, {"memory_bytes", 734003200}}));
    QCOMPARE(readContainerUsage(element), (ContainerUsage{12.35, 734003200}));

    // A Brain without these members: every figure absent, none zero.
    QCOMPARE(readMachineFigures(json::parse(R"({"cpu":{"usage":3},"gpu":{"temp":40}})")),
             MachineFigures{});
    QCOMPARE(readMachineFigures(json::array()), MachineFigures{});
}

void TestMachineFigures::currentAnswer_data() {
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("read");

    QTest::newRow("absent") << QByteArray(R"({"cpu":{"usage":3},"disk":[]})") << QByteArray("{}");
    QTest::newRow("null") << QByteArray(R"({"network":null,"fans":null,"gpu":null})")
                          << QByteArray("{}");
    QTest::newRow("known to be empty")
        << QByteArray(R"({"network":[],"disk_io":[],"gpu_processes":[],"fans":[]})")
        << QByteArray(R"({"disk_io":[],"fans":[],"gpu_processes":[],"network":[]})");
    QTest::newRow("present")
        << QByteArray(R"({"network":[{"interface":"enp5s0","kind":"physical",)"
                      R"("rx_bytes_per_s":1234.5,"tx_bytes_per_s":88}],)"
                      R"("disk_io":[{"device":"nvme0n1","read_bytes_per_s":0,)"
                      R"("write_bytes_per_s":40960,"busy_percent":3.2}],)"
                      R"("gpu":{"name":"x","power_watts":120.5},)"
                      R"("gpu_processes":[{"pid":4242,"name":"ollama","container":"ollama",)"
                      R"("memory_bytes":5368709120,"engine_percent":37.5}],)"
                      R"("fans":[{"label":"cpu_fan","rpm":1180}]})")
        << QByteArray(R"({"disk_io":[{"busy_percent":3.2,"device":"nvme0n1",)"
                      R"("read_bytes_per_s":0.0,"write_bytes_per_s":40960.0}],)"
                      R"("fans":[{"label":"cpu_fan","rpm":1180}],"gpu":{"power_watts":120.5},)"
                      R"("gpu_processes":[{"container":"ollama","engine_percent":37.5,)"
                      R"("memory_bytes":5368709120,"name":"ollama","pid":4242}],)"
                      R"("network":[{"interface":"enp5s0","kind":"physical",)"
                      R"("rx_bytes_per_s":1234.5,"tx_bytes_per_s":88.0}]})");
    QTest::newRow("a list of the wrong kind")
        << QByteArray(R"({"network":{"interface":"eth0"},"disk_io":"sda","fans":3,)"
                      R"("gpu_processes":true,"gpu":[]})")
        << QByteArray("{}");
    QTest::newRow("elements without their name, or not objects")
        << QByteArray(R"({"network":[{"rx_bytes_per_s":5},{"interface":7},{"interface":""},)"
                      R"("eth0",null,{"interface":"eth1"}],)"
                      R"("gpu_processes":[{"name":"x"},{"pid":1},{"pid":"1","name":"x"}],)"
                      R"("fans":[{"label":"f"},{"rpm":900},{"label":"g","rpm":"900"}]})")
        << QByteArray(R"({"fans":[],"gpu_processes":[],"network":[{"interface":"eth1"}]})");
    QTest::newRow("members of the wrong kind")
        << QByteArray(R"({"network":[{"interface":"eth0","kind":"wifi","rx_bytes_per_s":"12",)"
                      R"("tx_bytes_per_s":true}],)"
                      R"("disk_io":[{"device":"sda","read_bytes_per_s":[],"busy_percent":{}}],)"
                      R"("gpu":{"power_watts":"95 W"},)"
                      R"("gpu_processes":[{"pid":9,"name":"a","container":5,"memory_bytes":"1"}]})")
        << QByteArray(R"({"disk_io":[{"device":"sda"}],"gpu_processes":[{"name":"a","pid":9}],)"
                      R"("network":[{"interface":"eth0"}]})");
    QTest::newRow("negative")
        << QByteArray(R"({"network":[{"interface":"eth0","rx_bytes_per_s":-1,"tx_bytes_per_s":2}],)"
                      R"("gpu":{"power_watts":-3},"fans":[{"label":"f","rpm":-5}],)"
                      R"("gpu_processes":[{"pid":-1,"name":"a"},{"pid":2,"name":"b",)"
                      R"("memory_bytes":-10,"engine_percent":-0.5}]})")
        << QByteArray(R"({"fans":[],"gpu_processes":[{"name":"b","pid":2}],)"
                      R"("network":[{"interface":"eth0","tx_bytes_per_s":2.0}]})");
    QTest::newRow("too large for its kind")
        << QByteArray(R"({"gpu_processes":[{"pid":3,"name":"a","memory_bytes":1e19},)"
                      R"({"pid":1e30,"name":"b"}]})")
        << QByteArray(R"({"gpu_processes":[{"name":"a","pid":3}]})");
    // Past 1e306 a hundredfold is not finite: such a figure has no decimals left to round.
    QTest::newRow("too large to round")
        << QByteArray(R"({"network":[{"interface":"eth0","rx_bytes_per_s":1e308,)"
                      R"("tx_bytes_per_s":1.7976931348623157e308}]})")
        << QByteArray(R"({"network":[{"interface":"eth0","rx_bytes_per_s":1e+308,)"
                      R"("tx_bytes_per_s":1.7976931348623157e+308}]})");
    {
        json expected = json::array();
        for (int i = 0; i < int(maxListed); ++i)
            expected.push_back(
                {{"interface", "eth" + std::to_string(i)}, {"rx_bytes_per_s", double(i)}});
        QTest::newRow("a huge list: its first elements")
            << manyInterfaces(1000)
            << QByteArray::fromStdString(json{{"network", expected}}.dump());
    }
    {
        const std::string longName(5000, 'x');
        QTest::newRow("a huge name: its first characters")
            << QByteArray::fromStdString(json{{"fans", {{{"label", longName}, {"rpm", 1}}}}}.dump())
            << QByteArray::fromStdString(
                   json{{"fans", {{{"label", longName.substr(0, maxNameLength)}, {"rpm", 1}}}}}
                       .dump());
    }
}

void TestMachineFigures::currentAnswer() {
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, read);
    QCOMPARE(QByteArray::fromStdString(rewritten(json::parse(current.toStdString())).dump()), read);
}

void TestMachineFigures::elementFigures_data() {
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QByteArray>("diskIo");
    QTest::addColumn<QByteArray>("containerUsage");
    QTest::addColumn<QByteArray>("networkTotals");

    QTest::newRow("absent") << QByteArray(R"({"name":"/dev/sda1","percent":40})")
                            << QByteArray("{}") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("present")
        << QByteArray(R"({"io":{"device":"sda","read_bytes_per_s":512,"write_bytes_per_s":0,)"
                      R"("busy_percent":99.5},"cpu_percent":3.5,"memory_bytes":1048576,)"
                      R"("net_rx_bytes_per_s":1500.25,"net_tx_bytes_per_s":0})")
        << QByteArray(R"({"io":{"busy_percent":99.5,"device":"sda","read_bytes_per_s":512.0,)"
                      R"("write_bytes_per_s":0.0}})")
        << QByteArray(R"({"cpu_percent":3.5,"memory_bytes":1048576})")
        << QByteArray(R"({"net_rx_bytes_per_s":1500.25,"net_tx_bytes_per_s":0.0})");
    QTest::newRow("wrong kinds") << QByteArray(
                                        R"({"io":"sda","cpu_percent":"3 %","memory_bytes":null,)"
                                        R"("net_rx_bytes_per_s":[1],"net_tx_bytes_per_s":{}})")
                                 << QByteArray("{}") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("negative")
        << QByteArray(R"({"io":{"device":"sda","busy_percent":-1},"cpu_percent":-0.01,)"
                      R"("memory_bytes":-4096,"net_rx_bytes_per_s":-5,"net_tx_bytes_per_s":7})")
        << QByteArray(R"({"io":{"device":"sda"}})") << QByteArray("{}")
        << QByteArray(R"({"net_tx_bytes_per_s":7.0})");
    QTest::newRow("an io without its device")
        << QByteArray(R"({"io":{"read_bytes_per_s":5}})") << QByteArray("{}") << QByteArray("{}")
        << QByteArray("{}");
}

void TestMachineFigures::elementFigures() {
    QFETCH(QByteArray, element);
    const json in = json::parse(element.toStdString());
    json disk = json::object(), container = json::object(), point = json::object();
    if (const auto io = readDiskIo(in))
        putDiskIo(disk, *io);
    putContainerUsage(container, readContainerUsage(in));
    putNetworkTotals(point, readNetworkTotals(in));
    QTEST(QByteArray::fromStdString(disk.dump()), "diskIo");
    QTEST(QByteArray::fromStdString(container.dump()), "containerUsage");
    QTEST(QByteArray::fromStdString(point.dump()), "networkTotals");
}

void TestMachineFigures::gpuProcessesLargestFirst() {
    QList<GpuProcess> processes;
    for (int i = 0; i < 20; ++i)
        processes.append({i, QStringLiteral("p%1").arg(i), std::nullopt, i * 1000, std::nullopt});
    processes.append({99, "no memory figure", std::nullopt, std::nullopt, 5});
    MachineFigures figures;
    figures.gpuProcesses = processes;
    json current = json::object();
    putMachineFigures(current, figures);
    const json& written = current["gpu_processes"];
    QCOMPARE(written.size(), std::size_t(16));
    QCOMPARE(written.front()["pid"], json(19));
    QCOMPARE(written.back()["pid"], json(4));
}

void TestMachineFigures::unusableValuesAreNotWritten() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    MachineFigures figures;
    figures.network = QList<InterfaceRates>{{"eth0", std::nullopt, nan, inf}};
    figures.gpuPowerWatts = 50; // no gpu object in the answer: not written
    json current = json::object();
    putMachineFigures(current, figures);
    QCOMPARE(current, json::parse(R"({"network":[{"interface":"eth0"}]})"));

    json container = json::object();
    putContainerUsage(container, {-2, -1});
    QCOMPARE(container, json::object());
}

QTEST_GUILESS_MAIN(TestMachineFigures)
#include "test_machine_figures.moc"
