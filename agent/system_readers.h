#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kavrel::brain {

// Where the kernel's files are read from; a test points both at a fixture tree.
struct SystemRoots {
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");

    // Libraries that read the kernel's files themselves (libsensors, NVML) are only
    // asked when the roots are the machine's own, so that a fixture tree is never mixed
    // with the real one.
    bool isLiveMachine() const { return proc == u"/proc" && sys == u"/sys"; }
};

// Whole small files from /proc and /sys (they report a size of 0, so read to the end),
// bounded so that no file can make the service buffer without limit.
std::optional<QByteArray> readKernelFile(const QString& path, qint64 limit = 1024 * 1024);

// The aggregate "cpu" line of /proc/stat: jiffies spent busy and in total.
struct CpuTimes {
    quint64 busy = 0;
    quint64 total = 0;
    int cores = 0; // the "cpuN" lines
};
std::optional<CpuTimes> readCpuTimes(const SystemRoots& roots);
// Share of the time between two readings the CPUs were busy, in percent; 0 when no time passed.
double cpuUsagePercent(const CpuTimes& before, const CpuTimes& after);

struct Memory {
    quint64 total = 0;     // bytes
    quint64 available = 0; // bytes
    quint64 used() const { return total > available ? total - available : 0; }
    double percent() const { return total ? 100.0 * double(used()) / double(total) : 0; }
};
std::optional<Memory> readMemory(const SystemRoots& roots);

// One filesystem on local storage as mountinfo lists it.
struct Mount {
    QString device; // mount source, e.g. /dev/nvme0n1p2
    QString mountPoint;
    QString type;
    QString deviceNumber; // major:minor
};
// The filesystems that hold data on this machine's own disks, each once: pseudo and
// network filesystems are left out (a network one can hang statvfs), and of several
// mounts of one device (bind mounts, btrfs subvolumes) the mount of its root is kept.
QList<Mount> realMounts(const QByteArray& mountinfo);

struct Space {
    quint64 total = 0; // bytes
    quint64 used = 0;
};
using SpaceOf = std::function<std::optional<Space>(const QString& mountPoint)>;
std::optional<Space> statvfsSpace(const QString& mountPoint);

// The spaces of several filesystems at once, in the order asked; none where not known.
using SpacesOf = std::function<QList<std::optional<Space>>(const QStringList& mountPoints)>;
// Asks `spaceOf` for each, one after the other, on the caller's thread.
SpacesOf eachSpace(SpaceOf spaceOf);

// Filesystems' space with a deadline each. statvfs on a network or FUSE mount whose server
// went away waits in the kernel, uninterruptibly, so the asks run on a thread of their own,
// all of a reading's in one hand-over (each one more would cost more than a statvfs); a
// mount that does not answer by the deadline is left behind with that thread, left out and
// not asked again until that ask has returned. Not thread-safe: one owner asks.
class BoundedSpace {
public:
    BoundedSpace(SpaceOf spaceOf, std::chrono::milliseconds deadline);
    ~BoundedSpace();
    BoundedSpace(const BoundedSpace&) = delete;
    BoundedSpace& operator=(const BoundedSpace&) = delete;
    QList<std::optional<Space>> operator()(const QStringList& mountPoints);

private:
    struct Ask;
    struct Asker;
    void hand(std::vector<std::shared_ptr<Ask>> asks);

    SpaceOf m_spaceOf;
    std::chrono::milliseconds m_deadline;
    // The thread that asks, one mount after the other; one stuck in an ask is left behind
    // with it, and a new one takes the asks after it.
    std::shared_ptr<Asker> m_asker;
    // Mounts that did not answer in time, with the asker left behind with each.
    QHash<QString, std::pair<std::shared_ptr<Ask>, std::shared_ptr<Asker>>> m_waiting;
};

struct Disk {
    QString name; // the device
    QString mountPoint;
    Space space;
    std::optional<double> temp; // °C, from the disk's hwmon when the kernel has one
    QString blockDevice;        // the whole device it sits on (a partition's disk), e.g. nvme0n1
};
QList<Disk> readDisks(const SystemRoots& roots, const SpacesOf& spacesOf = eachSpace(statvfsSpace));

struct Gpu {
    QString name;
    std::optional<double> usage; // percent
    std::optional<double> temp;  // °C
    std::optional<double> powerWatts;
};
// The first AMD card under /sys/class/drm, from its own sysfs files.
std::optional<Gpu> readAmdGpu(const SystemRoots& roots);

// CPU temperature from /sys/class/thermal: the zone of the CPU package when there is
// one, else the ACPI zone.
std::optional<double> thermalZoneCpuTemp(const SystemRoots& roots);

// One process as /proc/<pid>/stat shows it.
struct ProcessTicks {
    int pid = 0;
    quint64 startTime = 0; // tells a reused pid from the process that had it before
    QString name;
    quint64 ticks = 0; // user + system jiffies
    quint64 rssPages = 0;
};
std::optional<ProcessTicks> parseProcessStat(const QByteArray& stat);
// The pids under /proc, in order.
QList<int> processIds(const SystemRoots& roots);
QList<ProcessTicks> readProcesses(const SystemRoots& roots);

// A process's own program name, where the kernel's `comm` (what /proc/<pid>/stat holds) cut it
// at 15 bytes: the base name of its argv[0], else of its executable, that `comm` begins; `comm`
// when neither does (a kernel thread, a process gone, a name the process set for itself).
QString programName(const SystemRoots& roots, int pid, const QString& comm);

struct TopProcess {
    int pid = 0;
    QString name;
    double cpuPercent = 0; // of one core, as top shows it
    double memoryMb = 0;   // resident, MiB
};
// The `count` busiest processes between two listings over `cpuDelta` (the aggregate
// jiffies that passed), busiest first.
QList<TopProcess> topProcesses(const QList<ProcessTicks>& before, const QList<ProcessTicks>& after,
                               const CpuTimes& cpuDelta, qint64 pageSize, int count = 5);

} // namespace kavrel::brain
