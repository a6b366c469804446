#include "system_readers.h"

#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kavrel::brain {

namespace {

// The trailing newline is trimmed before parsing, and the divisor is applied only to a number that
// parsed: "42500\n" with divisor 1000 gives 42.5. A missing file, empty text or a word gives
// nullopt, so a caller can tell "no sensor" from a real 0.
std::optional<double> readNumber(const QString& path, double divisor = 1) {
    const auto text = readKernelFile(path, 64);
    bool ok = false;
    const double value = text ? text->trimmed().toDouble(&ok) : 0;
    return ok ? std::optional(value / divisor) : std::nullopt;
}

// The first hwmon reading `file` below `device`, over `divisor` (the kernel gives
// millidegrees and microwatts).
std::optional<double> hwmonValue(const QString& device, const QString& file, double divisor) {
    for (const QString& parent : {device, device + QStringLiteral("/hwmon")}) {
        const QStringList hwmons =
            QDir(parent).entryList({QStringLiteral("hwmon*")}, QDir::Dirs, QDir::Name);
        for (const QString& hwmon : hwmons) {
            if (const auto value = readNumber(parent + u'/' + hwmon + u'/' + file, divisor))
                return value;
        }
    }
    return std::nullopt;
}

std::optional<double> hwmonTemp(const QString& device) {
    return hwmonValue(device, QStringLiteral("temp1_input"), 1000);
}

// The folder of the block device a mount's source is, in /sys/devices; empty when it is none
// (a zfs dataset, a device the kernel no longer has). A device-mapper volume is found by its
// number, as /dev/mapper's names are not the kernel's.
QString blockFolder(const SystemRoots& roots, const Mount& mount) {
    QStringList candidates{roots.sys + QStringLiteral("/dev/block/") + mount.deviceNumber};
    if (mount.device.startsWith(u"/dev/"))
        candidates.prepend(roots.sys + QStringLiteral("/class/block/") +
                           mount.device.section(u'/', -1));
    for (const QString& candidate : std::as_const(candidates)) {
        const QString folder = QDir(candidate).canonicalPath();
        if (!folder.isEmpty())
            return folder;
    }
    return {};
}

// mountinfo escapes space, tab, newline and backslash as octal.
QString unescapeMountField(const QByteArray& field) {
    // Bytes are collected first and decoded as UTF-8 only at the end, because an escape stands for
    // one byte, which may be just a part of a character.
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash. "\040" is octal 40, or 32, a space; a
        // backslash with fewer characters after it, or with no octal number, is copied as it
        // stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            // Three octal digits reach 511 ("\777"), which does not fit in one byte.
            if (ok && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

} // namespace

std::optional<QByteArray> readKernelFile(const QString& path, qint64 limit) {
    // The C library's calls: QFile asks for each file's kind first, a call more for every
    // one of the thousands a reading takes.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    qsizetype size = 0;
    for (ssize_t got = 1; got > 0 && size < limit; size += got) {
        data.resize(std::min<qint64>(limit, std::max<qsizetype>(4096, 2 * size)));
        got = read(fd, data.data() + size, size_t(data.size() - size));
        if (got < 0) { // a folder, or an error of the device
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    data.resize(std::min<qint64>(size, limit));
    return data;
}

std::optional<CpuTimes> readCpuTimes(const SystemRoots& roots) {
    const auto stat = readKernelFile(roots.proc + QStringLiteral("/stat"));
    if (!stat)
        return std::nullopt;
    std::optional<CpuTimes> times;
    int cores = 0;
    for (const QByteArray& line : stat->split('\n')) {
        if (!line.startsWith("cpu"))
            continue;
        // "cpu0" has a digit in fourth place and only counts as a core; the aggregate line has a
        // space there and goes on to be parsed.
        if (line.size() > 3 && line.at(3) != ' ') {
            ++cores;
            continue;
        }
        // user nice system idle iowait irq softirq steal (guest time is already in user).
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The label and the first four counters are the least that makes sense, since idle is at
        // index 4.
        if (fields.size() < 5)
            return std::nullopt;
        CpuTimes t;
        // Index 0 is the label and 8 is steal; stopping there keeps guest time from being added
        // twice. For "cpu 100 0 50 800 50 0 0 0" the total is 1000 and busy is 150.
        for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {
            bool ok = false;
            const quint64 value = fields.at(i).toULongLong(&ok);
            if (!ok)
                return std::nullopt;
            t.total += value;
            if (i != 4 && i != 5) // idle, iowait
                t.busy += value;
        }
        times = t;
    }
    if (times)
        times->cores = std::max(cores, 1);
    return times;
}

double cpuUsagePercent(const CpuTimes& before, const CpuTimes& after) {
    // The counters are unsigned, so a reading that went backwards would wrap to a huge difference;
    // it counts as 0 instead. This also rules out a division by zero.
    if (after.total <= before.total || after.busy < before.busy)
        return 0;
    // From 150 of 1000 to 200 of 1200, busy grew by 50 and total by 200: 25 percent. The cap
    // matters when idle or iowait drops between readings, as busy can then grow by more than the
    // total.
    return std::min(100.0,
                    100.0 * double(after.busy - before.busy) / double(after.total - before.total));
}

std::optional<Memory> readMemory(const SystemRoots& roots) {
    const auto meminfo = readKernelFile(roots.proc + QStringLiteral("/meminfo"));
    if (!meminfo)
        return std::nullopt;
    std::optional<quint64> total, available;
    for (const QByteArray& line : meminfo->split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        bool ok = false;
        const quint64 kib = fields.at(1).toULongLong(&ok);
        if (!ok)
            continue;
        if (fields.at(0) == "MemTotal:")
            total = kib * 1024;
        else if (fields.at(0) == "MemAvailable:")
            available = kib * 1024;
    }
    // Both lines are required. A kernel that does not report MemAvailable gives nullopt rather
    // than a guess from other fields.
    if (!total || !available)
        return std::nullopt;
    return Memory{*total, *available};
}

QList<Mount> realMounts(const QByteArray& mountinfo) {
    // Filesystems that keep data on local storage; everything else is either in memory,
    // a view of the kernel, an image (squashfs snaps) or on the network.
    static const QSet<QByteArray> local{
        "ext2",  "ext3", "ext4",  "xfs",     "btrfs", "zfs",      "f2fs",     "vfat",
        "exfat", "ntfs", "ntfs3", "fuseblk", "jfs",   "reiserfs", "bcachefs", "hfsplus"};
    struct Candidate {
        Mount mount;
        bool wholeFilesystem; // mounts the filesystem's root, not a directory inside it
    };
    QList<Candidate> kept;
    QHash<QString, qsizetype> byDevice;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        const QByteArray type = fields.at(dash + 1);
        if (!local.contains(type))
            continue;
        const QString source = unescapeMountField(fields.at(dash + 2));
        const Candidate candidate{{source, unescapeMountField(fields.at(4)),
                                   QString::fromLatin1(type), QString::fromLatin1(fields.at(2))},
                                  fields.at(3) == "/"};
        // One device is one disk's space however often it is mounted; a source that is
        // no device path (zfs datasets) is told apart by the kernel's device number.
        const QString device = source.startsWith(u'/') ? source : QString::fromLatin1(fields.at(2));
        const auto seen = byDevice.constFind(device);
        if (seen == byDevice.cend()) {
            byDevice.insert(device, kept.size());
            kept.append(candidate);
        } else if (!kept.at(*seen).wholeFilesystem && candidate.wholeFilesystem) {
            kept[*seen] = candidate;
        }
    }
    QList<Mount> mounts;
    for (const Candidate& c : std::as_const(kept))
        mounts.append(c.mount);
    return mounts;
}

std::optional<Space> statvfsSpace(const QString& mountPoint) {
    struct statvfs fs {};
    // A filesystem that reports no blocks has no space to show, and a total of 0 would leave no
    // base for a percentage.
    if (statvfs(QFile::encodeName(mountPoint).constData(), &fs) != 0 || fs.f_blocks == 0)
        return std::nullopt;
    // Block counts are in units of f_frsize; f_bsize stands in only when that is 0. With 1000
    // blocks of 4096 bytes and 200 free, used is 800 * 4096 bytes.
    const quint64 unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Used as df counts it: what is not free, so that reserved blocks count as used.
    return Space{quint64(fs.f_blocks) * unit, quint64(fs.f_blocks - fs.f_bfree) * unit};
}

SpacesOf eachSpace(SpaceOf spaceOf) {
    return [spaceOf = std::move(spaceOf)](const QStringList& mountPoints) {
        QList<std::optional<Space>> spaces;
        for (const QString& mountPoint : mountPoints)
            spaces.append(spaceOf(mountPoint));
        return spaces;
    };
}

struct BoundedSpace::Ask {
    QString mountPoint;
    bool done = false;
    std::optional<Space> space;
};

struct BoundedSpace::Asker {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Ask>> asks;          // answered in turn
    size_t next = 0;                                 // the ask after the one being answered
    std::chrono::steady_clock::time_point started{}; // of the ask before `next`
    bool stop = false; // left behind, or its owner gone: ends after its ask

    // Owns all it touches: a thread stuck in the kernel holds up neither the readings nor the
    // service's end.
    static void run(std::shared_ptr<Asker> self, SpaceOf spaceOf) {
        std::unique_lock lock(self->mutex);
        while (true) {
            self->changed.wait(lock, [&] { return self->stop || self->next < self->asks.size(); });
            if (self->stop)
                return;
            const std::shared_ptr<Ask> ask = self->asks[self->next++];
            // Not told to the owner: it looks when the ask's deadline comes.
            self->started = std::chrono::steady_clock::now();
            lock.unlock();
            auto space = spaceOf(ask->mountPoint);
            lock.lock();
            ask->space = space;
            ask->done = true;
            if (self->next == self->asks.size())
                self->changed.notify_all();
        }
    }
};

BoundedSpace::BoundedSpace(SpaceOf spaceOf, std::chrono::milliseconds deadline)
    : m_spaceOf(std::move(spaceOf)), m_deadline(deadline) {}

BoundedSpace::~BoundedSpace() {
    if (!m_asker)
        return;
    std::lock_guard lock(m_asker->mutex);
    m_asker->stop = true;
    m_asker->changed.notify_all();
}

QList<std::optional<Space>> BoundedSpace::operator()(const QStringList& mountPoints) {
    std::vector<std::shared_ptr<Ask>> asks;
    std::vector<qsizetype> asked; // the place of each ask in `mountPoints`
    for (qsizetype i = 0; i < mountPoints.size(); ++i) {
        const QString& mountPoint = mountPoints.at(i);
        if (const auto waiting = m_waiting.constFind(mountPoint); waiting != m_waiting.cend()) {
            // Its asker is left behind: only it touches the ask, under its lock.
            const auto [ask, asker] = *waiting;
            std::lock_guard lock(asker->mutex);
            if (!ask->done)
                continue;
            m_waiting.remove(mountPoint);
            qCInfo(lcBrain, "the filesystem at %s answers again", qUtf8Printable(mountPoint));
        }
        asks.push_back(std::make_shared<Ask>(Ask{mountPoint, false, std::nullopt}));
        asked.push_back(i);
    }
    hand(asks);
    // Each answered ask was written under its asker's lock, which hand() took after it; one
    // left behind is its asker's alone.
    QList<std::optional<Space>> spaces(mountPoints.size());
    for (size_t i = 0; i < asks.size(); ++i)
        if (!m_waiting.contains(asks[i]->mountPoint))
            spaces[asked[i]] = asks[i]->space;
    return spaces;
}

void BoundedSpace::hand(std::vector<std::shared_ptr<Ask>> asks) {
    using Clock = std::chrono::steady_clock;
    while (!asks.empty()) {
        if (!m_asker) {
            m_asker = std::make_shared<Asker>();
            std::thread(Asker::run, m_asker, m_spaceOf).detach();
        }
        std::unique_lock lock(m_asker->mutex);
        m_asker->asks = asks;
        m_asker->next = 0;
        m_asker->changed.notify_all();
        const auto answered = [&] { return asks.back()->done; };
        while (!answered()) {
            // Until the asker has begun (a loaded machine) no ask can be late yet.
            const Clock::time_point due =
                m_asker->next == 0 ? Clock::now() + m_deadline : m_asker->started + m_deadline;
            if (Clock::now() >= due)
                break;
            m_asker->changed.wait_until(lock, due, answered);
        }
        if (answered())
            return;
        const size_t late = m_asker->next - 1;
        m_asker->stop = true;
        m_waiting.insert(asks[late]->mountPoint, {asks[late], m_asker});
        lock.unlock();
        m_asker.reset();
        qCWarning(lcBrain,
                  "error: the filesystem at %s does not answer within %lld ms: left out until "
                  "it does",
                  qUtf8Printable(asks[late]->mountPoint), qlonglong(m_deadline.count()));
        asks.erase(asks.begin(), asks.begin() + qsizetype(late) + 1);
    }
}

QList<Disk> readDisks(const SystemRoots& roots, const SpacesOf& spacesOf) {
    const auto mountinfo =
        readKernelFile(roots.proc + QStringLiteral("/self/mountinfo"), 4 * 1024 * 1024);
    QList<Disk> disks;
    if (!mountinfo)
        return disks;
    const QList<Mount> mounts = realMounts(*mountinfo);
    QStringList mountPoints;
    for (const Mount& mount : mounts)
        mountPoints.append(mount.mountPoint);
    const QList<std::optional<Space>> spaces = spacesOf(mountPoints);
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        const Mount& mount = mounts.at(i);
        const auto space = spaces.value(i);
        if (!space)
            continue;
        Disk disk{mount.device, mount.mountPoint, *space, std::nullopt, {}};
        const QString block = blockFolder(roots, mount);
        if (!block.isEmpty()) {
            // A partition's disk is the folder above it; its sensor sits there.
            const QString whole = QFileInfo::exists(block + QStringLiteral("/partition"))
                                      ? QFileInfo(block).path()
                                      : block;
            disk.blockDevice = QFileInfo(whole).fileName();
            for (const QString& dir : {block, whole}) {
                disk.temp = hwmonTemp(dir + QStringLiteral("/device"));
                if (disk.temp)
                    break;
            }
        }
        disks.append(disk);
    }
    return disks;
}

std::optional<Gpu> readAmdGpu(const SystemRoots& roots) {
    const QDir drm(roots.sys + QStringLiteral("/class/drm"));
    for (const QString& card :
         drm.entryList({QStringLiteral("card*")}, QDir::Dirs | QDir::System, QDir::Name)) {
        if (card.contains(u'-')) // connectors such as card0-DP-1
            continue;
        const QString device = drm.filePath(card) + QStringLiteral("/device");
        const auto vendor = readKernelFile(device + QStringLiteral("/vendor"), 64);
        if (!vendor || vendor->trimmed() != "0x1002")
            continue;
        Gpu gpu;
        const auto product = readKernelFile(device + QStringLiteral("/product_name"), 256);
        gpu.name = product && !product->trimmed().isEmpty()
                       ? QString::fromUtf8(product->trimmed())
                       : QStringLiteral("AMD Radeon (%1)").arg(card);
        gpu.usage = readNumber(device + QStringLiteral("/gpu_busy_percent"));
        gpu.temp = hwmonTemp(device);
        // The average over the card's own short window where it keeps one, else the moment's.
        gpu.powerWatts = hwmonValue(device, QStringLiteral("power1_average"), 1e6);
        if (!gpu.powerWatts)
            gpu.powerWatts = hwmonValue(device, QStringLiteral("power1_input"), 1e6);
        return gpu;
    }
    return std::nullopt;
}

std::optional<double> thermalZoneCpuTemp(const SystemRoots& roots) {
    // Best first: the package sensor of Intel, AMD and ARM boards, then the ACPI zone.
    static const QList<QByteArray> preferred{"x86_pkg_temp", "k10temp", "cpu-thermal",
                                             "cpu_thermal", "acpitz"};
    const QDir thermal(roots.sys + QStringLiteral("/class/thermal"));
    std::optional<double> best;
    // One past the last rank, so the first known zone with a readable temperature is accepted;
    // after that only a strictly better rank replaces it.
    qsizetype bestRank = preferred.size();
    for (const QString& zone : thermal.entryList({QStringLiteral("thermal_zone*")},
                                                 QDir::Dirs | QDir::System, QDir::Name)) {
        const auto type = readKernelFile(thermal.filePath(zone) + QStringLiteral("/type"), 64);
        const qsizetype rank = type ? preferred.indexOf(type->trimmed()) : -1;
        if (rank < 0 || rank >= bestRank)
            continue;
        // The rank moves only once a temperature was read. A package sensor that gives no number
        // therefore does not shut out an acpitz zone.
        if (const auto temp = readNumber(thermal.filePath(zone) + QStringLiteral("/temp"), 1000)) {
            best = temp;
            bestRank = rank;
        }
    }
    return best;
}

std::optional<ProcessTicks> parseProcessStat(const QByteArray& stat) {
    // pid (comm) state ppid ...: comm may hold spaces and parentheses, so it ends at the last ')'.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 1 || close < open)
        return std::nullopt;
    bool ok = false;
    ProcessTicks p;
    p.pid = stat.left(open).trimmed().toInt(&ok);
    if (!ok || p.pid <= 0)
        return std::nullopt;
    p.name = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    // After comm: field 3 (state) first; utime 14, stime 15, starttime 22, rss 24. Walked in
    // place: a reading parses every process's line, and splitting made fifty strings of each.
    quint64 utime = 0, stime = 0;
    qint64 rss = 0;
    int field = 2;
    const char* at = stat.constData() + close + 1;
    const char* const end = stat.constData() + stat.size();
    while (field < 24) {
        while (at < end && (*at == ' ' || *at == '\n'))
            ++at;
        const char* token = at;
        while (at < end && *at != ' ' && *at != '\n')
            ++at;
        if (token == at)
            return std::nullopt; // fewer fields than a kernel writes
        ++field;
        const auto number = [&](auto& out) {
            const auto [rest, error] = std::from_chars(token, at, out);
            return error == std::errc() && rest == at;
        };
        // rss may be negative for a process that is going away.
        if ((field == 14 && !number(utime)) || (field == 15 && !number(stime)) ||
            (field == 22 && !number(p.startTime)) || (field == 24 && !number(rss)))
            return std::nullopt;
    }
    p.rssPages = quint64(std::max<qint64>(rss, 0));
    p.ticks = utime + stime;
    return p;
}

QList<int> processIds(const SystemRoots& roots) {
    QList<int> pids;
    DIR* proc = opendir(QFile::encodeName(roots.proc).constData());
    if (!proc)
        return pids;
    while (const dirent* entry = readdir(proc)) {
        int pid = 0;
        const char* name = entry->d_name;
        const char* nameEnd = name + std::strlen(name);
        const auto [rest, error] = std::from_chars(name, nameEnd, pid);
        if (error == std::errc() && rest == nameEnd && pid > 0)
            pids.append(pid);
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

QList<ProcessTicks> readProcesses(const SystemRoots& roots) {
    QList<ProcessTicks> processes;
    const QString proc = roots.proc + u'/';
    for (const int pid : processIds(roots)) {
        // A process may end between the listing and the read: it is then simply not listed.
        const auto stat =
            readKernelFile(proc + QString::number(pid) + QStringLiteral("/stat"), 4096);
        if (const auto process = stat ? parseProcessStat(*stat) : std::nullopt)
            processes.append(*process);
    }
    return processes;
}

QString programName(const SystemRoots& roots, int pid, const QString& comm) {
    // The kernel keeps 15 bytes of the name (TASK_COMM_LEN less its terminator).
    constexpr qsizetype commBytes = 15;
    const QByteArray cut = comm.toUtf8();
    if (cut.size() < commBytes)
        return comm;
    const QString process = roots.proc + u'/' + QString::number(pid);
    const auto whole = [&](QByteArray path) -> std::optional<QString> {
        const QByteArray base = path.mid(path.lastIndexOf('/') + 1);
        if (base.size() > cut.size() && base.startsWith(cut))
            return QString::fromUtf8(base);
        return std::nullopt;
    };
    if (const auto cmdline = readKernelFile(process + QStringLiteral("/cmdline"), 4096)) {
        if (const auto name = whole(cmdline->left(cmdline->indexOf('\0'))))
            return *name;
    }
    QByteArray exe = QFile::encodeName(QFile::symLinkTarget(process + QStringLiteral("/exe")));
    if (exe.endsWith(" (deleted)"))
        exe.chop(10);
    return whole(exe).value_or(comm);
}

QList<TopProcess> topProcesses(const QList<ProcessTicks>& before, const QList<ProcessTicks>& after,
                               const CpuTimes& cpuDelta, qint64 pageSize, int count) {
    QList<TopProcess> top;
    if (cpuDelta.total == 0)
        return top;
    // Holds pointers into `before`, which stays unchanged for the whole call, so no entry is
    // copied.
    QHash<int, const ProcessTicks*> earlier;
    for (const ProcessTicks& p : before)
        earlier.insert(p.pid, &p);
    // jiffies of one core in the interval
    const double coreTicks = double(cpuDelta.total) / std::max(cpuDelta.cores, 1);
    for (const ProcessTicks& p : after) {
        const ProcessTicks* was = earlier.value(p.pid);
        // A process without an earlier entry has nothing to subtract from, and a different start
        // time means the pid now belongs to another process. Ticks that went down would wrap,
        // being unsigned.
        if (!was || was->startTime != p.startTime || p.ticks < was->ticks)
            continue;
        // With 800 jiffies over 8 cores, one core had 100: a process that used 50 shows 50
        // percent, and one that used 200 on several threads shows 200. `cpuDelta.cores` must thus
        // be the number of cores, not a difference between readings.
        top.append({p.pid, p.name, 100.0 * double(p.ticks - was->ticks) / coreTicks,
                    double(p.rssPages) * double(pageSize) / (1024.0 * 1024.0)});
    }
    // Equal CPU shares, common among idle processes, are ordered by memory, larger first.
    std::sort(top.begin(), top.end(), [](const TopProcess& a, const TopProcess& b) {
        return a.cpuPercent != b.cpuPercent ? a.cpuPercent > b.cpuPercent : a.memoryMb > b.memoryMb;
    });
    if (top.size() > count)
        top.resize(count);
    return top;
}

} // namespace kavrel::brain
