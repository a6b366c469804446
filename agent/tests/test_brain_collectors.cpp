// The collectors, each over a fixture tree of /proc, /sys and the cgroups, read twice under a
// clock the test moves: rates, counters that wrap or start again, devices that come and go,
// files that are not there; and the reading as a whole when one collector hangs.
#include "collectors/collector.h"
#include "exposition.h"
#include "fixture_tree.h"
#include "hardware_libs.h"
#include "live_metrics.h"

#include <QElapsedTimer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <limits>

using namespace kavrel::brain;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A collector of one kind over `tree`, under a clock that moves only when told.
class Bench {
public:
    explicit Bench(const FixtureTree& tree, const char* kind) {
        m_context.roots = {tree.path("proc"), tree.path("sys")};
        m_context.clock = [this] { return m_now; };
        for (const CollectorKind& k : collectorKinds())
            if (qstrcmp(k.name, kind) == 0)
                m_kind = &k;
        if (!m_kind)
            qFatal("no collector %s", kind);
    }
    CollectorContext& context() { return m_context; }
    // Reads once more, `after` since the read before.
    Reading read(std::chrono::milliseconds after = 5s) {
        if (!m_collector)
            m_collector = m_kind->make(m_context);
        m_now += after;
        m_collector->read();
        Reading reading;
        reading.monotonic = m_now;
        m_collector->fill(reading);
        return reading;
    }
    QByteArray exposition(const Reading& reading) const {
        Exposition out;
        m_kind->expose(reading, out);
        return out.text();
    }

private:
    CollectorContext m_context;
    const CollectorKind* m_kind = nullptr;
    std::unique_ptr<Collector> m_collector;
    Clock::time_point m_now{};
};

QByteArray netDev(quint64 ethRx, quint64 ethTx, bool withUsb = false) {
    QByteArray text = "Inter-|   Receive                            |  Transmit\n"
                      " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
                      "    lo: 9999 10 0 0 0 0 0 0 9999 10 0 0 0 0 0 0\n";
    text += "enp5s0: " + QByteArray::number(ethRx) + " 1 0 0 0 0 0 0 " + QByteArray::number(ethTx) +
            " 1 0 0 0 0 0 0\n";
    text += "   br0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n"
            "vethab12: 555 1 0 0 0 0 0 0 555 1 0 0 0 0 0 0\n";
    if (withUsb)
        text += "usb0: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n";
    return text;
}

const QList<FixtureTree::Entry> interfaces{
    {"sys/class/net/enp5s0/device/vendor", "0x10ec\n"},
    {"sys/class/net/usb0/device/vendor", "0x0bda\n"},
    {"sys/class/net/br0/bridge/bridge_id", "8000.0242\n"},
    {"sys/class/net/vethab12/ifindex", "9\n"},
    {"sys/class/net/lo/ifindex", "1\n"},
};

QStringList names(const QList<InterfaceTraffic>& list) {
    QStringList out;
    for (const InterfaceTraffic& i : list)
        out << i.name + (i.receivedPerSecond ? QStringLiteral("=%1/%2")
                                                   .arg(*i.receivedPerSecond)
                                                   .arg(i.sentPerSecond.value_or(-1))
                                             : QString());
    return out;
}

QByteArray diskstats(quint64 sdaRead, quint64 sdaBusyMs, bool withNvme = true) {
    QByteArray text = "   8       0 sda 10 0 " + QByteArray::number(sdaRead) + " 5 20 0 800 9 0 " +
                      QByteArray::number(sdaBusyMs) +
                      " 30 0 0 0 0\n"
                      "   8       1 sda1 10 0 64 5 20 0 800 9 0 12 30 0 0 0 0\n"
                      "   7       0 loop0 1 0 8 0 0 0 0 0 0 4 0 0 0 0 0\n"
                      " 254       0 dm-0 1 0 8 0 0 0 0 0 0 4 0 0 0 0 0\n";
    if (withNvme)
        text += " 259       0 nvme0n1 1 0 2048 0 0 0 4096 0 0 100 0 0 0 0 0\n";
    return text;
}

const QList<FixtureTree::Entry> blockDevices{
    {"sys/block/sda/size", "100\n"},
    {"sys/block/nvme0n1/size", "100\n"},
    {"sys/block/loop0/size", "100\n"},
    {"sys/block/dm-0/size", "100\n"},
};

const QString idA = QString(64, u'a');
const QString idB = QString(64, u'b');

} // namespace

class TestBrainCollectors : public QObject {
    Q_OBJECT

private slots:
    // Physical interfaces and bridges only, with rates from the second reading on; one that
    // comes up has no rate yet, one that goes is gone; a 32-bit counter that wraps counts on.
    void network() {
        FixtureTree tree(interfaces);
        tree.add({{"proc/net/dev", netDev(1000, 500)}});
        Bench bench(tree, "network");
        const Reading first = bench.read();
        QCOMPARE(names(*first.network), QStringList({"br0", "enp5s0"}));
        QVERIFY(first.network->at(0).bridge);
        tree.add({{"proc/net/dev", netDev(6000, 1500, true)}});
        QCOMPARE(names(*bench.read().network), QStringList({"br0=0/0", "enp5s0=1000/200", "usb0"}));
        // Near 2^32 and past it: a kernel that keeps 32 bits.
        tree.add({{"proc/net/dev", netDev(4294967000u, 1500)}});
        bench.read();
        tree.add({{"proc/net/dev", netDev(704, 1500)}});
        const Reading wrapped = bench.read(2s);
        QCOMPARE(names(*wrapped.network), QStringList({"br0=0/0", "enp5s0=500/0"}));
        const QByteArray text = bench.exposition(wrapped);
        QVERIFY2(text.contains("kavrel_network_receive_bytes_total{interface=\"enp5s0\"} 704\n"),
                 text.constData());
        QVERIFY(text.contains("# TYPE kavrel_network_transmit_bytes_total counter"));
        // A counter far past 32 bits that goes back was reset: no rate, never a huge one.
        tree.add({{"proc/net/dev", netDev(10'000'000'000ull, 1500)}});
        bench.read();
        tree.add({{"proc/net/dev", netDev(100, 1500)}});
        QCOMPARE(names(*bench.read().network), QStringList({"br0=0/0", "enp5s0"}));
        QFile::remove(tree.path("proc/net/dev"));
        QVERIFY(!bench.read().network);
    }

    // The history's totals over a whole interval: the counters' change where an interface was
    // there at both ends, else its last rate; nothing without the figure.
    void networkHistoryTotals() {
        const HistoryColumn* rx = nullptr;
        for (const CollectorKind& kind : collectorKinds())
            for (const HistoryColumn& column : kind.history)
                if (qstrcmp(column.name, "net_rx_bytes_per_s") == 0)
                    rx = &column;
        QVERIFY(rx);
        Reading start, end;
        start.monotonic = Clock::time_point(10s);
        end.monotonic = Clock::time_point(70s);
        InterfaceTraffic eth;
        eth.name = QStringLiteral("eth0");
        eth.receivedBytes = 1000;
        start.network = QList{eth};
        eth.receivedBytes = 61000;
        eth.receivedPerSecond = 5;
        InterfaceTraffic wifi;
        wifi.name = QStringLiteral("wlan0");
        wifi.receivedPerSecond = 20;
        end.network = QList{eth, wifi};
        QCOMPARE(rx->value(&start, end), std::optional(1020.0));
        QCOMPARE(rx->value(nullptr, end), std::optional(25.0));
        QCOMPARE(rx->value(&start, Reading{}), std::nullopt);
    }

    // Whole devices only (no partitions, loop or ram), bytes from 512-byte sectors, the busy
    // share from the milliseconds doing I/O; a device that comes has no rate yet.
    void diskIo() {
        FixtureTree tree(blockDevices);
        tree.add({{"proc/diskstats", diskstats(1000, 100, false)}});
        Bench bench(tree, "disk I/O");
        const Reading first = bench.read();
        QCOMPARE(first.diskIo->size(), 2); // dm-0 and sda; the sampler drops dm-0 unless used
        QVERIFY(!first.diskIo->at(1).readPerSecond);
        tree.add({{"proc/diskstats", diskstats(1000 + 20480, 100 + 250)}});
        const Reading second = bench.read(5s);
        QCOMPARE(second.diskIo->size(), 3);
        const DeviceTraffic& sda = second.diskIo->at(2);
        QCOMPARE(sda.device, QStringLiteral("sda"));
        QCOMPARE(sda.readPerSecond, std::optional(20480.0 * 512 / 5));
        QCOMPARE(sda.writtenPerSecond, std::optional(0.0));
        QCOMPARE(sda.busyPercent, std::optional(5.0));
        QVERIFY(!second.diskIo->at(1).readPerSecond); // nvme0n1 just came
        const QByteArray text = bench.exposition(second);
        QVERIFY2(text.contains("kavrel_disk_io_time_seconds_total{device=\"sda\"} 0.35\n"),
                 text.constData());
        QVERIFY(text.contains("kavrel_disk_written_bytes_total{device=\"nvme0n1\"} 2097152\n"));
        // Overlapping requests can count more busy time than passed: at most all of it.
        tree.add({{"proc/diskstats", diskstats(1000 + 20480, 100 + 250 + 9000)}});
        QCOMPARE(bench.read(5s).diskIo->at(2).busyPercent, std::optional(100.0));
    }

    // Containers by the cgroup drivers' paths under v2 and v1: CPU as the process list counts
    // it (percent of one core, summed), memory less the inactive file cache; a container
    // started again counts from 0 and has no rate for that reading.
    void containers_data() {
        QTest::addColumn<QList<FixtureTree::Entry>>("before");
        QTest::addColumn<QList<FixtureTree::Entry>>("after");
        const QByteArray v2a = "sys/fs/cgroup/system.slice/docker-" + idA.toLatin1() + ".scope/";
        const QByteArray v2b = "sys/fs/cgroup/docker/" + idB.toLatin1() + '/';
        QTest::newRow("v2, systemd and cgroupfs drivers")
            << QList<FixtureTree::Entry>{{"sys/fs/cgroup/cgroup.controllers", "cpu memory\n"},
                                         {v2a + "cpu.stat", "usage_usec 1000000\nuser_usec 1\n"},
                                         {v2a + "memory.current", "209715200\n"},
                                         {v2a + "memory.stat", "anon 1\ninactive_file 52428800\n"},
                                         {v2b + "cpu.stat", "usage_usec 9000000\n"},
                                         {v2b + "memory.current", "1000\n"}}
            << QList<FixtureTree::Entry>{{v2a + "cpu.stat", "usage_usec 8500000\n"},
                                         {v2b + "cpu.stat", "usage_usec 10\n"}};
        const QByteArray v1cpu =
            "sys/fs/cgroup/cpuacct/system.slice/docker-" + idA.toLatin1() + ".scope/";
        const QByteArray v1mem =
            "sys/fs/cgroup/memory/system.slice/docker-" + idA.toLatin1() + ".scope/";
        const QByteArray v1b = idB.toLatin1() + '/';
        QTest::newRow("v1, both drivers")
            << QList<FixtureTree::Entry>{{v1cpu + "cpuacct.usage", "1000000000\n"},
                                         {v1mem + "memory.usage_in_bytes", "209715200\n"},
                                         {v1mem + "memory.stat",
                                          "cache 9\ntotal_inactive_file 52428800\n"},
                                         {"sys/fs/cgroup/cpuacct/docker/" + v1b + "cpuacct.usage",
                                          "9000000000\n"},
                                         {"sys/fs/cgroup/memory/docker/" + v1b +
                                              "memory.usage_in_bytes",
                                          "1000\n"}}
            << QList<FixtureTree::Entry>{
                   {v1cpu + "cpuacct.usage", "8500000000\n"},
                   {"sys/fs/cgroup/cpuacct/docker/" + v1b + "cpuacct.usage", "10000\n"}};
    }
    void containers() {
        QFETCH(QList<FixtureTree::Entry>, before);
        QFETCH(QList<FixtureTree::Entry>, after);
        FixtureTree tree(before);
        Bench bench(tree, "containers");
        int asked = 0;
        bench.context().containerNames = [&] {
            ++asked;
            return QHash<QString, QString>{{idA, QStringLiteral("ollama")}};
        };
        const Reading first = bench.read();
        QCOMPARE(first.containers->size(), 2);
        QVERIFY(!first.containers->at(0).cpuPercent);
        tree.add(after);
        const Reading second = bench.read(5s);
        const ContainerLoad& a = second.containers->at(0);
        QCOMPARE(a.name, QStringLiteral("ollama"));
        QCOMPARE(a.cpuPercent, std::optional(150.0));
        QCOMPARE(a.memoryBytes, std::optional(quint64(150) << 20));
        const ContainerLoad& b = second.containers->at(1);
        QVERIFY(b.name.isEmpty()); // not opened by the config, so Docker did not name it
        QVERIFY(!b.cpuPercent);
        QCOMPARE(b.memoryBytes, std::optional(quint64(1000)));
        // The unnamed container makes Docker asked again, but not on every reading.
        QCOMPARE(asked, 1);
        bench.read(40s);
        QCOMPARE(asked, 2);
        const QByteArray text = bench.exposition(second);
        QVERIFY2(
            text.contains("kavrel_container_cpu_usage_seconds_total{container=\"ollama\"} 8.5\n"),
            text.constData());
        QVERIFY(text.contains("kavrel_container_memory_bytes{container=\"ollama\"} 157286400\n"));
        QVERIFY(!text.contains("container=\"\""));
    }

    // DRM clients from fdinfo: only files that are DRM devices, a client shared by two files
    // counted once, VRAM where the card has it and every region where it has not, the busiest
    // engine's share over the engines of its class; and the container of the process.
    void gpuProcessesFromFdinfo() {
        const QByteArray amd = "pos:\t0\nflags:\t02100002\ndrm-driver:\tamdgpu\n"
                               "drm-pdev:\t0000:03:00.0\ndrm-client-id:\t7\n"
                               "drm-memory-vram:\t4194304 KiB\ndrm-memory-gtt:\t2048 KiB\n"
                               "drm-memory-cpu:\t0 KiB\ndrm-engine-gfx:\t1000000000 ns\n"
                               "drm-engine-compute:\t0 ns\n";
        const QByteArray intel = "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t3\n"
                                 "drm-total-system0:\t300 MiB\ndrm-total-stolen-system0:\t0\n"
                                 "drm-engine-video:\t0 ns\ndrm-engine-capacity-video:\t2\n";
        FixtureTree tree({
            {"proc/4242/comm", "ollama\n"},
            {"proc/4242/cgroup", "0::/system.slice/docker-" + idA.toLatin1() + ".scope\n"},
            {"proc/4242/fd/0", "-> /dev/null"},
            {"proc/4242/fd/5", "-> /dev/dri/renderD128"},
            {"proc/4242/fd/6", "-> /dev/dri/renderD128"},
            {"proc/4242/fdinfo/0", "pos:\t0\n"},
            {"proc/4242/fdinfo/5", amd},
            {"proc/4242/fdinfo/6", amd},
            {"proc/77/comm", "kwin_wayland\n"},
            {"proc/77/cgroup", "0::/user.slice\n"},
            {"proc/77/fd/9", "-> /dev/dri/card1"},
            {"proc/77/fdinfo/9", intel},
            {"proc/78/comm", "bash\n"},
            {"sys/class/drm/renderD128/dev", "226:128\n"},
            {"proc/78/fd/0", "-> /dev/pts/0"},
            {"sys/fs/cgroup/cgroup.controllers", "cpu\n"},
            {"sys/fs/cgroup/system.slice/docker-" + idA.toLatin1() + ".scope/cpu.stat",
             "usage_usec 1\n"},
        });
        // No DRM device and no NVIDIA library: no figure, rather than an empty list.
        FixtureTree noGpu(QList<FixtureTree::Entry>{{"proc/4242/comm", "ollama\n"}});
        QVERIFY(!Bench(noGpu, "GPU processes").read().gpuProcesses);
        Bench bench(tree, "GPU processes");
        const Reading first = bench.read();
        QCOMPARE(first.gpuProcesses->size(), 2);
        const GpuUser& ollama = first.gpuProcesses->at(0);
        QCOMPARE(ollama.pid, 4242);
        QCOMPARE(ollama.name, QStringLiteral("ollama"));
        QCOMPARE(ollama.memoryBytes, std::optional(quint64(4) << 30));
        QCOMPARE(ollama.containerId, idA);
        QVERIFY(!ollama.enginePercent); // one reading gives no share yet
        QCOMPARE(first.gpuProcesses->at(1).memoryBytes, std::optional(quint64(300) << 20));
        tree.add({{"proc/4242/fdinfo/5", QByteArray(amd).replace("1000000000 ns", "3000000000 ns")},
                  {"proc/4242/fdinfo/6", QByteArray(amd).replace("1000000000 ns", "3000000000 ns")},
                  {"proc/77/fdinfo/9",
                   QByteArray(intel).replace("video:\t0 ns", "video:\t1000000000 ns")}});
        const Reading second = bench.read(4s);
        QCOMPARE(second.gpuProcesses->at(0).enginePercent, std::optional(50.0));
        QCOMPARE(second.gpuProcesses->at(1).enginePercent, std::optional(12.5));
        // The container's name comes with the whole reading, from the containers' collector.
        CollectorContext context({tree.path("proc"), tree.path("sys")});
        context.containerNames = [] {
            return QHash<QString, QString>{{idA, QStringLiteral("ollama")}};
        };
        Sampler sampler(context);
        const Reading whole = sampler.sample();
        QCOMPARE(whole.gpuProcesses->at(0).container, QStringLiteral("ollama"));
        QVERIFY(whole.gpuProcesses->at(1).container.isEmpty());
        const QByteArray text = prometheusText(whole, nullptr, 90);
        QVERIFY2(text.contains("kavrel_gpu_process_memory_bytes{pid=\"4242\",process=\"ollama\","
                               "container=\"ollama\"} 4294967296\n"),
                 text.constData());
        QVERIFY(text.contains("process=\"kwin_wayland\",container=\"\"} 314572800\n"));
    }

    // The largest first by the memory they hold, one that holds none or does not say among
    // them alike, the busier first: the order the list is cut in.
    void gpuProcessesLargestFirst() {
        const auto client = [](int id, const QByteArray& memory, quint64 engineNs) {
            return "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t" +
                   QByteArray::number(id) + '\n' + memory + "drm-engine-gfx:\t" +
                   QByteArray::number(engineNs) + " ns\n";
        };
        const auto tree = [&](quint64 idleNs, quint64 busyNs) {
            return QList<FixtureTree::Entry>{
                {"proc/10/fdinfo/5", client(1, "drm-memory-vram:\t0 KiB\n", idleNs)},
                {"proc/11/fdinfo/5", client(2, "", busyNs)},
                {"proc/12/fdinfo/5", client(3, "drm-memory-vram:\t1048576 KiB\n", 0)},
            };
        };
        FixtureTree fixture(tree(0, 0));
        for (const QString pid : {"10", "11", "12"})
            fixture.add({{"proc/" + pid + "/comm", "p" + pid.toLatin1() + '\n'},
                         {"proc/" + pid + "/fd/5", "-> /dev/dri/renderD128"}});
        fixture.add({{"sys/class/drm/renderD128/dev", "226:128\n"}});
        Bench bench(fixture, "GPU processes");
        bench.read();
        fixture.add(tree(400000000, 2000000000));
        const Reading reading = bench.read(4s);
        QList<int> order;
        for (const GpuUser& user : *reading.gpuProcesses)
            order.append(user.pid);
        QCOMPARE(order, (QList<int>{12, 11, 10}));
    }

    // Memory past what the answer's figure (a qint64) holds is none, whether one region says
    // so, its unit takes it there, or the regions or the clients add up to it: it had wrapped
    // around, to a negative figure in the answer or a small one.
    void gpuMemoryPastWhatAFigureHolds_data() {
        QTest::addColumn<QByteArray>("regions"); // of each of the process's two clients
        QTest::addColumn<std::optional<quint64>>("memory");
        const quint64 most = quint64(std::numeric_limits<qint64>::max());
        QTest::newRow("the most a figure holds")
            << QByteArray("drm-memory-vram:\t4611686018427387903\n") << std::optional(most - 1);
        QTest::newRow("one region past it")
            << QByteArray("drm-memory-vram:\t18446744073709551615\n") << std::optional<quint64>();
        QTest::newRow("its unit takes it past, to 2^64")
            << QByteArray("drm-memory-vram:\t17179869184 GiB\n") << std::optional<quint64>();
        QTest::newRow("regions that add up past it")
            << QByteArray("drm-memory-vram:\t9000000000000000000\n"
                          "drm-memory-vram1:\t9000000000000000000\n")
            << std::optional<quint64>();
    }
    void gpuMemoryPastWhatAFigureHolds() {
        QFETCH(QByteArray, regions);
        QFETCH(std::optional<quint64>, memory);
        const QByteArray client = "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t";
        FixtureTree tree({
            {"proc/4242/comm", "ollama\n"},
            {"proc/4242/fd/5", "-> /dev/dri/renderD128"},
            {"proc/4242/fd/6", "-> /dev/dri/renderD128"},
            {"proc/4242/fdinfo/5", client + "7\n" + regions},
            {"proc/4242/fdinfo/6", client + "8\n" + regions},
            {"sys/class/drm/renderD128/dev", "226:128\n"},
        });
        const Reading reading = Bench(tree, "GPU processes").read();
        QCOMPARE(reading.gpuProcesses->size(), 1);
        QCOMPARE(reading.gpuProcesses->at(0).memoryBytes, memory);
        kavrel::brain_api::MachineFigures figures;
        for (const CollectorKind& kind : collectorKinds())
            if (kind.answer)
                kind.answer(reading, figures);
        QCOMPARE(figures.gpuProcesses->at(0).memoryBytes,
                 memory ? std::optional(qint64(*memory)) : std::nullopt);
    }

    // The container a GPU process runs in is Docker's only where Docker's cgroups are (the
    // folders the containers' collector reads): another local user may name a cgroup of their
    // own after a container, to have their process shown as that container's.
    void gpuProcessContainer_data() {
        QTest::addColumn<QByteArray>("cgroup");
        QTest::addColumn<QString>("container");
        const QByteArray id = idA.toLatin1();
        QTest::newRow("systemd's scope") << "0::/system.slice/docker-" + id + ".scope\n" << idA;
        QTest::newRow("cgroupfs' folder, v1")
            << "12:memory:/docker/" + id + "\n11:cpu,cpuacct:/docker/" + id + "\n"
            << idA;
        QTest::newRow("a container's own child cgroup")
            << "0::/system.slice/docker-" + id + ".scope/init\n"
            << idA;
        QTest::newRow("a user's cgroup named after a container")
            << "0::/user.slice/user-1001.slice/user@1001.service/app.slice/docker-" + id +
                   ".scope\n"
            << QString();
        QTest::newRow("a user's folder named docker")
            << "0::/user.slice/user-1001.slice/user@1001.service/x/docker/" + id + "\n"
            << QString();
        QTest::newRow("the id as part of a longer name")
            << "0::/system.slice/docker-" + id + "0.scope\n"
            << QString();
        QTest::newRow("none") << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n")
                              << QString();
    }
    void gpuProcessContainer() {
        QFETCH(QByteArray, cgroup);
        QFETCH(QString, container);
        FixtureTree tree({
            {"proc/4242/comm", "python3\n"},
            {"proc/4242/cgroup", cgroup},
            {"proc/4242/fd/5", "-> /dev/dri/renderD128"},
            {"proc/4242/fdinfo/5", "drm-driver:\tamdgpu\ndrm-client-id:\t7\n"},
            {"sys/class/drm/renderD128/dev", "226:128\n"},
        });
        const Reading reading = Bench(tree, "GPU processes").read();
        QCOMPARE(reading.gpuProcesses->size(), 1);
        QCOMPARE(reading.gpuProcesses->at(0).containerId, container);
    }

    // NVIDIA's card through a stand-in library: its power, its processes (one in both lists
    // counted once, one whose memory NVML does not know left without it); in the GPU's
    // process list one entry for a process that also holds a DRM file of NVIDIA's driver
    // (which gives no memory), and none for a process that is gone.
    void nvml() {
        const Nvml nvml(QStringLiteral(KAVREL_FAKE_NVML));
        const auto gpu = nvml.read();
        QVERIFY(gpu);
        QCOMPARE(gpu->name, QStringLiteral("NVIDIA GeForce RTX 4090"));
        QCOMPARE(gpu->powerWatts, std::optional(312.5));
        QCOMPARE(gpu->usage, std::optional(81.0));
        const QList<GpuUser> users = nvml.processes();
        QCOMPARE(users.size(), 2);
        QCOMPARE(users.at(0).pid, 4242);
        QCOMPARE(users.at(0).memoryBytes, std::optional(quint64(5) << 30));
        QVERIFY(!users.at(1).memoryBytes);
        FixtureTree tree({
            {"proc/4242/comm", "ollama\n"},
            {"proc/4242/fd/3", "-> /dev/dri/renderD128"},
            {"proc/4242/fdinfo/3", "drm-driver:\tnvidia-drm\ndrm-client-id:\t1\n"},
        });
        Bench bench(tree, "GPU processes");
        bench.context().nvml = std::make_shared<Nvml>(QStringLiteral(KAVREL_FAKE_NVML));
        const Reading reading = bench.read();
        QCOMPARE(reading.gpuProcesses->size(), 1); // 4300 has no /proc entry here
        QCOMPARE(reading.gpuProcesses->at(0).name, QStringLiteral("ollama"));
        QCOMPARE(reading.gpuProcesses->at(0).memoryBytes, std::optional(quint64(5) << 30));
        const Nvml missing(QStringLiteral("/nonexistent/libnvidia-ml.so.1"));
        QVERIFY(!missing.read());
        QVERIFY(missing.processes().isEmpty());
    }

    // Fans by their label, else by chip and number (fan2 before fan10); a machine whose chips
    // report none has no figure. The AMD card's power from its hwmon, in watts.
    void fansAndPower() {
        FixtureTree tree({
            {"sys/class/hwmon/hwmon0/name", "k10temp\n"},
            {"sys/class/hwmon/hwmon0/temp1_input", "40000\n"},
            {"sys/class/hwmon/hwmon2/name", "nct6799\n"},
            {"sys/class/hwmon/hwmon2/fan10_input", "0\n"},
            {"sys/class/hwmon/hwmon2/fan2_input", "1180\n"},
            {"sys/class/hwmon/hwmon2/fan2_label", "cpu_fan\n"},
            {"sys/class/hwmon/hwmon2/fan3_input", "garbage\n"},
            {"sys/class/drm/card0/device/vendor", "0x1002\n"},
            {"sys/class/drm/card0/device/hwmon/hwmon4/power1_average", "187000000\n"},
        });
        Bench fans(tree, "fans");
        const Reading reading = fans.read();
        QCOMPARE(reading.fans->size(), 2);
        QCOMPARE(reading.fans->at(0).label, QStringLiteral("cpu_fan"));
        QCOMPARE(reading.fans->at(0).rpm, 1180u);
        QCOMPARE(reading.fans->at(1).label, QStringLiteral("nct6799 fan10"));
        QCOMPARE(reading.fans->at(1).rpm, 0u); // a fan that stands is a figure too
        QVERIFY(fans.exposition(reading).contains("kavrel_fan_speed_rpm{fan=\"cpu_fan\"} 1180\n"));
        QCOMPARE(readAmdGpu({tree.path("proc"), tree.path("sys")})->powerWatts,
                 std::optional(187.0));
        FixtureTree bare(QList<FixtureTree::Entry>{{"sys/class/hwmon/hwmon0/name", "acpitz\n"}});
        QVERIFY(!Bench(bare, "fans").read().fans);
    }

    // The whole reading: each disk's I/O is its whole device's (a partition's disk, a
    // device-mapper volume by its number), dm- devices that hold no filesystem shown are left
    // out, and the answer carries the new figures through the records.
    void readingAnswer() {
        FixtureTree tree(blockDevices);
        tree.add(interfaces);
        tree.add({
            {"proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                    "23 22 254:1 / /srv rw - xfs /dev/mapper/vg-srv rw\n"},
            {"sys/devices/pci0/ata1/block/sda/sda1/partition", "1\n"},
            {"sys/class/block/sda1", "-> ../../devices/pci0/ata1/block/sda/sda1"},
            {"sys/devices/virtual/block/dm-1/dm/name", "vg-srv\n"},
            {"sys/dev/block/254:1", "-> ../../devices/virtual/block/dm-1"},
            {"sys/block/dm-1/size", "100\n"},
            {"proc/diskstats",
             diskstats(1000, 100) + " 254 1 dm-1 1 0 8 0 0 0 0 0 0 4 0 0 0 0 0\n"},
            {"proc/net/dev", netDev(1000, 500)},
        });
        auto now = std::make_shared<Clock::time_point>();
        CollectorContext context({tree.path("proc"), tree.path("sys")});
        context.spaceOf = [](const QString&) { return std::optional(Space{1000, 500}); };
        context.clock = [now] { return *now; };
        Sampler sampler(context);
        *now += 5s;
        tree.add({{"proc/diskstats", diskstats(1000 + 10240, 100 + 50) +
                                         " 254 1 dm-1 1 0 8 0 0 0 0 0 0 4 0 0 0 0 0\n"},
                  {"proc/net/dev", netDev(2000, 500)}});
        const Reading reading = sampler.sample();
        QStringList devices;
        for (const DeviceTraffic& d : *reading.diskIo)
            devices << d.device;
        QCOMPARE(devices, QStringList({"dm-1", "nvme0n1", "sda"}));
        const nlohmann::json answer = currentMetricsJson(reading);
        QCOMPARE(answer["disk"][0]["io"]["device"].get<std::string>(), std::string("sda"));
        QCOMPARE(answer["disk"][0]["io"]["read_bytes_per_s"].get<double>(), 10240.0 * 512 / 5);
        QCOMPARE(answer["disk"][0]["io"]["busy_percent"].get<double>(), 1.0);
        QCOMPARE(answer["disk"][1]["io"]["device"].get<std::string>(), std::string("dm-1"));
        QCOMPARE(answer["network"][1]["interface"].get<std::string>(), std::string("enp5s0"));
        QCOMPARE(answer["network"][1]["kind"].get<std::string>(), std::string("physical"));
        QCOMPARE(answer["network"][1]["rx_bytes_per_s"].get<double>(), 200.0);
        QCOMPARE(answer["network"][0]["kind"].get<std::string>(), std::string("bridge"));
        QCOMPARE(answer["disk_io"].size(), 3u);
        // Figures the machine does not have stay out, never zero.
        QVERIFY(!answer.contains("fans"));
        QVERIFY(!answer.contains("gpu"));
    }

    // A collector the kernel keeps waiting (here: a FIFO no one writes, where /proc/net/dev
    // should be) costs only its own figures, one deadline at first and none after; once it
    // ends, its figures are back.
    void hungCollectorCostsOnlyItsFigures() {
        FixtureTree tree(interfaces);
        tree.add({{"proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n"},
                  {"proc/diskstats", diskstats(1, 1)},
                  {"proc/stat", "cpu  1 0 1 1 0 0 0 0 0 0\ncpu0 1 0 1 1\n"}});
        const QByteArray fifo = QFile::encodeName(tree.path("proc/net/dev"));
        QDir().mkpath(tree.path("proc/net"));
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        CollectorContext context({tree.path("proc"), tree.path("sys")});
        context.deadline = 200ms;
        QElapsedTimer clock;
        clock.start();
        auto sampler = std::make_unique<Sampler>(context);
        Reading reading = sampler->sample();
        QVERIFY(!reading.network);
        QVERIFY(reading.memory);
        QVERIFY(reading.diskIo); // read after the network, by the thread that took over
        clock.restart();
        reading = sampler->sample();
        QVERIFY2(clock.elapsed() < 150, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(reading.memory);
        QVERIFY(!reading.network);
        // A writer lets the read end: the network is read again.
        const int writer = open(fifo.constData(), O_WRONLY);
        QVERIFY(writer >= 0);
        QCOMPARE(write(writer, netDev(1, 1).constData(), netDev(1, 1).size()),
                 ssize_t(netDev(1, 1).size()));
        close(writer);
        QFile::remove(tree.path("proc/net/dev"));
        tree.add({{"proc/net/dev", netDev(1, 1)}});
        QTRY_VERIFY(sampler->sample().network);
        clock.restart();
        sampler.reset();
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestBrainCollectors)
#include "test_brain_collectors.moc"
