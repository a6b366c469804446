// kavrel-brain's collectors of the kernel's files, each reading a fixture tree whose files
// the input fills: /proc/net/dev, /proc/diskstats, one process's DRM fdinfo, cgroup, comm and
// cmdline (all of which that process's owner, maybe another local user, can shape), a
// container's cgroup v2 files and a hwmon fan. The input is the files' texts apart by the
// byte 0x1e, one set for each of two readings (the second set falls back to the first), so
// that rates are measured; its first byte picks the time between the readings.
#include "collectors/collector.h"
#include "exposition.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <vector>

using namespace kavrel;
using namespace kavrel::brain;

namespace {

const QString containerId(64, u'c');

// The files the input fills, in its order.
const QStringList files = {
    QStringLiteral("proc/net/dev"),
    QStringLiteral("proc/diskstats"),
    QStringLiteral("proc/4242/fdinfo/3"),
    QStringLiteral("proc/4242/cgroup"),
    QStringLiteral("proc/4242/comm"),
    QStringLiteral("proc/4242/cmdline"),
    QStringLiteral("sys/fs/cgroup/system.slice/docker-%1.scope/cpu.stat").arg(containerId),
    QStringLiteral("sys/fs/cgroup/system.slice/docker-%1.scope/memory.current").arg(containerId),
    QStringLiteral("sys/fs/cgroup/system.slice/docker-%1.scope/memory.stat").arg(containerId),
    QStringLiteral("sys/class/hwmon/hwmon0/fan1_input"),
    QStringLiteral("sys/class/hwmon/hwmon0/fan1_label"),
};

struct Tree {
    Tree() {
        for (const char* folder :
             {"sys/class/net/eth0/device", "sys/class/net/br0/bridge", "sys/block/sda",
              "sys/block/nvme0n1", "sys/class/drm/renderD128", "proc/4242/fd"})
            QDir(dir.path()).mkpath(QString::fromLatin1(folder));
        for (const QString& file : files)
            QDir(dir.path()).mkpath(QFileInfo(file).path());
        QFile::link(QStringLiteral("/dev/dri/renderD128"), path("proc/4242/fd/3"));
        write(QStringLiteral("sys/fs/cgroup/cgroup.controllers"), "cpu memory\n");
        write(QStringLiteral("sys/class/hwmon/hwmon0/name"), "nct6775\n");
    }
    QString path(const QString& file) const { return dir.filePath(file); }
    QString path(const char* file) const { return path(QString::fromLatin1(file)); }
    // Made anew rather than truncated: ext4 writes a file truncated and written again out to
    // the disk as it is closed, which made a run wait for the disk.
    void write(const QString& file, const QByteArray& text) const {
        QFile out(path(file));
        out.remove();
        KAVREL_FUZZ_EXPECT(out.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        out.write(text);
    }
    QTemporaryDir dir;
};

bool rate(const std::optional<double>& value, double most = std::numeric_limits<double>::max()) {
    return !value || (std::isfinite(*value) && *value >= 0 && *value <= most);
}

bool figure(const std::optional<qint64>& value) {
    return !value || *value >= 0;
}

void expectSound(const brain_api::MachineFigures& figures) {
    for (const auto& i : figures.network.value_or(QList<brain_api::InterfaceRates>()))
        KAVREL_FUZZ_EXPECT(!i.name.isEmpty() && rate(i.receivedPerSecond) && rate(i.sentPerSecond));
    for (const auto& d : figures.diskIo.value_or(QList<brain_api::DeviceIo>()))
        KAVREL_FUZZ_EXPECT(rate(d.readPerSecond) && rate(d.writtenPerSecond) &&
                           rate(d.busyPercent, 100));
    const auto processes = figures.gpuProcesses.value_or(QList<brain_api::GpuProcess>());
    KAVREL_FUZZ_EXPECT(processes.size() <= 16);
    for (const auto& p : processes)
        KAVREL_FUZZ_EXPECT(p.pid > 0 && figure(p.memoryBytes) && rate(p.enginePercent, 100));
    for (const auto& f : figures.fans.value_or(QList<brain_api::Fan>()))
        KAVREL_FUZZ_EXPECT(!f.label.isEmpty() && f.rpm >= 0);
}

void expectSound(const Reading& reading) {
    for (const ContainerLoad& c : reading.containers.value_or(QList<ContainerLoad>()))
        KAVREL_FUZZ_EXPECT(c.id == containerId && rate(c.cpuSeconds) && rate(c.cpuPercent));
}

// Every line of the /metrics text a comment or one sample: a name, its labels, and a
// finite figure of at least zero, so that no text read from a file breaks a line.
void expectSound(const QByteArray& exposition) {
    static const QRegularExpression sample(
        QStringLiteral(R"(^[a-z_]+(\{(?:[a-z_]+="(?:[^"\\\n]|\\[\\"n])*",?)*\})? (\S+)$)"));
    for (const QByteArray& line : exposition.split('\n')) {
        if (line.isEmpty() || line.startsWith("# "))
            continue;
        const auto match = sample.match(QString::fromUtf8(line));
        KAVREL_FUZZ_EXPECT(match.hasMatch());
        bool ok = false;
        const double value = match.captured(2).toDouble(&ok);
        KAVREL_FUZZ_EXPECT(ok && std::isfinite(value) && value >= 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tree tree;
    const QList<QByteArray> texts = fuzz::bytesOf(data, size).mid(1).split('\x1e');
    const std::chrono::milliseconds steps[] = {std::chrono::milliseconds(0),
                                               std::chrono::milliseconds(1),
                                               std::chrono::seconds(1), std::chrono::minutes(1)};
    const auto step = steps[size > 0 ? data[0] % 4 : 2];

    CollectorContext context({tree.path("proc"), tree.path("sys")});
    auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    context.clock = [&now] { return now; };
    context.containerNames = [] { return QHash<QString, QString>{{containerId, u"web"_qs}}; };
    std::vector<std::unique_ptr<Collector>> collectors;
    QList<const CollectorKind*> kinds;
    for (const CollectorKind& kind : collectorKinds()) {
        const QByteArray name(kind.name);
        if (name == "network" || name == "disk I/O" || name == "GPU processes" ||
            name == "containers" || name == "fans") {
            collectors.push_back(kind.make(context));
            kinds.append(&kind);
        }
    }
    KAVREL_FUZZ_EXPECT(collectors.size() == 5);

    for (int reading = 0; reading < 2; ++reading) {
        for (qsizetype i = 0; i < files.size(); ++i)
            tree.write(files.at(i), texts.value(reading * files.size() + i, texts.value(i)));
        Reading r;
        for (const auto& collector : collectors) {
            collector->read();
            collector->fill(r);
        }
        expectSound(r);
        brain_api::MachineFigures figures;
        Exposition out;
        for (const CollectorKind* kind : kinds) {
            if (kind->answer)
                kind->answer(r, figures);
            if (kind->expose)
                kind->expose(r, out);
        }
        expectSound(figures);
        expectSound(out.text());
        now += step;
    }
    return 0;
}
