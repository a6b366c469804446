// kavrel-brain's reading with every collector, beside the floor: the same files read, the
// same folders listed and links followed, one after the other with nothing made of them.
// What the reading touches is taken from strace (bench/brain-collectors.sh): the floor is
// then exactly the reading's own files, on the fixture machine and on this one.
//
//   collectors_bench fixture DIR        writes the fixture machine into DIR
//   collectors_bench once ROOT          one reading after the first (strace watches it)
//   collectors_bench measure ROOT TRACE [NOTE] the table's rows, NOTE after the machine's name
//
// ROOT is "/" for this machine, else a fixture's DIR.
#include "live_metrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace kavrel::brain;

namespace {

// 8 interfaces, 8 disks with a partition each, 20 containers, 200 processes (16 of them on
// the GPU, in containers), an AMD card and four fans.
void writeFixture(const QString& dir) {
    QList<QPair<QString, QByteArray>> entries;
    const auto add = [&](const QString& path, const QByteArray& content) {
        entries.append({path, content});
    };
    QByteArray netDev = "Inter-| Receive | Transmit\n face |bytes packets|bytes\n"
                        "    lo: 9999 10 0 0 0 0 0 0 9999 10 0 0 0 0 0 0\n";
    QByteArray mountinfo, diskstats;
    for (int i = 0; i < 8; ++i) {
        const QString nic = QStringLiteral("enp%1s0").arg(i + 1);
        netDev += nic.toLatin1() + ": 123456789 1000 0 0 0 0 0 0 98765432 900 0 0 0 0 0 0\n";
        add(QStringLiteral("sys/class/net/%1/device/vendor").arg(nic), "0x10ec\n");
        const QByteArray disk = "sd" + QByteArray(1, char('a' + i));
        mountinfo += QByteArray::number(30 + i) + " 1 8:" + QByteArray::number(16 * i + 1) +
                     " / /mnt/" + disk + " rw - ext4 /dev/" + disk + "1 rw\n";
        diskstats += "   8 " + QByteArray::number(16 * i) + ' ' + disk +
                     " 1000 0 204800 50 2000 0 409600 80 0 900 130 0 0 0 0\n";
        diskstats += "   8 " + QByteArray::number(16 * i + 1) + ' ' + disk +
                     "1 1000 0 204800 50 2000 0 409600 80 0 900 130 0 0 0 0\n";
        add("sys/block/" + disk + "/size", "1000\n");
        add("sys/devices/pci0/block/" + disk + '/' + disk + "1/partition", "1\n");
        add("sys/class/block/" + disk + '1',
            "-> ../../devices/pci0/block/" + disk + '/' + disk + '1');
    }
    add(QStringLiteral("proc/net/dev"), netDev);
    add(QStringLiteral("proc/self/mountinfo"), mountinfo);
    add(QStringLiteral("proc/diskstats"), diskstats);
    add(QStringLiteral("proc/stat"),
        "cpu  1000 0 1000 8000 0 0 0 0 0 0\ncpu0 1 0 1 1\ncpu1 1 0 1 1\n");
    add(QStringLiteral("proc/meminfo"), "MemTotal: 33554432 kB\nMemAvailable: 16777216 kB\n");
    add(QStringLiteral("sys/fs/cgroup/cgroup.controllers"), "cpu memory\n");
    for (int c = 0; c < 20; ++c) {
        const QByteArray scope = "sys/fs/cgroup/system.slice/docker-" + QByteArray(63, 'a') +
                                 QByteArray::number(c, 16) + ".scope/";
        add(scope + "cpu.stat", "usage_usec 123456789\nuser_usec 1\nsystem_usec 1\n");
        add(scope + "memory.current", "209715200\n");
        add(scope + "memory.stat", "anon 1\nfile 2\ninactive_file 52428800\n");
    }
    for (int pid = 1000; pid < 1200; ++pid) {
        const QByteArray p = "proc/" + QByteArray::number(pid) + '/';
        add(p + "stat", QByteArray::number(pid) +
                            " (worker) S 1 1 1 0 -1 0 0 0 0 0 100 20 0 0 20 0 1 0 7 1 4096 1\n");
        add(p + "comm", "worker\n");
        add(p + "fd/0", "-> /dev/null");
        add(p + "fd/1", "-> /dev/pts/0");
        const bool gpu = pid < 1016;
        add(p + "cgroup", gpu ? "0::/system.slice/docker-" + QByteArray(63, 'a') +
                                    QByteArray::number(pid % 16, 16) + ".scope\n"
                              : "0::/user.slice\n");
        if (gpu) {
            add(p + "fd/5", "-> /dev/dri/renderD128");
            add(p + "fdinfo/5", "pos:\t0\ndrm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\n"
                                "drm-client-id:\t" +
                                    QByteArray::number(pid) +
                                    "\ndrm-memory-vram:\t4194304 KiB\ndrm-memory-gtt:\t2048 KiB\n"
                                    "drm-engine-gfx:\t1000000000 ns\n");
        }
    }
    add(QStringLiteral("sys/class/drm/card0/device/vendor"), "0x1002\n");
    add(QStringLiteral("sys/class/drm/card0/device/gpu_busy_percent"), "37\n");
    add(QStringLiteral("sys/class/drm/card0/device/hwmon/hwmon1/temp1_input"), "51000\n");
    add(QStringLiteral("sys/class/drm/card0/device/hwmon/hwmon1/power1_average"), "187000000\n");
    add(QStringLiteral("sys/class/hwmon/hwmon2/name"), "nct6799\n");
    for (int f = 1; f <= 4; ++f)
        add(QStringLiteral("sys/class/hwmon/hwmon2/fan%1_input").arg(f), "1180\n");
    add(QStringLiteral("sys/class/thermal/thermal_zone0/type"), "x86_pkg_temp\n");
    add(QStringLiteral("sys/class/thermal/thermal_zone0/temp"), "61500\n");
    for (const auto& [path, content] : std::as_const(entries)) {
        const QString full = dir + u'/' + path;
        QDir().mkpath(QFileInfo(full).path());
        if (content.startsWith("-> ")) {
            QFile::link(QString::fromUtf8(content.mid(3)), full);
            continue;
        }
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(full));
        file.write(content);
    }
}

CollectorContext contextOf(const QString& root) {
    CollectorContext context;
    if (root != u"/")
        context.roots = {root + QStringLiteral("/proc"), root + QStringLiteral("/sys")};
    // Every filesystem the same: statvfs is not what is measured here.
    context.spaceOf = [](const QString&) {
        return std::optional(Space{1'000'000'000, 400'000'000});
    };
    return context;
}

// What the reading did to the kernel's files, as strace wrote it after the marker.
struct Op {
    enum Kind { Read, List, Link, Stat } kind;
    QByteArray path;
};

// strace -ff -ttt -y writes one file per thread (TRACE.<tid>), each call on a line of its own
// with its time: the ops are those after the marker's time, in the order of their times.
QList<Op> tracedOps(const QString& trace, const QString& root) {
    static const QRegularExpression call(QStringLiteral(
        R"re(^([\d.]+) (openat|readlink|readlinkat|newfstatat|statx)\((?:AT_FDCWD(?:<[^>]*>)?, |\d+<([^>]+)>, )?"([^"]*)"(.*)\) = (-?\d+))re"));
    const QString proc = root == u"/" ? QStringLiteral("/proc/") : root + QStringLiteral("/proc/");
    const QString sys = root == u"/" ? QStringLiteral("/sys/") : root + QStringLiteral("/sys/");
    QList<QPair<double, Op>> timedOps;
    double marker = -1;
    const QFileInfo base(trace);
    for (const QFileInfo& info :
         base.dir().entryInfoList({base.fileName() + QStringLiteral(".*")}, QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(info.filePath()));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto m = call.match(QString::fromLatin1(line));
            if (!m.hasMatch())
                continue;
            const double time = m.captured(1).toDouble();
            // A call relative to a folder's descriptor (strace -y names it), or one on the
            // descriptor itself (an empty name: fstat, which the floor's read does anyway).
            if (m.captured(4).isEmpty())
                continue;
            const QString path =
                m.captured(3).isEmpty() ? m.captured(4) : m.captured(3) + u'/' + m.captured(4);
            if (path.endsWith(u"kavrel-bench-marker"))
                marker = time;
            if (m.captured(6).toInt() < 0 || (!path.startsWith(proc) && !path.startsWith(sys)))
                continue;
            const QString name = m.captured(2);
            const Op::Kind kind = name.startsWith(u"readlink")             ? Op::Link
                                  : name != u"openat"                      ? Op::Stat
                                  : m.captured(5).contains(u"O_DIRECTORY") ? Op::List
                                                                           : Op::Read;
            timedOps.append({time, {kind, QFile::encodeName(path)}});
        }
    }
    if (marker < 0)
        qFatal("no marker in %s.*", qPrintable(trace));
    std::sort(timedOps.begin(), timedOps.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Op> ops;
    for (const auto& [time, op] : std::as_const(timedOps))
        if (time > marker)
            ops.append(op);
    return ops;
}

// The floor: each op as plainly as the C library does it.
void replay(const QList<Op>& ops) {
    char buffer[64 * 1024];
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::Read: {
            const int fd = open(op.path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
                close(fd);
            }
            break;
        }
        case Op::List:
            if (DIR* dir = opendir(op.path.constData())) {
                while (readdir(dir)) {
                }
                closedir(dir);
            }
            break;
        case Op::Link:
            (void)!readlink(op.path.constData(), buffer, sizeof buffer);
            break;
        case Op::Stat: {
            struct stat st {};
            stat(op.path.constData(), &st);
            break;
        }
        }
    }
}

struct Times {
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename F> Times timed(F&& f) {
    timespec w0{}, c0{}, w1{}, c1{};
    clock_gettime(CLOCK_MONOTONIC, &w0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    f();
    clock_gettime(CLOCK_MONOTONIC, &w1);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    const auto ms = [](timespec a, timespec b) {
        return double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6;
    };
    return {ms(w0, w1), ms(c0, c1)};
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

int measure(const QString& root, const QString& trace, const QString& note) {
    const QList<Op> ops = tracedOps(trace, root);
    Sampler sampler(contextOf(root));
    QList<double> wall, cpu, floorWall, floorCpu;
    Reading reading;
    constexpr int rounds = 41;
    for (int i = 0; i < rounds; ++i) {
        const Times f = timed([&] { replay(ops); });
        const Times s = timed([&] { reading = sampler.sample(); });
        floorWall << f.wallMs;
        floorCpu << f.cpuMs;
        wall << s.wallMs;
        cpu << s.cpuMs;
    }
    const QString where =
        (root == u"/" ? QStringLiteral("this machine") : QStringLiteral("fixture")) + note;
    const double ratio = median(cpu) / std::max(median(floorCpu), 1e-6);
    std::printf("| %s: a reading, CPU (all threads) | %.2f ms (floor %.2f ms, %lld files and "
                "folders): %.2f× | ≤ 1.5× | %s |\n",
                qPrintable(where), median(cpu), median(floorCpu), qlonglong(ops.size()), ratio,
                ratio <= 1.5 ? "met" : "not met");
    std::printf("| %s: a reading, wall time | %.2f ms (floor %.2f ms, one thread) | — | — |\n",
                qPrintable(where), median(wall), median(floorWall));
    if (root != u"/" && note.isEmpty()) {
        const auto size = currentMetricsJson(reading).dump().size();
        reading.gpuProcesses->clear();
        const auto withoutGpu = currentMetricsJson(reading).dump().size();
        std::printf("| fixture: current answer (8 interfaces, 8 disks, 20 containers) | %.2f KB | "
                    "< 4 KB | %s |\n",
                    double(withoutGpu) / 1024, withoutGpu < 4096 ? "met" : "not met");
        std::printf("| fixture: the same with the GPU's list full (16 processes in containers) | "
                    "%.2f KB | — | — |\n",
                    double(size) / 1024);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == u"fixture") {
        writeFixture(args.at(1));
        return 0;
    }
    if (args.size() == 2 && args.at(0) == u"once") {
        // strace slows every call a hundredfold: no collector is to be cut off meanwhile.
        CollectorContext context = contextOf(args.at(1));
        context.deadline = std::chrono::minutes(1);
        Sampler sampler(context);
        // The reading strace is to count starts here.
        const int marker = open("/kavrel-bench-marker", O_RDONLY);
        if (marker >= 0)
            close(marker);
        sampler.sample();
        return 0;
    }
    if ((args.size() == 3 || args.size() == 4) && args.at(0) == u"measure")
        return measure(args.at(1), args.at(2), args.size() == 4 ? u' ' + args.at(3) : QString());
    std::fprintf(stderr,
                 "usage: collectors_bench fixture DIR | once ROOT | measure ROOT TRACE [NOTE]\n");
    return 2;
}
