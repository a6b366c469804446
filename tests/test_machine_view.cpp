// The machine's further figures on the page: the simulator's over real HTTP in the Network
// card, on the disks' cards, in the GPU's processes, power and fans and on the container
// rows; and a Brain without them (or with members that are no figures) shows what it did.
#include "support/connected.h"
#include "support/sim_control.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QApplication>
#include <QXYSeries>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KavrelPlugin)

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

const QString number = u"\\d+(\\.\\d)?"_s;
const QString rate = number + u" [KMGT]?B/s"_s;

Timings pageTimings() {
    Timings t = quietTimings();
    t.read = std::chrono::seconds(5);
    t.command = std::chrono::seconds(10);
    return t;
}

QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : u"<missing>"_s;
}

// The name and figures of each row of a figures section.
QStringList rowsOf(const ViewHarness& view, const QString& section) {
    QStringList rows;
    for (int i = 0; QQuickItem* row = view.find(section + u"Row"_s + QString::number(i)); ++i)
        rows << textOf(ViewHarness::findInTree(row, u"name"_s)) + u" | "_s +
                    textOf(ViewHarness::findInTree(row, u"detail"_s));
    return rows;
}

QList<QQuickItem*> containerRows(const ViewHarness& view) {
    return ViewHarness::findAllInTree(view.window()->contentItem(), u"containerRow"_s);
}

// Opens the monitor once the metrics, the history and the containers are in.
bool openMonitor(AdminDashboardState& state, const ViewHarness& view) {
    if (!QTest::qWaitFor(
            [&] {
                return state.hasMetrics() && state.hasHistory() && !state.isLoadingHistory() &&
                       !state.containerRows().isEmpty();
            },
            10000))
        return false;
    state.toggleSystemMonitor();
    view.waitForRepaint();
    return true;
}

} // namespace

class TestMachineView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QAccessible::setActive(true); }
    void figuresFromTheSimulator();
    void aBrainWithoutThemShowsWhatItDid_data();
    void aBrainWithoutThemShowsWhatItDid();
};

void TestMachineView::figuresFromTheSimulator() {
    QuietSimulator simulator;
    AdminDashboardState state(loopbackSettings(simulator.url, simulator.url), pageTimings());
    ViewHarness view(state);
    state.connectToBrainPC();
    QVERIFY(openMonitor(state, view));

    // Each interface, a bridge named as one, and the totals' history drawn.
    const QStringList network = rowsOf(view, u"network"_s);
    QCOMPARE(network.size(), 2);
    const QString rates = u" \\| Received "_s + rate + u" · Sent "_s + rate + u'$';
    QVERIFY2(QRegularExpression(u"^docker0 \\(bridge\\)"_s + rates).match(network[0]).hasMatch(),
             qPrintable(network[0]));
    QVERIFY2(QRegularExpression(u"^enp5s0"_s + rates).match(network[1]).hasMatch(),
             qPrintable(network[1]));
    QVERIFY(ViewHarness::shown(view.find(u"networkChart"_s)));
    QQuickItem* card = view.find(u"networkCard"_s);
    for (const char* series : {"receivedSeries", "sentSeries"})
        QVERIFY2(card->property(series).value<QXYSeries*>()->count() > 0, series);
    QVERIFY2(QRegularExpression(u"^Network History \\([KMG]?B/s\\)$"_s)
                 .match(textOf(view.part(u"networkHistory"_s, u"historyTitle"_s)))
                 .hasMatch(),
             qPrintable(textOf(view.part(u"networkHistory"_s, u"historyTitle"_s))));

    // The I/O of each disk's device, under its space, and read with it.
    const QRegularExpression io(u"^Read %1 · Write %1 · Busy %2%$"_s.arg(rate, number));
    for (int i = 0; i < 3; ++i) {
        const QString detail = textOf(view.part(u"diskCard%1"_s.arg(i), u"detail"_s));
        QVERIFY2(io.match(detail).hasMatch(), qPrintable(detail));
        QVERIFY(accessibleName(view.find(u"diskCard%1"_s.arg(i))).endsWith(u", "_s + detail));
    }

    // Largest first: the model server holds most of the GPU's memory; a process in a
    // container is named with it.
    const QStringList processes = rowsOf(view, u"gpuProcesses"_s);
    QCOMPARE(processes.size(), 4);
    const QString used = u" \\| %1 [MG]B · GPU %1%"_s.arg(number);
    for (const auto& [at, process] :
         {std::pair{0, u"ollama"_s + used},
          {1, u"python3"_s + used},
          {2, u"python"_s + used + u" · container immich-machine-learning"_s},
          {3, u"Xorg"_s + used}})
        QVERIFY2(QRegularExpression(u'^' + process + u'$').match(processes[at]).hasMatch(),
                 qPrintable(processes[at]));
    QVERIFY(processes[0].contains(u" GB · "_s));

    const QStringList powerAndFans = rowsOf(view, u"powerAndFans"_s);
    QCOMPARE(powerAndFans.size(), 3);
    QVERIFY2(
        QRegularExpression(u"^GPU power \\| %1 W$"_s.arg(number)).match(powerAndFans[0]).hasMatch(),
        qPrintable(powerAndFans[0]));
    QVERIFY(QRegularExpression(u"^cpu_fan \\| \\d+ rpm$"_s).match(powerAndFans[1]).hasMatch());
    QVERIFY(QRegularExpression(u"^nct6798 fan2 \\| \\d+ rpm$"_s).match(powerAndFans[2]).hasMatch());
    QCOMPARE(accessibleName(view.find(u"powerAndFansRow1"_s)),
             QString(powerAndFans[1]).replace(u" | "_s, u", "_s));

    // What each running container uses, as its last line; a stopped one uses nothing.
    const QList<QQuickItem*> rows = containerRows(view);
    QCOMPARE(rows.size(), state.containerRows().size());
    const QRegularExpression usage(u"^CPU %1% · Memory %1 [KMG]?B$"_s.arg(number));
    for (QQuickItem* row : rows) {
        const QVariantList lines = row->property("lines").toList();
        const bool running = row->property("ok").toBool();
        QCOMPARE(lines.size(), running ? 4 : 3);
        const QString last = lines.last().toMap().value(u"text"_s).toString();
        QCOMPARE(usage.match(last).hasMatch(), running);
        QVERIFY(accessibleName(row).endsWith(u", "_s + last));
    }
}

void TestMachineView::aBrainWithoutThemShowsWhatItDid_data() {
    QTest::addColumn<QByteArray>("extraCurrent"); // members merged into the current answer
    QTest::addColumn<QByteArray>("extraElement"); // into the disk, container and history point

    QTest::newRow("none") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("members that are no figures")
        << QByteArray(R"({"network":{"interface":"eth0"},"disk_io":"sda",)"
                      R"("gpu_processes":[{"pid":"x","name":5},7],"fans":[{"label":"f","rpm":-1}],)"
                      R"("gpu":{"name":"GPU","temp":55.4,"power_watts":"95 W"}})")
        << QByteArray(R"({"io":{"read_bytes_per_s":5},"cpu_percent":-2,"memory_bytes":"1 GB",)"
                      R"("net_rx_bytes_per_s":[1],"net_tx_bytes_per_s":-3})");
    QTest::newRow("interfaces with no rates yet")
        << QByteArray(R"({"network":[{"interface":"enp5s0","kind":"physical"}],"fans":[]})")
        << QByteArray(R"({"io":{"device":"sda"}})");
}

void TestMachineView::aBrainWithoutThemShowsWhatItDid() {
    QFETCH(QByteArray, extraCurrent);
    QFETCH(QByteArray, extraElement);
    using nlohmann::json;
    const json extra = json::parse(extraCurrent.toStdString());
    const json element = json::parse(extraElement.toStdString());
    const auto with = [](json object, const json& members) {
        object.update(members);
        return QByteArray::fromStdString(object.dump());
    };
    json current = {{"cpu", {{"usage", 12.5}, {"temp", 40}}},
                    {"ram", {{"percent", 58.2}, {"used", 19998441472LL}, {"total", 34359738368LL}}},
                    {"gpu", {{"name", "GPU"}, {"temp", 55.4}}},
                    {"top_cpu_processes", json::array()}};
    current["disk"] = json::array({json::parse(with({{"name", "/dev/sda1"},
                                                     {"percent", 67.8},
                                                     {"used", 728437227520LL},
                                                     {"total", 1073741824000LL}},
                                                    element)
                                                   .toStdString())});
    const json point = {{"timestamp", "2024-03-05T14:07:00"},
                        {"cpu", {{"usage", 10}, {"temp", 40}}},
                        {"ram", {{"percent", 50}}},
                        {"gpu", {{"temp", 45}}}};
    const json container = {{"id", "c1"},
                            {"name", "web"},
                            {"image", "nginx:1"},
                            {"state", "running"},
                            {"status", "Up 2 hours"}};

    fixture::FixtureServer brain;
    brain.on("GET", "/metrics/hardware/current", fixture::Reply::json(with(current, extra)));
    brain.on("GET", "/metrics/hardware/history",
             fixture::Reply::json("[" + with(point, element) + "]"));
    brain.on("GET", "/docker/containers",
             fixture::Reply::json(R"({"containers":[)" + with(container, element) + "]}"));
    AdminDashboardState state(loopbackSettings(brain.baseUrl()), pageTimings());
    ViewHarness view(state);
    QVERIFY(connectTo(state, brain));
    QVERIFY(openMonitor(state, view));

    QVERIFY(!state.isMockData());
    for (const char* part : {"networkCard", "gpuProcesses", "powerAndFans"})
        QVERIFY2(!ViewHarness::shown(view.find(QString::fromLatin1(part))), part);
    QVERIFY(!state.hasNetworkHistory());
    // The disk's card and the container's row as they always were.
    QVERIFY(!ViewHarness::shown(view.part(u"diskCard0"_s, u"detail"_s)));
    QCOMPARE(accessibleName(view.find(u"diskCard0"_s)),
             u"Disk /dev/sda1 67.8% (678.4/1000.0 GB)"_s);
    QCOMPARE(textOf(view.part(u"gpuCard"_s, u"value"_s)), u"55°C"_s);
    const QList<QQuickItem*> rows = containerRows(view);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]->property("lines").toList().size(), 3);
    QCOMPARE(accessibleName(rows[0]),
             u"web, running, Serwer web i reverse proxy, Image: nginx:1, Up 2 hours"_s);
}

int main(int argc, char* argv[]) {
    // Charts need the widgets application object.
    QApplication app(argc, argv);
    TestMachineView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_machine_view.moc"
