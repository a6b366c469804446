// The readers of the kernel's files, against small fixture trees of /proc and /sys.
#include "brain_service.h"
#include "fixture_tree.h"
#include "live_metrics.h"
#include "system_readers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>

using namespace kavrel::brain;

namespace {

// /proc/stat of a two-core machine; `busy` and `idle` jiffies on the aggregate line.
QByteArray procStat(quint64 user, quint64 system, quint64 idle, quint64 iowait) {
    // The aggregate line's fields are user, nice, system, idle and iowait, with nice fixed at 0.
    // The two cpuN lines keep constant numbers: they are there to be counted as cores, and a usage
    // computed from them would not change between snapshots.
    return QStringLiteral(
               "cpu  %1 0 %2 %3 %4 0 0 0 0 0\ncpu0 1 0 1 1 0 0 0 0 0 0\ncpu1 1 0 1 1 0 0 0 0 0 0\n"
               "intr 1 2 3\nctxt 99\n")
        .arg(user)
        .arg(system)
        .arg(idle)
        .arg(iowait)
        .toLatin1();
}

// MemFree is far below MemAvailable on purpose: used memory is 32768000 - 24576000 = 8192000 kB,
// or 25 %, while a reader that took MemFree would arrive at about 97 %.
const QByteArray meminfo = "MemTotal:       32768000 kB\nMemFree:         1000000 kB\n"
                           "MemAvailable:   24576000 kB\nBuffers:          100000 kB\n";

// A machine's mounts: the root on NVMe, a bind mount of a folder on it, a data disk
// mounted twice, pseudo filesystems, a snap image, a network share, a btrfs subvolume
// of the same device as another, and a mount point with a space in its name.
const QByteArray mountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid - devtmpfs udev rw,size=16G\n"
    "26 22 0:23 / /run rw,nosuid - tmpfs tmpfs rw\n"
    "27 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "40 22 259:2 /srv/shared /var/www rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "41 22 8:1 /media /mnt/inner rw - xfs /dev/sda1 rw\n"
    "42 22 8:1 / /data rw - xfs /dev/sda1 rw\n"
    "43 22 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
    "44 22 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "45 22 0:60 / /home rw - btrfs /dev/sdb1 rw,subvol=/@home\n"
    "46 22 0:61 / /var/lib rw - btrfs /dev/sdb1 rw,subvol=/@var\n"
    "47 22 8:33 / /mnt/my\\040disk rw - ext4 /dev/sdc1 rw\n";

} // namespace

class TestBrainReaders : public QObject {
    Q_OBJECT

private slots:
    void cpuUsageFromTwoSnapshots_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // In the first row the total goes from 1000 to 2000 jiffies, and idle plus iowait grow by
        // 600 + 100, which leaves 300 busy. Counting iowait as busy would give 40 % instead.
        QTest::addColumn<double>("usage");
        // 300 busy of 1000 jiffies; iowait counts as idle.
        QTest::newRow("30 %") << procStat(100, 100, 700, 100) << procStat(300, 200, 1300, 200)
                              << 30.0;
        QTest::newRow("idle") << procStat(100, 100, 800, 0) << procStat(100, 100, 1800, 0) << 0.0;
        QTest::newRow("all busy") << procStat(100, 100, 800, 0) << procStat(600, 600, 800, 0)
                                  << 100.0;
        // Equal snapshots make the elapsed total zero, so the division has to be avoided and the
        // answer is 0 rather than NaN.
        QTest::newRow("no time passed")
            << procStat(100, 100, 800, 0) << procStat(100, 100, 800, 0) << 0.0;
        // The total falls from 1400 to 1100. With unsigned counters a plain subtraction would wrap
        // to a huge number, so a backward step must be caught and answered with 0.
        QTest::newRow("counters went back")
            << procStat(500, 100, 800, 0) << procStat(100, 100, 900, 0) << 0.0;
    }
    void cpuUsageFromTwoSnapshots() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(double, usage);
        // Two trees stand for two moments, as the reader takes a single snapshot per call and the
        // usage exists only as the difference between them.
        FixtureTree first(QList<FixtureTree::Entry>{{"proc/stat", before}});
        FixtureTree second(QList<FixtureTree::Entry>{{"proc/stat", after}});
        const auto a = readCpuTimes({first.path("proc"), first.path("sys")});
        const auto b = readCpuTimes({second.path("proc"), second.path("sys")});
        QVERIFY(a && b);
        QCOMPARE(b->cores, 2);
        QCOMPARE(cpuUsagePercent(*a, *b), usage);
    }

    void unreadableStat() {
        // One field that is not a number voids the whole reading, as does a missing file; neither
        // may pass for a machine with zero counters.
        FixtureTree tree(QList<FixtureTree::Entry>{{"proc/stat", "cpu  1 2 x 4\n"}});
        QVERIFY(!readCpuTimes({tree.path("proc"), tree.path("sys")}));
        QVERIFY(!readCpuTimes({tree.path("missing"), tree.path("sys")}));
    }

    void memoryUsedIsTotalMinusAvailable() {
        FixtureTree tree(QList<FixtureTree::Entry>{{"proc/meminfo", meminfo}});
        const auto memory = readMemory({tree.path("proc"), tree.path("sys")});
        QVERIFY(memory);
        QCOMPARE(memory->total, 32768000ull * 1024);
        QCOMPARE(memory->used(), 8192000ull * 1024);
        QCOMPARE(memory->percent(), 25.0);
        // Without a MemAvailable line there is no reading at all: MemFree is not used as a
        // substitute, since it leaves out memory the kernel could reclaim.
        FixtureTree old(
            QList<FixtureTree::Entry>{{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\n"}});
        QVERIFY(!readMemory({old.path("proc"), old.path("sys")}));
    }

    void realMountsOnly() {
        QStringList seen;
        // Device and mount point are joined so that one comparison checks the filtering, the
        // choice among several mounts of a device, the order, and the decoding of \040 to a space.
        for (const Mount& m : realMounts(mountinfo))
            seen << m.device + u' ' + m.mountPoint;
        // The data disk's root mount wins over its earlier mount of a folder; one btrfs
        // device counts once however many subvolumes it has.
        QCOMPARE(seen, QStringList({"/dev/nvme0n1p2 /", "/dev/sda1 /data", "/dev/sdb1 /home",
                                    "/dev/sdc1 /mnt/my disk"}));
    }

    void disksWithSpaceAndTemperature() {
        FixtureTree tree({
            {"proc/self/mountinfo", mountinfo},
            // sda1 is a partition of sda, whose drive has a hwmon sensor (drivetemp).
            {"sys/devices/pci0/ata1/block/sda/sda1/partition", "1\n"},
            {"sys/devices/pci0/ata1/block/sda/device/hwmon/hwmon3/temp1_input", "38000\n"},
            {"sys/class/block/sda1", "-> ../../devices/pci0/ata1/block/sda/sda1"},
        });
        const SpaceOf space = [](const QString& mountPoint) -> std::optional<Space> {
            if (mountPoint == u"/home")
                return std::nullopt; // statvfs failed: the disk is left out
            return Space{1000, mountPoint == u"/" ? 250u : 500u};
        };
        const QList<Disk> disks =
            readDisks({tree.path("proc"), tree.path("sys")}, eachSpace(space));
        QCOMPARE(disks.size(), 3);
        QCOMPARE(disks.at(0).name, QStringLiteral("/dev/nvme0n1p2"));
        QCOMPARE(disks.at(0).space.used, 250u);
        QVERIFY(!disks.at(0).temp);
        QCOMPARE(disks.at(1).mountPoint, QStringLiteral("/data"));
        QCOMPARE(disks.at(1).temp, std::optional(38.0));
    }

    void amdCard() {
        // The choice goes by the PCI vendor id, 0x1002 being AMD. The connector directory
        // card0-DP-1 has no vendor file and must not be taken for a card, and the search has to go
        // on past card0.
        FixtureTree tree({
            {"sys/class/drm/card0-DP-1/status", "connected\n"},
            {"sys/class/drm/card0/device/vendor", "0x10de\n"}, // an NVIDIA card: not read here
            {"sys/class/drm/card1/device/vendor", "0x1002\n"},
            {"sys/class/drm/card1/device/product_name", "Radeon RX 7800 XT\n"},
            {"sys/class/drm/card1/device/gpu_busy_percent", "37\n"},
            {"sys/class/drm/card1/device/hwmon/hwmon5/temp1_input", "51000\n"},
        });
        const auto gpu = readAmdGpu({tree.path("proc"), tree.path("sys")});
        QVERIFY(gpu);
        QCOMPARE(gpu->name, QStringLiteral("Radeon RX 7800 XT"));
        QCOMPARE(gpu->usage, std::optional(37.0));
        QCOMPARE(gpu->temp, std::optional(51.0));
    }

    void noGpuLeavesTheGroupOut() {
        // The one drm entry is a connector, so there is no card to read, while the CPU and memory
        // files are complete.
        FixtureTree tree({{"proc/stat", procStat(1, 1, 1, 1)},
                          {"proc/meminfo", meminfo},
                          {"sys/class/drm/card0-HDMI-A-1/status", "disconnected\n"}});
        const SystemRoots roots{tree.path("proc"), tree.path("sys")};
        QVERIFY(!readAmdGpu(roots));
        Sampler sampler(roots);
        // What could not be read is left out of the JSON as a key, not sent as null or 0, so a
        // client can tell an absent sensor from a cold one.
        const nlohmann::json answer = currentMetricsJson(sampler.sample());
        QVERIFY(!answer.contains("gpu"));
        QVERIFY(!answer["cpu"].contains("temp")); // no sensor either
        QCOMPARE(answer["ram"]["total"].get<quint64>(), 32768000ull * 1024);
    }

    void thermalZones_data() {
        QTest::addColumn<QList<FixtureTree::Entry>>("zones");
        QTest::addColumn<std::optional<double>>("temp");
        // The acpi zone comes first in number, so taking the first usable zone would give 27.8;
        // the type has to decide.
        QTest::newRow("package beats acpi")
            << QList<FixtureTree::Entry>{{"thermal_zone0/type", "acpitz\n"},
                                         {"thermal_zone0/temp", "27800\n"},
                                         {"thermal_zone1/type", "x86_pkg_temp\n"},
                                         {"thermal_zone1/temp", "54000\n"}}
            << std::optional(54.0);
        QTest::newRow("acpi alone") << QList<FixtureTree::Entry>{{"thermal_zone0/type", "acpitz\n"},
                                                                 {"thermal_zone0/temp", "27800\n"}}
                                    << std::optional(27.8);
        // A wireless card's zone says nothing about the CPU, so no temperature is better than this
        // one.
        QTest::newRow("only other zones")
            << QList<FixtureTree::Entry>{{"thermal_zone0/type", "iwlwifi_1\n"},
                                         {"thermal_zone0/temp", "40000\n"}}
            << std::optional<double>();
        // A blank file must give no value, since converting it to 0 would look like a real
        // temperature.
        QTest::newRow("unreadable temp")
            << QList<FixtureTree::Entry>{{"thermal_zone0/type", "x86_pkg_temp\n"},
                                         {"thermal_zone0/temp", "\n"}}
            << std::optional<double>();
    }
    void thermalZones() {
        QFETCH(QList<FixtureTree::Entry>, zones);
        QFETCH(std::optional<double>, temp);
        FixtureTree tree;
        for (auto& [path, content] : zones)
            tree.add({{"sys/class/thermal/" + path, content}});
        QCOMPARE(thermalZoneCpuTemp({tree.path("proc"), tree.path("sys")}), temp);
    }

    void processStat_data() {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("ticks");
        // Counted from the state letter, 120 and 30 are the user and system ticks, which add up to
        // the expected 150. Further on, 5555 is the start time and 2048 the resident pages.
        const QByteArray tail =
            " S 1 2 3 4 5 6 7 8 9 10 120 30 0 0 20 0 1 0 5555 100000 2048 18446744073709551615\n";
        QTest::newRow("plain") << QByteArray("42 (python3)" + tail) << "python3" << 150ull;
        // The name may itself hold spaces and parentheses, so it runs to the last closing
        // parenthesis; splitting at spaces or at the first one would shift every later field.
        QTest::newRow("spaces and parentheses")
            << QByteArray("43 (my (odd) name)" + tail) << "my (odd) name" << 150ull;
        // The name is readable here, but the line ends before the tick fields, so the entire entry
        // is rejected.
        QTest::newRow("truncated") << QByteArray("44 (x) S 1 2 3") << QString() << 0ull;
        QTest::newRow("no comm") << QByteArray("45 x S 1 2") << QString() << 0ull;
    }
    void processStat() {
        QFETCH(QByteArray, stat);
        QFETCH(QString, name);
        QFETCH(quint64, ticks);
        const auto p = parseProcessStat(stat);
        // An empty name in a row means that parsing must fail; the other columns are then not
        // compared.
        QCOMPARE(bool(p), !name.isEmpty());
        if (p) {
            QCOMPARE(p->name, name);
            QCOMPARE(p->ticks, ticks);
            QCOMPARE(p->rssPages, 2048u);
            QCOMPARE(p->startTime, 5555u);
        }
    }

    void topFiveByCpuDelta() {
        const auto process = [](int pid, quint64 ticks, quint64 start = 1) {
            return ProcessTicks{pid, start, QStringLiteral("p%1").arg(pid), ticks, 256};
        };
        QList<ProcessTicks> before, after;
        // Pid n gains n × 10 ticks, from 10 for p1 to 70 for p7, so the five busiest are p7 down
        // to p3.
        for (int pid = 1; pid <= 7; ++pid) {
            before << process(pid, 1000);
            after << process(pid, 1000 + quint64(pid) * 10);
        }
        // Taken at face value, pid 8 would have gained 4000 ticks and headed the list. The
        // differing start time is what shows that it is another process.
        before << process(8, 1000);
        after << process(8, 5000, 2); // the pid was reused by a new process: no delta
        after << process(9, 900);     // new since the last listing: no delta yet
        // 2 cores, 400 jiffies in total: 200 per core.
        const QList<TopProcess> top = topProcesses(before, after, {0, 400, 2}, 4096);
        QCOMPARE(top.size(), 5);
        QCOMPARE(top.first().name, QStringLiteral("p7"));
        QCOMPARE(top.first().cpuPercent, 35.0); // 70 of 200
        QCOMPARE(top.last().name, QStringLiteral("p3"));
        // 256 resident pages of 4096 bytes are exactly 1 MiB.
        QCOMPARE(top.first().memoryMb, 1.0);
    }

    void processesOfTheTree() {
        FixtureTree tree(
            {{"proc/1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 5 5 0 0 20 0 1 0 1 100 10 1\n"},
             {"proc/77/stat", "77 (worker) R 1 1 1 0 -1 0 0 0 0 0 50 25 0 0 20 0 1 0 9 100 20 1\n"},
             {"proc/self", "-> 77"},
             {"proc/sys/kernel/x", "1\n"}});
        // Just the numeric directories count: self links to 77 and would list that process twice,
        // and sys is no process.
        const QList<ProcessTicks> processes = readProcesses({tree.path("proc"), tree.path("sys")});
        QCOMPARE(processes.size(), 2);
    }

    // The kernel cuts a process's name at 15 bytes; the list shows the program's own.
    void programNames_data() {
        QTest::addColumn<QString>("comm");
        QTest::addColumn<QByteArray>("cmdline"); // '|' for each NUL; null: none (a process gone)
        QTest::addColumn<QByteArray>("exe");     // empty: none (another user's process)
        QTest::addColumn<QString>("name");
        QTest::newRow("short, as it is")
            << "python3" << QByteArray("/usr/bin/python3|x.py|") << QByteArray() << "python3";
        QTest::newRow("cut, whole in argv[0]")
            << "qemu-system-x86" << QByteArray("/usr/bin/qemu-system-x86_64|-m|2048|")
            << QByteArray("-> /usr/bin/qemu-system-x86_64") << "qemu-system-x86_64";
        QTest::newRow("cut, argv[0] without a path")
            << "gnome-shell-cal" << QByteArray("gnome-shell-calendar-server|") << QByteArray()
            << "gnome-shell-calendar-server";
        QTest::newRow("cut, argv[0] rewritten, whole in the executable")
            << "systemd-journal" << QByteArray("journal: main|")
            << QByteArray("-> /usr/lib/systemd/systemd-journald") << "systemd-journald";
        QTest::newRow("cut, executable since replaced")
            << "unattended-upgr" << QByteArray()
            << QByteArray("-> /usr/bin/unattended-upgrade (deleted)") << "unattended-upgrade";
        QTest::newRow("a kernel thread")
            << "kworker/u16:2-e" << QByteArray("") << QByteArray() << "kworker/u16:2-e";
        QTest::newRow("gone") << "qemu-system-x86" << QByteArray() << QByteArray()
                              << "qemu-system-x86";
        QTest::newRow("a name of its own, not its program's")
            << "ThreadPoolForeg" << QByteArray("/opt/app/bin/app|") << QByteArray()
            << "ThreadPoolForeg";
        // 13 characters, 15 bytes: the kernel counts bytes.
        QTest::newRow("cut in bytes, not characters")
            << QString::fromUtf8("größenrechner") << QByteArray("/bin/größenrechner-neu|")
            << QByteArray() << QString::fromUtf8("größenrechner-neu");
    }
    void programNames() {
        QFETCH(QString, comm);
        QFETCH(QByteArray, cmdline);
        QFETCH(QByteArray, exe);
        QFETCH(QString, name);
        FixtureTree tree;
        if (!cmdline.isNull())
            tree.add({{"proc/42/cmdline", cmdline.replace('|', '\0')}});
        if (!exe.isEmpty())
            tree.add({{"proc/42/exe", exe}});
        QCOMPARE(programName({tree.path("proc"), tree.path("sys")}, 42, comm), name);
    }

    // A filesystem that does not answer (a network or FUSE mount whose server went away)
    // costs one deadline, and only its own figure: the mounts after it are asked by a new
    // thread. It is then left out without being asked again, and is asked again once it has
    // answered.
    void hungFilesystemIsLeftOut() {
        const auto gate = std::make_shared<std::promise<void>>();
        const auto asks = std::make_shared<std::atomic<int>>(0);
        BoundedSpace space(
            [opened = gate->get_future().share(), asks](const QString& mountPoint) {
                if (mountPoint == u"/hung") {
                    ++*asks;
                    opened.wait();
                }
                return std::optional(Space{100, 40});
            },
            std::chrono::milliseconds(100));
        QElapsedTimer clock;
        clock.start();
        const QStringList mounts{QStringLiteral("/"), QStringLiteral("/hung"),
                                 QStringLiteral("/data")};
        QList<std::optional<Space>> spaces = space(mounts);
        QVERIFY(clock.elapsed() >= 100);
        QCOMPARE(spaces.size(), 3);
        QVERIFY(spaces.at(0) && !spaces.at(1) && spaces.at(2));
        clock.restart();
        spaces = space(mounts);
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(!spaces.at(1));
        QCOMPARE(spaces.at(2)->used, 40u);
        QCOMPARE(asks->load(), 1);
        gate->set_value();
        QTRY_VERIFY(space({QStringLiteral("/hung")}).at(0));
    }

    // The whole service over a machine whose one disk hangs: it starts, answers with the
    // rest of the reading, and ends in well under two seconds.
    void serviceEndsWhileADiskHangs() {
        FixtureTree tree({{"proc/stat", procStat(100, 50, 800, 50)},
                          {"proc/meminfo", meminfo},
                          {"proc/self/mountinfo", mountinfo.first(61)}});
        const auto gate = std::make_shared<std::promise<void>>();
        QTemporaryDir dir;
        AgentConfig config;
        config.listenPort = 0;
        config.database = dir.filePath(QStringLiteral("history.db"));
        config.control.dockerSocket = dir.filePath(QStringLiteral("no-docker.sock"));
        BrainService::Options options;
        options.roots = {tree.path("proc"), tree.path("sys")};
        options.spaceOf = [opened = gate->get_future().share()](const QString&) {
            opened.wait();
            return std::optional(Space{100, 40});
        };
        options.readDeadline = std::chrono::milliseconds(200);
        auto service = std::make_unique<BrainService>(config, options);
        QCOMPARE(service->start(), std::nullopt);
        httplib::Client client("127.0.0.1", service->port());
        client.set_read_timeout(5);
        const auto answer = client.Get("/metrics/hardware/current");
        QVERIFY(answer);
        QCOMPARE(answer->status, 200);
        const auto current = nlohmann::json::parse(answer->body);
        QVERIFY(current["disk"].empty());
        QCOMPARE(current["ram"]["total"].get<qint64>(), 32768000LL * 1024);
        QElapsedTimer clock;
        clock.start();
        service.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        gate->set_value(); // the stuck ask ends, so that the test leaves no thread behind
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestBrainReaders)
#include "test_brain_readers.moc"
