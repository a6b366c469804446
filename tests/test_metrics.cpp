// Live metrics and the CPU insights without a view: the transform and its sample data,
// the number and date formats, what the sections show of an answer, and the reads
// against real HTTP servers on 127.0.0.1.
#include "brain/metrics_reader.h"
#include "monitor/metrics_view.h"
#include "support/connected.h"
#include "util/formats.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <ctime>

using namespace kavrel;
using namespace kavrel::test;
using namespace kavrel::fixture;
using json = nlohmann::json;
using namespace Qt::StringLiterals;

namespace {

// One snapshot field by its dotted name; "disks" gives the count, "diskN.x" a disk's.
QVariant fieldOf(const MetricsSnapshot& s, const QString& name) {
    // Plain numbers are looked up first; names that are not in this table fall through to the
    // special forms below.
    const QHash<QString, double> numbers{
        {"cpu.usage_percent", s.cpu.usage_percent},       {"cpu.temperature", s.cpu.temperature},
        {"memory.usage_percent", s.memory.usage_percent}, {"memory.used_gb", s.memory.used_gb},
        {"memory.total_gb", s.memory.total_gb},           {"gpu.temperature", s.gpu.temperature},
        {"gpu.usage_percent", s.gpu.usage_percent}};
    if (numbers.contains(name))
        return numbers.value(name);
    // Has to be tested before the "disk" prefix further down, which "disks" matches as well: it
    // would then be read as disk 0 with no member.
    if (name == u"disks")
        return int(s.disks.size());
    // Returned as dumped text, so that a row can expect "[]" for an empty list.
    if (name == u"top_cpu_processes")
        return QString::fromStdString(s.top_cpu_processes.dump());
    if (name.startsWith(u"disk")) {
        // "disk1.name" gives index 1 and member "name". Just one digit is read, so rows can
        // address disks 0 to 9. value() returns a default-built disk when the index is out of
        // range, which makes the comparison fail instead of stopping the program.
        const DiskMetrics disk = s.disks.value(name.mid(4, 1).toInt());
        const QString member = name.section(u'.', 1);
        if (member == u"name")
            return disk.name;
        const QHash<QString, double> values{{"percent", disk.percent},
                                            {"used_gb", disk.used_gb},
                                            {"total_gb", disk.total_gb},
                                            {"temp", disk.temp}};
        // No row expects -1, so a misspelt member shows up as a mismatch. The text returned below
        // for an unknown field serves the same end.
        return values.value(member, -1);
    }
    return QStringLiteral("<unknown field %1>").arg(name);
}

json parse(const char* text) {
    return json::parse(text);
}

// Deadlines well above the fixtures' delays, so that a busy machine does not turn a
// late answer into a time-out.
Timings readTimings() {
    Timings t = fastTimings();
    // Bounded on both sides: well above the 250 ms that the slowest delayed replies take, yet
    // short enough for hanging replies to run into it within the 3000 ms or more that the tests
    // allow.
    t.read = std::chrono::milliseconds(1500);
    return t;
}

// A dashboard for `server` that sends nothing by itself but what connecting starts, so
// each test runs the reads it starts.
struct Dashboard {
    // The server is needed here just for its address. In the tests it is declared before the
    // dashboard and so is destroyed after it. A test that wants the poll running passes
    // fastTimings() instead of the default.
    explicit Dashboard(const FixtureServer& server, Timings timings = quietTimings(readTimings()))
        : state(loopbackSettings(server.baseUrl()), timings) {}
    AdminDashboardState state;
};

// Paths without a query, as the fixture's on() and count() take them. The events request really
// carries "?limit=5", which shows in a request's target but not in its path.
const QByteArray current = "/metrics/hardware/current";
const QByteArray events = "/metrics/events/cpu";
const QByteArray weekly = "/metrics/summary/weekly";

// Leaves out ram, gpu and disk, so a snapshot read from this body has no disks. That tells it
// apart from the sample data, which has two.
QByteArray metricsWithCpu(int usage) {
    return QStringLiteral(R"({"cpu":{"usage":%1,"temp":50}})").arg(usage).toLatin1();
}

// Takes the reply by value, so the delay is set on a copy and the caller's own reply keeps its
// timing.
Reply delayed(Reply reply, int ms) {
    reply.delay = std::chrono::milliseconds(ms);
    return reply;
}

// Connected, with the first snapshot (sample data where the fixture has none) read and
// every request that connecting started ended.
bool connectAndSettle(AdminDashboardState& state, FixtureServer& brain) {
    // The steps run in order and stop at the first that fails. The outcome is returned because the
    // QTRY macros leave a function with a bare return, which does not fit one that returns bool;
    // the caller wraps the call in QVERIFY. Settling first matters to tests that count requests or
    // repaints afterwards, since leftovers from connecting would be counted too.
    return connectTo(state, brain) &&
           QTest::qWaitFor([&] { return state.hasMetrics() && !requestsInFlight(state); }, 5000) &&
           deliverQueued();
}

} // namespace

// Lets a whole Reply be a test column, as the insight failure table needs. It stands at global
// scope because the macro specialises a Qt template.
Q_DECLARE_METATYPE(kavrel::fixture::Reply)

class TestMetrics : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void transform_data();
    void transform();
    void transformPassesProcessesOnUnchanged();
    void machineFiguresShown_data();
    void machineFiguresShown();
    void byteSizes_data();
    void byteSizes();
    void sampleData();

    void oneDecimal_data();
    void oneDecimal();
    void noDecimals_data();
    void noDecimals();
    void naturalForm_data();
    void naturalForm();
    void formatDateTime_data();
    void formatDateTime();

    void topProcessRows();
    void cpuEventBoxes_data();
    void cpuEventBoxes();
    void weeklySummaryView_data();
    void weeklySummaryView();

    void readStoresSnapshotOrSampleData_data();
    void readStoresSnapshotOrSampleData();
    void pollingReadsAtOnceThenEveryPeriod();
    void overlappingReadsLastToCompleteWins();
    void readOutlivingItsConnectionIsDropped();
    void readsWaitForConnection();

    void insightReadsFollowRepaintsWithoutFeedback();
    void insightReadFailuresGiveEmptyResults_data();
    void insightReadFailuresGiveEmptyResults();
    void onlyNewestInsightAnswerIsShown();
    void insightAnswersLandWhileRepaintsContinue();
    void leavingTheScreenForgetsInsights();
};

// Qt Test calls this slot once, ahead of the other tests, so the zone is in place before a date is
// formatted.
void TestMetrics::initTestCase() {
    // A zone far from UTC with a half-hour offset: any conversion to local time shows.
    qputenv("TZ", "America/St_Johns");
    // Setting the variable alone does not reach a C library that has already read the zone; this
    // makes it read again. In March before the clocks change the zone is 3:30 behind UTC, so
    // 23:30Z wrongly turned into local time would show as 20:00.
    tzset();
}

void TestMetrics::transform_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QVariantMap>("expected"); // empty: the transform fails

    // Since an empty map stands for failure, a row that should succeed has to name at least one
    // field.
    const QVariantMap fails;
    // Byte counts are divided by 2^30 = 1073741824: 17179869184 gives 16 and 34359738368 gives 32.
    // The percentage is taken over as sent.
    QTest::newRow("16 and 32 GiB")
        << QByteArray(R"({"ram":{"percent":50,"used":17179869184,"total":34359738368}})")
        << QVariantMap{
               {"memory.used_gb", 16.0}, {"memory.total_gb", 32.0}, {"memory.usage_percent", 50.0}};
    QTest::newRow("half a GiB on disk")
        << QByteArray(
               R"({"disk":[{"name":"/dev/sda1","used":536870912,"total":1073741824,"percent":50,"temp":40}]})")
        << QVariantMap{{"disks", 1},
                       {"disk0.name", "/dev/sda1"},
                       {"disk0.used_gb", 0.5},
                       {"disk0.total_gb", 1.0},
                       {"disk0.percent", 50.0},
                       {"disk0.temp", 40.0}};
    // A group that is absent altogether reads as zeros and does not make the transform fail.
    QTest::newRow("no gpu") << QByteArray(R"({"cpu":{"usage":10,"temp":40}})")
                            << QVariantMap{{"gpu.temperature", 0.0},
                                           {"gpu.usage_percent", 0.0},
                                           {"cpu.usage_percent", 10.0}};
    QTest::newRow("disk without name")
        << QByteArray(R"({"disk":[{"percent":1}]})")
        << QVariantMap{{"disk0.name", "Unknown"}, {"disk0.used_gb", 0.0}};
    QTest::newRow("integer becomes real")
        << QByteArray(R"({"cpu":{"usage":42}})")
        << QVariantMap{{"cpu.usage_percent", 42.0}, {"cpu.temperature", 0.0}};
    // Percentages are not clamped to 100.
    QTest::newRow("120 unchanged")
        << QByteArray(R"({"cpu":{"usage":120}})") << QVariantMap{{"cpu.usage_percent", 120.0}};
    // Null counts like an absent member, both for a whole group and for a single number, and a
    // null list becomes an empty one.
    QTest::newRow("nulls count as 0")
        << QByteArray(R"({"cpu":null,"ram":{"used":null},"disk":null,"top_cpu_processes":null})")
        << QVariantMap{{"cpu.usage_percent", 0.0},
                       {"memory.used_gb", 0.0},
                       {"disks", 0},
                       {"top_cpu_processes", "[]"}};
    QTest::newRow("empty object") << QByteArray("{}")
                                  << QVariantMap{{"memory.total_gb", 0.0},
                                                 {"disks", 0},
                                                 {"top_cpu_processes", "[]"}};
    QTest::newRow("empty disk array") << QByteArray(R"({"disk":[]})") << QVariantMap{{"disks", 0}};
    QTest::newRow("disks keep their order")
        << QByteArray(R"({"disk":[{"name":"b"},{"name":"a"}]})")
        << QVariantMap{{"disk0.name", "b"}, {"disk1.name", "a"}};
    QTest::newRow("other members ignored")
        << QByteArray(R"({"uptime":"3 days","cpu":{"usage":1,"cores":8}})")
        << QVariantMap{{"cpu.usage_percent", 1.0}};

    // From here on something present has the wrong type. Unlike an absent or null member, that
    // rejects the whole answer instead of zeroing one field.
    QTest::newRow("cpu a number") << QByteArray(R"({"cpu":42})") << fails;
    QTest::newRow("disk an object") << QByteArray(R"({"disk":{"name":"/dev/sda1"}})") << fails;
    QTest::newRow("ram an array") << QByteArray(R"({"ram":[1]})") << fails;
    QTest::newRow("disk element not an object") << QByteArray(R"({"disk":[1]})") << fails;
    QTest::newRow("disk name a number") << QByteArray(R"({"disk":[{"name":7}]})") << fails;
    QTest::newRow("number written as text") << QByteArray(R"({"cpu":{"usage":"42"}})") << fails;
    QTest::newRow("number a boolean") << QByteArray(R"({"gpu":{"temp":true}})") << fails;
    QTest::newRow("processes an object") << QByteArray(R"({"top_cpu_processes":{}})") << fails;
    QTest::newRow("top level an array") << QByteArray("[]") << fails;
}

void TestMetrics::transform() {
    QFETCH(QByteArray, response);
    QFETCH(QVariantMap, expected);

    const auto snapshot = _transformBrainMetrics(json::parse(response));
    // Compared before the loop because QCOMPARE leaves the test on a mismatch: the loop then
    // dereferences a snapshot only when there is one. For a failing row the map is empty and the
    // loop body does not run.
    QCOMPARE(snapshot.has_value(), !expected.isEmpty());
    // Checks just the fields a row names; the rest of the snapshot is not looked at.
    for (auto field = expected.cbegin(); field != expected.cend(); ++field)
        QCOMPARE(fieldOf(*snapshot, field.key()), field.value());
}

void TestMetrics::transformPassesProcessesOnUnchanged() {
    // Mixes an integer with a real, an extra member and an entry that is no object at all, because
    // the transform hands the list on without checking its elements. Reading them leniently is
    // left to readTopProcesses().
    const json processes = parse(R"([{"name":"python3","cpu_percent":12,"memory_mb":512},
                                     {"name":"node","memory_mb":512.0,"extra":[1,2]},"odd"])");
    json response = json::object();
    response["top_cpu_processes"] = processes;
    const auto snapshot = _transformBrainMetrics(response);
    QVERIFY(snapshot);
    // Equal JSON and the same spelling: 512 stays an integer, 512.0 a real.
    QVERIFY(snapshot->top_cpu_processes == processes);
    // The JSON library's == treats 512 and 512.0 as equal, so only the dumped text reveals a
    // number that changed its type on the way. The type matters later, as the memory column shows
    // numbers in the form in which they were sent.
    QCOMPARE(QString::fromStdString(snapshot->top_cpu_processes.dump()),
             QString::fromStdString(processes.dump()));
}

// Each row: members added to an answer that has all the figures of before, and what the
// monitor then shows of them. Whatever they hold, the figures of before read and show as
// they did without them.
void TestMetrics::machineFiguresShown_data() {
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QByteArray>("diskMembers");
    QTest::addColumn<QStringList>("shown"); // "section: name | detail"; "disk: detail"

    QTest::newRow("absent") << QByteArray("{}") << QByteArray("{}") << QStringList{};
    QTest::newRow("present")
        << QByteArray(
               R"({"network":[{"interface":"br0","kind":"bridge","rx_bytes_per_s":512,)"
               R"("tx_bytes_per_s":1536},{"interface":"enp5s0","kind":"physical",)"
               R"("rx_bytes_per_s":2621440}],)"
               R"("gpu":{"name":"GPU","temp":50,"power_watts":171.25},)"
               R"("gpu_processes":[{"pid":4242,"name":"ollama","container":"ollama",)"
               R"("memory_bytes":5368709120,"engine_percent":37.5},{"pid":7,"name":"Xorg"}],)"
               R"("fans":[{"label":"cpu_fan","rpm":1180}]})")
        << QByteArray(R"({"io":{"device":"sda","read_bytes_per_s":0,"write_bytes_per_s":40960,)"
                      R"("busy_percent":3.25}})")
        << QStringList{"network: br0 (bridge) | Received 512 B/s · Sent 1.5 KB/s",
                       "network: enp5s0 | Received 2.5 MB/s",
                       "gpu: ollama | 5.0 GB · GPU 37.5% · container ollama",
                       "gpu: Xorg | ",
                       "power: GPU power | 171.3 W",
                       "power: cpu_fan | 1180 rpm",
                       "disk: Read 0 B/s · Write 40.0 KB/s · Busy 3.3%"};
    QTest::newRow("wrong kinds")
        << QByteArray(R"({"network":{"interface":"eth0"},"disk_io":"sda","gpu_processes":7,)"
                      R"("fans":[{"label":5,"rpm":900},{"label":"f","rpm":"900"}],)"
                      R"("gpu":{"name":"GPU","temp":50,"power_watts":"95 W"}})")
        << QByteArray(R"({"io":["sda"]})") << QStringList{};
    QTest::newRow("negative")
        << QByteArray(
               R"({"network":[{"interface":"eth0","rx_bytes_per_s":-1,"tx_bytes_per_s":2048}],)"
               R"("gpu":{"name":"GPU","temp":50,"power_watts":-4},)"
               R"("gpu_processes":[{"pid":3,"name":"a","memory_bytes":-1,"engine_percent":-2}],)"
               R"("fans":[{"label":"cpu_fan","rpm":-1}]})")
        << QByteArray(R"({"io":{"device":"sda","read_bytes_per_s":-5,"busy_percent":1}})")
        << QStringList{"network: eth0 | Sent 2.0 KB/s", "gpu: a | ", "disk: Busy 1.0%"};
    QTest::newRow("an interface without rates yet")
        << QByteArray(R"({"network":[{"interface":"eth0","kind":"physical"}]})") << QByteArray("{}")
        << QStringList{};
    {
        json fans = json::array();
        QStringList shown;
        for (int i = 0; i < 5000; ++i) {
            fans.push_back({{"label", "fan" + std::to_string(i)}, {"rpm", 600 + i}});
            if (i < 64)
                shown << u"power: fan%1 | %2 rpm"_s.arg(i).arg(600 + i);
        }
        QTest::newRow("a huge list: its first rows")
            << QByteArray::fromStdString(json{{"fans", fans}}.dump()) << QByteArray("{}") << shown;
    }
    QTest::newRow("huge values")
        << QByteArray(R"({"fans":[{"label":"f","rpm":1e300},{"label":"g","rpm":700}],)"
                      R"("gpu_processes":[{"pid":1e30,"name":"a"}]})")
        << QByteArray(R"({"io":{"device":"sda","read_bytes_per_s":1e15}})")
        << QStringList{"power: g | 700 rpm", "disk: Read 909.5 TB/s"};
}

void TestMetrics::machineFiguresShown() {
    QFETCH(QByteArray, members);
    QFETCH(QByteArray, diskMembers);
    QFETCH(QStringList, shown);
    const json before = parse(R"({"cpu":{"usage":35.5,"temp":62},"gpu":{"name":"GPU","temp":50},
        "ram":{"percent":58.2,"used":19971597926,"total":34359738368},
        "disk":[{"name":"/dev/sda1","percent":67.8,"used":728437227520,"total":1073741824000}],
        "top_cpu_processes":[{"name":"python3","cpu_percent":12,"memory_mb":512}]})");
    json after = before;
    after.update(json::parse(members.toStdString()));
    after["disk"][0].update(json::parse(diskMembers.toStdString()));

    const auto snapshot = _transformBrainMetrics(after);
    QVERIFY(snapshot);
    MetricsView view = metricsView(*snapshot);
    QStringList found;
    for (const auto& [section, rows] : {std::pair{"network", view.network},
                                        {"gpu", view.gpuProcesses},
                                        {"power", view.powerAndFans}})
        for (const FigureRow& row : rows)
            found << QStringLiteral("%1: %2 | %3").arg(section, row.name, row.detail);
    if (!view.disks.at(0).io.isEmpty())
        found << u"disk: "_s + view.disks.at(0).io;
    QCOMPARE(found, shown);

    // Without its new texts, the view is the one of the answer before.
    view.network.clear();
    view.gpuProcesses.clear();
    view.powerAndFans.clear();
    view.disks[0].io.clear();
    QCOMPARE(view, metricsView(*_transformBrainMetrics(before)));
}

void TestMetrics::byteSizes_data() {
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("size");
    QTest::newRow("zero") << 0.0 << "0 B";
    QTest::newRow("bytes, whole") << 1023.4 << "1023 B";
    QTest::newRow("a KB") << 1024.0 << "1.0 KB";
    QTest::newRow("just below a MB") << 1048575.0 << "1024.0 KB";
    QTest::newRow("a model's memory") << 7.4 * 1073741824 << "7.4 GB";
    QTest::newRow("past the largest unit") << 3.0 * 1125899906842624 << "3072.0 TB";
}

void TestMetrics::byteSizes() {
    QFETCH(double, bytes);
    QFETCH(QString, size);
    QCOMPARE(byteSize(bytes), size);
    QCOMPARE(byteRate(bytes), size + u"/s"_s);
}

void TestMetrics::sampleData() {
    // The tests of failed reads recognise sample data by its 35.5% CPU usage and its two disks, so
    // changing these values means changing those tests too.
    const MetricsSnapshot mock = _createMockMetrics();
    QCOMPARE(mock.cpu.usage_percent, 35.5);
    QCOMPARE(mock.cpu.temperature, 62.0);
    QCOMPARE(mock.memory.usage_percent, 58.2);
    QCOMPARE(mock.memory.used_gb, 18.6);
    QCOMPARE(mock.memory.total_gb, 32.0);
    QCOMPARE(mock.gpu.temperature, 55.0);
    QCOMPARE(mock.gpu.usage_percent, 12.0);
    QCOMPARE(mock.disks.size(), 2);
    // The braced lists below are turned into DiskMetrics in the order name, percent, used, total,
    // temperature.
    const auto same = [](const DiskMetrics& a, const DiskMetrics& b) {
        return a.name == b.name && a.percent == b.percent && a.used_gb == b.used_gb &&
               a.total_gb == b.total_gb && a.temp == b.temp;
    };
    QVERIFY(same(mock.disks.at(0), {"/dev/sda1", 67.8, 678.4, 1000.0, 42.0}));
    QVERIFY(same(mock.disks.at(1), {"/dev/sdb1", 45.2, 452.0, 1000.0, 38.0}));
    QVERIFY(mock.top_cpu_processes.empty());

    // The same numbers as shown on screen: CPU temperature, percentages and disk sizes get one
    // decimal, the GPU temperature none.
    const MetricsView view = metricsView(mock);
    QCOMPARE(view.cpuUsage, QStringLiteral("35.5%"));
    QCOMPARE(view.cpuTemp, QStringLiteral("62.0°C"));
    QCOMPARE(view.ram, QStringLiteral("58.2%"));
    QCOMPARE(view.gpu, QStringLiteral("55°C"));
    QCOMPARE(view.disks.at(0).value, QStringLiteral("67.8% (678.4/1000.0 GB)"));
    QCOMPARE(view.disks.at(1).value, QStringLiteral("45.2% (452.0/1000.0 GB)"));
    QVERIFY(view.processes.isEmpty());
}

void TestMetrics::oneDecimal_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // 0.25 has an exact binary form and so is a true tie. Ties go away from zero; rounding to even
    // would give 0.2 here and 2.2 for 2.25.
    QTest::newRow("exact half up") << 0.25 << "0.3";
    QTest::newRow("exact half away from zero") << -0.25 << "-0.3";
    // The stored double is slightly less than 0.35, so 0.3 is right. Multiplying by 10 first would
    // round the product to exactly 3.5 and lead to 0.4, so the decision has to rest on the exact
    // stored value.
    QTest::newRow("0.35 is stored below the half") << 0.35 << "0.3";
    QTest::newRow("0.05 is stored above the half") << 0.05 << "0.1";
    QTest::newRow("exact half 2.25") << 2.25 << "2.3";
    QTest::newRow("exact half 0.75") << 0.75 << "0.8";
    QTest::newRow("92.34") << 92.34 << "92.3";
    QTest::newRow("78.46") << 78.46 << "78.5";
    QTest::newRow("integer") << 62.0 << "62.0";
    QTest::newRow("thousand") << 1000.0 << "1000.0";
    QTest::newRow("carry into the integer") << 99.96 << "100.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // The sign goes when nothing but zeros is left, so "-0.0" is not shown.
    QTest::newRow("small negative is zero") << -0.04 << "0.0";
    QTest::newRow("negative") << -12.34 << "-12.3";
    // Beyond the range of a 64-bit integer, so an implementation that passes through one would
    // fail here.
    QTest::newRow("large") << 1e20 << "100000000000000000000.0";
}

void TestMetrics::oneDecimal() {
    QFETCH(double, value);
    QFETCH(QString, text);
    // The qualification is needed: inside the class the bare name finds the test slot, which takes
    // no arguments. The same holds for the other slots named after the function they test.
    QCOMPARE(kavrel::oneDecimal(value), text);
}

void TestMetrics::noDecimals_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("55.4") << 55.4 << "55";
    // A tie between 2 and 3; rounding to even would give 2.
    QTest::newRow("half up") << 2.5 << "3";
    QTest::newRow("half away from zero") << -2.5 << "-3";
    // The largest double below 0.5. Adding 0.5 and cutting off the fraction would give 1, because
    // the sum itself rounds up to 1.0.
    QTest::newRow("just below the half") << 0.49999999999999994 << "0";
    QTest::newRow("small negative is zero") << -0.4 << "0";
    QTest::newRow("105") << 105.0 << "105";
}

void TestMetrics::noDecimals() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(kavrel::noDecimals(value), text);
}

void TestMetrics::naturalForm_data() {
    // Kept as text so that the parser decides between integer and real, which is the distinction
    // under test: 512 stays "512" while 512.0 keeps its ".0".
    QTest::addColumn<QByteArray>("number"); // as JSON text
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << QByteArray("512") << "512";
    QTest::newRow("integral real") << QByteArray("512.0") << "512.0";
    QTest::newRow("fraction") << QByteArray("512.5") << "512.5";
    QTest::newRow("shortest round trip") << QByteArray("0.1") << "0.1";
    QTest::newRow("negative integer") << QByteArray("-3") << "-3";
    // The exponent makes the parser produce a real, hence the ".0" although the value is whole.
    QTest::newRow("exponent is a real") << QByteArray("1e2") << "100.0";
    QTest::newRow("small real without exponent") << QByteArray("1.5e-7") << "0.00000015";
    // 2^64 - 1 fits neither a signed 64-bit integer nor, exactly, a double: going through a double
    // would end in 616 instead of 615.
    QTest::newRow("largest unsigned")
        << QByteArray("18446744073709551615") << "18446744073709551615";
    // What is not a number reads as the integer 0, so it is shown without a decimal point.
    QTest::newRow("text is not a number") << QByteArray("\"512\"") << "0";
    QTest::newRow("null") << QByteArray("null") << "0";
}

void TestMetrics::naturalForm() {
    QFETCH(QByteArray, number);
    QFETCH(QString, text);
    QCOMPARE(kavrel::naturalForm(json::parse(number)), text);
}

void TestMetrics::formatDateTime_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    // A time without a zone keeps its digits, and seconds are cut off, not rounded: 14:07:31 stays
    // 14:07.
    QTest::newRow("no zone, as written") << "2024-03-05T14:07:31"
                                         << "2024-03-05 14:07";
    QTest::newRow("fractional seconds") << "2024-03-05T14:07:31.123456"
                                        << "2024-03-05 14:07";
    QTest::newRow("Z is UTC") << "2024-03-05T23:30:00Z"
                              << "2024-03-05 23:30";
    // A time with an offset is shown in UTC, so the offset is subtracted: 23:30 less 2:00 is
    // 21:30. In the next row subtracting -5:30 adds it, which passes midnight to 05:00 the next
    // day.
    QTest::newRow("positive offset") << "2024-03-05T23:30:00+02:00"
                                     << "2024-03-05 21:30";
    QTest::newRow("negative offset into the next day") << "2024-03-05T23:30:00-05:30"
                                                       << "2024-03-06 05:00";
    // 00:30 less one hour falls on the day before, which is 29 February because 2024 is a leap
    // year.
    QTest::newRow("offset back over a leap day") << "2024-03-01T00:30:00+01:00"
                                                 << "2024-02-29 23:30";
    QTest::newRow("offset without colon") << "2024-03-05T10:00:00+0130"
                                          << "2024-03-05 08:30";
    QTest::newRow("without seconds") << "2024-03-05T14:07"
                                     << "2024-03-05 14:07";
    QTest::newRow("space separator") << "2024-03-05 14:07:31"
                                     << "2024-03-05 14:07";
    // A missing time of day counts as midnight.
    QTest::newRow("date only") << "2024-03-05"
                               << "2024-03-05 00:00";
    // In the zone set by initTestCase() clocks jump over this time. A local date-time would be
    // moved out of the gap, so the digits have to be handled without the local zone.
    QTest::newRow("in a daylight-saving gap here") << "2024-03-10T02:30:00"
                                                   << "2024-03-10 02:30";
    // Text that is not a valid date comes back as it was, and so do impossible dates and a valid
    // date followed by more text: the whole input has to match.
    QTest::newRow("words") << "yesterday"
                           << "yesterday";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("month 13") << "2024-13-05T14:07:31"
                              << "2024-13-05T14:07:31";
    QTest::newRow("30 February") << "2024-02-30T10:00:00"
                                 << "2024-02-30T10:00:00";
    QTest::newRow("trailing text") << "2024-03-05T14:07:31 later"
                                   << "2024-03-05T14:07:31 later";
}

void TestMetrics::formatDateTime() {
    QFETCH(QString, input);
    QFETCH(QString, shown);
    QCOMPARE(_formatDateTime(input), shown);
}

void TestMetrics::topProcessRows() {
    // Seven entries, of which the first five become rows. The fourth and fifth are unusable on
    // purpose: an entry with missing or mistyped members gets defaults and keeps its place, so the
    // rows stay in step with the answer.
    const json processes = parse(R"([
        {"name":"python3","cpu_percent":45.25,"memory_mb":512},
        {"name":"ollama","cpu_percent":30,"memory_mb":512.5},
        {"name":"node","memory_mb":512.0},
        {},
        {"name":42,"cpu_percent":"high","memory_mb":"lots"},
        {"name":"sixth"},
        {"name":"seventh"}])");
    const QList<ProcessRow> rows = kavrel::topProcessRows(readTopProcesses(processes));
    // Checked before the individual rows because at() requires a valid index.
    QCOMPARE(rows.size(), 5);
    // Flattens a row into a list so that one comparison covers its three texts.
    const auto row = [&](int i) {
        const ProcessRow& r = rows.at(i);
        return QStringList{r.name, r.cpu, r.memory};
    };
    // 45.25 is a true tie and becomes 45.3. CPU usage gets one decimal throughout, while memory
    // keeps its form as sent: 512, 512.5 and 512.0 in these first three rows.
    QCOMPARE(row(0), (QStringList{"python3", "45.3%", "512 MB"}));
    QCOMPARE(row(1), (QStringList{"ollama", "30.0%", "512.5 MB"}));
    QCOMPARE(row(2), (QStringList{"node", "0.0%", "512.0 MB"}));
    // The default for memory is the integer 0, hence "0 MB" and not "0.0 MB".
    QCOMPARE(row(3), (QStringList{"Unknown", "0.0%", "0 MB"}));
    QCOMPARE(row(4), (QStringList{"Unknown", "0.0%", "0 MB"}));
    QVERIFY(kavrel::topProcessRows(readTopProcesses(json::array())).isEmpty());
    QVERIFY(readTopProcesses(parse(R"({"name":"x"})")).isEmpty()); // not a list
}

void TestMetrics::cpuEventBoxes_data() {
    QTest::addColumn<QByteArray>("events");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QStringList>("first"); // headline, peak temperature, start, process

    // Peaks are rounded to one decimal: 92.34 becomes 92.3 and 78.46 becomes 78.5.
    QTest::newRow("the example")
        << QByteArray(R"([{"duration_secs":45,"peak_cpu":92.34,"peak_temp":78.46,
                                                    "top_process":"python3","start_time":"2024-03-05T14:07:31"}])")
        << 1 << QStringList{"45s @ 92.3%", "78.5°C", "2024-03-05 14:07", "Process: python3"};
    // The start time goes through the same conversion to UTC as other dates: 23:30 at +02:00 is
    // 21:30.
    QTest::newRow("missing members")
        << QByteArray(R"([{"start_time":"2024-03-05T23:30:00+02:00"}])") << 1
        << QStringList{"0s @ 0.0%", "0.0°C", "2024-03-05 21:30", "Process: Unknown"};
    // Unreadable text is shown as it is. The number 5 as a start time does not cost the second
    // event its box either, although only the first box's texts are compared.
    QTest::newRow("unreadable start time")
        << QByteArray(R"([{"start_time":"soon"},{"start_time":5}])") << 2
        << QStringList{"0s @ 0.0%", "0.0°C", "soon", "Process: Unknown"};
    // Durations 1 to 8 number the events, so the test can tell which five were kept. An absent
    // start time reads "Unknown".
    QTest::newRow("eight events, five boxes")
        << QByteArray(
               R"([{"duration_secs":1},{"duration_secs":2},{"duration_secs":3},{"duration_secs":4},
                          {"duration_secs":5},{"duration_secs":6},{"duration_secs":7},{"duration_secs":8}])")
        << 5 << QStringList{"1s @ 0.0%", "0.0°C", "Unknown", "Process: Unknown"};
    QTest::newRow("empty array") << QByteArray("[]") << 0 << QStringList{};
    QTest::newRow("an object") << QByteArray(R"({"events":[]})") << 0 << QStringList{};
}

void TestMetrics::cpuEventBoxes() {
    QFETCH(QByteArray, events);
    QFETCH(int, boxes);
    QFETCH(QStringList, first);

    const QList<CpuEventBox> shown = kavrel::cpuEventBoxes(readCpuEvents(json::parse(events)));
    QCOMPARE(shown.size(), boxes);
    // first() needs a list with at least one element.
    if (boxes == 0)
        return;
    const CpuEventBox& box = shown.first();
    QCOMPARE((QStringList{box.headline, box.peakTemp, box.startTime, box.process}), first);
    // Just one row expects five boxes, the one with eight events. Its last box being the 5 s event
    // shows that the list is cut at the end and keeps its order.
    if (boxes == 5)
        QCOMPARE(shown.last().headline, QStringLiteral("5s @ 0.0%"));
}

void TestMetrics::weeklySummaryView_data() {
    QTest::addColumn<QByteArray>("summary"); // empty: no summary
    QTest::addColumn<QStringList>("stats");  // avg CPU, peak CPU, avg temp, peak temp
    QTest::addColumn<QString>("highLoad");

    // 98.25 is a true tie and goes up to 98.3; 88.96 carries into the integer and gives 89.0; the
    // integer 51 is shown as 51.0.
    QTest::newRow("full")
        << QByteArray(
               R"({"avg_cpu":23.44,"peak_cpu":98.25,"avg_temp":51,"peak_temp":88.96,"high_load_count":12})")
        << QStringList{"23.4%", "98.3%", "51.0°C", "89.0°C"} << "12 high-load samples this week";
    // An object without members still counts as a summary and is shown with zeros. The high-load
    // note stays empty for a count that is absent, zero or not a number.
    QTest::newRow("empty object") << QByteArray("{}")
                                  << QStringList{"0.0%", "0.0%", "0.0°C", "0.0°C"} << "";
    QTest::newRow("count 0") << QByteArray(R"({"high_load_count":0})")
                             << QStringList{"0.0%", "0.0%", "0.0°C", "0.0°C"} << "";
    QTest::newRow("count 3") << QByteArray(R"({"high_load_count":3})")
                             << QStringList{"0.0%", "0.0%", "0.0°C", "0.0°C"}
                             << "3 high-load samples this week";
    // The count keeps the form in which it was sent, so a real shows its ".0".
    QTest::newRow("count as a real")
        << QByteArray(R"({"high_load_count":3.0})") << QStringList{"0.0%", "0.0%", "0.0°C", "0.0°C"}
        << "3.0 high-load samples this week";
    QTest::newRow("count as text") << QByteArray(R"({"high_load_count":"3"})")
                                   << QStringList{"0.0%", "0.0%", "0.0°C", "0.0°C"} << "";
}

void TestMetrics::weeklySummaryView() {
    QFETCH(QByteArray, summary);
    QFETCH(QStringList, stats);
    QFETCH(QString, highLoad);

    // The reader makes a tolerant summary out of the JSON and the view function turns that into
    // display text; both are covered by this one call chain.
    const WeeklySummaryView shown =
        kavrel::weeklySummaryView(readWeeklySummary(json::parse(summary)));
    QCOMPARE((QStringList{shown.avgCpu, shown.peakCpu, shown.avgTemp, shown.peakTemp}), stats);
    QCOMPARE(shown.highLoad, highLoad);
}

void TestMetrics::readStoresSnapshotOrSampleData_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("mock");
    QTest::newRow("good answer") << "good" << false;
    QTest::newRow("404") << "404" << true;
    QTest::newRow("200 with an HTML page") << "html" << true;
    QTest::newRow("204") << "204" << true;
    QTest::newRow("500") << "500" << true;
    QTest::newRow("JSON array") << "array" << true;
    QTest::newRow("cpu a number") << "shape" << true;
    QTest::newRow("a NUL, then anything") << "nul" << true;
    QTest::newRow("time-out") << "hang" << true;
    QTest::newRow("connection dropped") << "close" << true;
}

void TestMetrics::readStoresSnapshotOrSampleData() {
    QFETCH(QString, kind);
    QFETCH(bool, mock);

    FixtureServer brain;
    Reply reply = Reply::json(metricsWithCpu(77));
    if (kind == u"html") {
        reply = Reply::json("<!DOCTYPE html><html><body><h1>Brain API</h1></body></html>");
        reply.contentType = "text/html";
    } else if (kind == u"array") {
        reply = Reply::json("[]");
    } else if (kind == u"shape") {
        reply = Reply::json(R"({"cpu":42})");
    } else if (kind == u"nul") {
        reply = Reply::json(metricsWithCpu(77) + QByteArray(1, '\0') + "{[ not read");
    } else if (kind == u"hang") {
        reply = Reply::hanging();
    } else if (kind == u"close") {
        reply = Reply::closing();
    } else if (kind != u"good") {
        reply = Reply::withStatus(kind.toInt());
    }
    // A stale banner from an earlier read must go after a good one, and come after a bad
    // one: the first connection reads the opposite outcome.
    brain.on("GET", current, mock ? Reply::json(metricsWithCpu(1)) : Reply::withStatus(404));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain));
    QCOMPARE(d.state.isMockData(), !mock);
    d.state.disconnect();

    // The answer under test comes late enough for its loading flag to be seen.
    if (!reply.hang)
        reply.delay = std::chrono::milliseconds(200);
    brain.on("GET", current, reply);
    const int before = brain.count("GET", current);
    QSignalSpy repaints(&d.state, &AdminDashboardState::repainted);
    QVERIFY(connectTo(d.state, brain));
    QVERIFY(d.state.isLoadingMetrics());
    QVERIFY(!d.state.hasMetrics());
    QVERIFY(repaints.wait(1000));
    QTRY_VERIFY_WITH_TIMEOUT(!d.state.isLoadingMetrics(), 3000);

    QVERIFY(d.state.metricsSnapshot());
    QCOMPARE(d.state.isMockData(), mock);
    QCOMPARE(d.state.metricsSnapshot()->cpu.usage_percent, mock ? 35.5 : 77.0);
    QCOMPARE(d.state.metricsSnapshot()->disks.size(), mock ? 2 : 0);
    QVERIFY(d.state.isConnected()); // a failed read says nothing about the connection
    // (Qt itself sends a GET once more when the connection closes without an answer.)
    if (kind != u"close")
        QCOMPARE(brain.count("GET", current) - before, 1);
}

void TestMetrics::pollingReadsAtOnceThenEveryPeriod() {
    FixtureServer brain;
    // Reads that fail must not stop the poll, so the fixture answers 404 throughout.
    brain.on("GET", current, Reply::withStatus(404));
    QElapsedTimer clock;
    QList<qint64> arrivals; // ms after the restart
    // Element 0 is the read of the first connection, before the clock is started, and is not used.
    // Element 1 is the read at the restart, and the ticks follow from element 2 on.
    brain.observe([&](const Request& request, const Reply&) {
        if (request.path == current)
            arrivals.append(clock.elapsed());
    });
    Dashboard d(brain, fastTimings());

    QVERIFY(connectTo(d.state, brain));
    QTRY_COMPARE_WITH_TIMEOUT(brain.count("GET", current), 1, 300); // before the first tick
    // Connecting again restarts the poll: the rate stays one read per period. A late tick
    // only comes later; a second timer would bring the k-th tick before k periods have passed.
    clock.start();
    d.state.connectToBrainPC();
    const qint64 period = fastTimings().metricsPeriod.count();
    // Two immediate reads plus three ticks. The limit leaves five periods and two seconds more for
    // a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 2 + 3, int(5 * period) + 2000);
    // The k-th tick may come late, but not before k - 0.5 periods: tick 2 needs at least 1.5. With
    // the old timer still running next to the new one, ticks would come at twice the rate and fall
    // below that bound.
    for (int tick = 1; tick <= 3; ++tick)
        QVERIFY2(
            arrivals.at(1 + tick) >= (tick - 0.5) * period,
            qPrintable(QStringLiteral("tick %1 after %2 ms").arg(tick).arg(arrivals.at(1 + tick))));
    QVERIFY(d.state.isMockData());
    QVERIFY(d.state.isConnected());
}

void TestMetrics::overlappingReadsLastToCompleteWins() {
    FixtureServer brain;
    // The handler counts its own calls, so which reply is slow depends on the order of arrival at
    // the server and not on timing in the test.
    int served = 0;
    // The first read is answered after the second one.
    brain.on("GET", current, [&](const Request&) {
        ++served;
        return served == 1 ? delayed(Reply::json(metricsWithCpu(1)), 250)
                           : Reply::json(metricsWithCpu(2));
    });
    Dashboard d(brain);
    // -1 stands for no snapshot, a value the fixture does not send.
    const auto shownUsage = [&] {
        return d.state.metricsSnapshot() ? d.state.metricsSnapshot()->cpu.usage_percent : -1.0;
    };

    QVERIFY(connectTo(d.state, brain));
    // The first read has to reach the server before the second starts, or the slow reply could go
    // to the wrong one.
    QTRY_COMPARE(served, 1);
    d.state.connectToBrainPC(); // connecting again reads at once
    // The second read answers first and is shown; the older one arrives about 250 ms after it was
    // asked for and replaces it. Snapshots are thus stored in order of completion, unlike the
    // insight answers, where an older one is ignored.
    QTRY_COMPARE(shownUsage(), 2.0);
    QVERIFY(!d.state.isLoadingMetrics()); // already cleared by the first to complete
    QTRY_COMPARE(shownUsage(), 1.0);
}

void TestMetrics::readOutlivingItsConnectionIsDropped() {
    FixtureServer brain;
    brain.on("GET", current, Reply::hanging());
    Dashboard d(brain);
    QVERIFY(connectTo(d.state, brain));
    // Only the hanging read is left of what connecting started.
    QTRY_COMPARE(openRequests(d.state), 1);
    QCOMPARE(brain.count("GET", current), 1);
    // Created once only the hanging read is open, so the single ended request awaited below can be
    // no other.
    EndedRequests answers(d.state);

    d.state.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1,
                              int(readTimings().read.count()) + 2000); // given up
    // While connected, a read that times out brings sample data. After a disconnect it must leave
    // no trace: no snapshot, no sample flag and no loading flag.
    QVERIFY(!d.state.metricsSnapshot());
    QVERIFY(!d.state.isMockData());
    QVERIFY(!d.state.isLoadingMetrics());
}

void TestMetrics::readsWaitForConnection() {
    // Before a connect: an open monitor's repaints read nothing.
    FixtureServer brain;
    // Built with the fast timings, so a poll running without a connection would soon show up as a
    // request.
    AdminDashboardState state(loopbackSettings(brain.baseUrl()), fastTimings());
    QSignalSpy repaints(&state, &AdminDashboardState::repainted);
    // Opening the monitor matters because repaints ask for insights only while its CPU card is
    // shown.
    state.toggleSystemMonitor();
    QVERIFY(repaints.wait());
    state.requestRepaint();
    QVERIFY(repaints.wait());
    QVERIFY(!state.isLoadingMetrics());
    // A request is out from the moment of the call: none was started.
    QVERIFY(!requestsInFlight(state));
    QVERIFY(brain.requests().isEmpty());

    // After the connection is lost: neither the poll nor a repaint of the open monitor reads.
    brain.on("GET", events, Reply::json("[]"));
    // An empty object is enough for hasWeeklySummary() to become true.
    brain.on("GET", weekly, Reply::json("{}"));
    QVERIFY(connectTo(state, brain));
    QTRY_VERIFY(state.hasWeeklySummary());
    // A failing health check is what ends the connection in this test.
    brain.on("GET", "/health", Reply::withStatus(500));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isConnected(), 3000);
    // Requests already under way have to end before the counts are taken, or they might still be
    // added afterwards.
    QTRY_VERIFY(!requestsInFlight(state));
    const auto reads = [&] {
        return QList<int>{brain.count("GET", current), brain.count("GET", events),
                          brain.count("GET", weekly)};
    };
    const QList<int> atLoss = reads();
    state.requestRepaint();
    QTest::qWait(int(3 * fastTimings().metricsPeriod.count())); // a fixed wait is the assertion
    QCOMPARE(reads(), atLoss);
    QVERIFY(!state.isLoadingMetrics());
    // Losing the connection also clears the insights that were loaded before.
    QVERIFY(!state.hasWeeklySummary() && state.cpuEvents().isEmpty());
}

void TestMetrics::insightReadsFollowRepaintsWithoutFeedback() {
    FixtureServer brain;
    brain.on("GET", events, Reply::json(R"([{"duration_secs":60}])"));
    brain.on("GET", weekly, Reply::json(R"({"avg_cpu":20})"));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain)); // the sample snapshot: the fixture has no metrics
    // Both spies are created after settling, so they count from zero.
    QSignalSpy answers(&d.state, &AdminDashboardState::cpuInsightsChanged);
    QSignalSpy repaints(&d.state, &AdminDashboardState::repainted);

    // Closed card: repaints request nothing.
    d.state.requestRepaint();
    QVERIFY(repaints.wait());
    QVERIFY(!requestsInFlight(d.state));
    QCOMPARE(brain.count("GET", events) + brain.count("GET", weekly), 0);

    d.state.toggleSystemMonitor(); // one repaint, with the CPU card shown
    // Two signals, one for the events and one for the weekly summary.
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(d.state.cpuEvents().size(), 1);
    QVERIFY(d.state.hasWeeklySummary());
    // The answers redraw their sections only: no further repaint, no further request.
    QVERIFY(deliverQueued());
    // One repaint was asked for with the card closed and one came from opening it. If answers
    // caused repaints too, each would start new reads and those new answers, without end.
    QCOMPARE(repaints.size(), 2);
    QTRY_VERIFY(!requestsInFlight(d.state));
    QCOMPARE(brain.count("GET", events), 1);
    QCOMPARE(brain.count("GET", weekly), 1);
    // The count checked above guarantees a match, so the iterator can be dereferenced.
    const auto eventsRequest = std::find_if(brain.requests().cbegin(), brain.requests().cend(),
                                            [](const Request& r) { return r.path == events; });
    // The limit in the query matches the five boxes that are shown at most.
    QCOMPARE(eventsRequest->target, QByteArray("/metrics/events/cpu?limit=5"));

    // Every later repaint asks again, once per endpoint.
    d.state.requestRepaint();
    d.state.requestRepaint(); // same turn: one repaint
    // Two more answers make four: both repaint requests of that turn led to a single pair of
    // reads.
    QTRY_COMPARE(answers.size(), 4);
    QTRY_VERIFY(!requestsInFlight(d.state));
    QCOMPARE(brain.count("GET", events), 2);
    QCOMPARE(brain.count("GET", weekly), 2);
}

void TestMetrics::insightReadFailuresGiveEmptyResults_data() {
    QTest::addColumn<Reply>("eventsReply");
    QTest::addColumn<Reply>("weeklyReply");
    QTest::newRow("500") << Reply::withStatus(500) << Reply::withStatus(500);
    QTest::newRow("time-out") << Reply::hanging() << Reply::hanging();
    // Each body is valid JSON of the other endpoint's kind: an object where a list is expected,
    // and a list where an object is.
    QTest::newRow("wrong top level") << Reply::json(R"({"events":[]})") << Reply::json("[]");
    QTest::newRow("not JSON") << Reply::json("<html></html>") << Reply::json("<html></html>");
}

void TestMetrics::insightReadFailuresGiveEmptyResults() {
    QFETCH(Reply, eventsReply);
    QFETCH(Reply, weeklyReply);

    FixtureServer brain;
    brain.on("GET", events, Reply::json(R"([{"duration_secs":1}])"));
    brain.on("GET", weekly, Reply::json("{}"));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain));
    d.state.toggleSystemMonitor();
    // Both sections have to be filled first, or finding them empty at the end would prove nothing.
    QTRY_VERIFY(d.state.cpuEvents().size() == 1 && d.state.hasWeeklySummary());
    QTRY_VERIFY(!requestsInFlight(d.state));

    // Earlier answers are replaced, also by an empty one.
    brain.on("GET", events, eventsReply);
    brain.on("GET", weekly, weeklyReply);
    QSignalSpy answers(&d.state, &AdminDashboardState::cpuInsightsChanged);
    d.state.requestRepaint();
    // A failed read announces itself as well, so the view learns that it has to empty its section.
    // The limit covers the read deadline of the hanging replies.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 3000);
    QVERIFY(d.state.cpuEvents().isEmpty());
    QVERIFY(!d.state.hasWeeklySummary());
}

void TestMetrics::onlyNewestInsightAnswerIsShown() {
    FixtureServer brain;
    int served = 0;
    // The first events request is answered with "old" after 250 ms, later ones with "new" at once,
    // so the answers arrive in reverse order.
    brain.on("GET", events, [&](const Request&) {
        ++served;
        return served == 1 ? delayed(Reply::json(R"([{"top_process":"old"}])"), 250)
                           : Reply::json(R"([{"top_process":"new"}])");
    });
    brain.on("GET", weekly, Reply::json("{}"));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain));
    // Counts from here on, after the requests of connecting have ended, so only insight reads are
    // included.
    EndedRequests answers(d.state);

    d.state.toggleSystemMonitor();
    // The first events read must have reached the server before another repaint starts the second
    // one.
    QTRY_COMPARE(served, 1);
    d.state.requestRepaint();
    QTRY_COMPARE(served, 2);
    const auto shownProcess = [&] {
        const QList<CpuEventBox> shown = d.state.cpuEvents();
        return shown.isEmpty() ? QString() : shown.first().process;
    };
    QTRY_COMPARE(shownProcess(), QStringLiteral("Process: new"));
    // Two repaints with two endpoints each give four. Waiting for the last one matters, since
    // checking earlier would pass before the old answer had its chance to overwrite the new.
    QTRY_COMPARE(answers.size(), 4); // the older answer has arrived, and is ignored
    QCOMPARE(shownProcess(), QStringLiteral("Process: new"));
}

void TestMetrics::insightAnswersLandWhileRepaintsContinue() {
    // Repaints come faster than the answers: each starts new reads, yet every answer that
    // lands after the shown one is newer and must be shown, or the area never fills.
    FixtureServer brain;
    brain.on("GET", events, delayed(Reply::json(R"([{"top_process":"busy"}])"), 250));
    brain.on("GET", weekly, delayed(Reply::json(R"({"high_load_count":3})"), 250));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain));
    d.state.toggleSystemMonitor();

    QElapsedTimer clock;
    clock.start();
    // Ends once both sections are filled, or after 1500 ms, six times the delay of an answer. If
    // only the answer to the latest request were accepted, each would be outdated on arrival and
    // the loop would run to that limit.
    while (clock.elapsed() < 1500 &&
           (d.state.cpuEvents().isEmpty() || !d.state.hasWeeklySummary())) {
        // Taken before the repaint, so the wait below sees this round's own request.
        const int asked = brain.count("GET", events);
        d.state.requestRepaint();
        // The next repaint as soon as this one's reads are out, long before their answers.
        QTRY_VERIFY(brain.count("GET", events) > asked);
    }
    QVERIFY(!d.state.cpuEvents().isEmpty());
    QVERIFY(d.state.hasWeeklySummary());
}

void TestMetrics::leavingTheScreenForgetsInsights() {
    FixtureServer brain;
    brain.on("GET", events, delayed(Reply::json(R"([{"duration_secs":1}])"), 200));
    brain.on("GET", weekly, delayed(Reply::json("{}"), 200));
    Dashboard d(brain);
    QVERIFY(connectAndSettle(d.state, brain));
    EndedRequests answers(d.state);
    const auto forgotten = [&] {
        return !d.state.hasWeeklySummary() && d.state.cpuEvents().isEmpty();
    };
    d.state.toggleSystemMonitor();
    QTRY_VERIFY(d.state.hasWeeklySummary() && !d.state.cpuEvents().isEmpty());

    // Collapsed while a second pair of answers is on its way: forgotten, and those
    // answers are not shown when they arrive.
    d.state.requestRepaint();
    // The second pair has to be on its way before the monitor is closed; its answers come 200 ms
    // after their requests.
    QTRY_COMPARE(brain.count("GET", weekly), 2);
    d.state.toggleSystemMonitor();
    QTRY_VERIFY(forgotten());
    QTRY_COMPARE(answers.size(), 4); // the second pair has arrived
    QVERIFY(forgotten());
    // Closing the monitor repaints as well, but with the card gone that repaint must not ask
    // again.
    QCOMPARE(brain.count("GET", weekly), 2);

    // The same when the card goes because the snapshot does: connecting again clears it,
    // and the new read does not answer.
    d.state.toggleSystemMonitor();
    QTRY_VERIFY(d.state.hasWeeklySummary());
    // Keeps the new snapshot from arriving, so the card cannot come back and load its insights
    // again before the check.
    brain.on("GET", current, Reply::hanging());
    d.state.connectToBrainPC();
    QTRY_VERIFY(forgotten());
    // Confirms the cause: the connection is up, and it is the missing snapshot that removed the
    // card.
    QVERIFY(d.state.isConnected() && !d.state.hasMetrics());
}

// Creates a QCoreApplication, whose event loop the timers, the sockets and the signal waits need;
// no display is required.
QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
