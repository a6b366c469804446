#include "collectors/collector.h"

#include "exposition.h"
#include "hardware_libs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

// One open DRM file as the kernel describes it in /proc/<pid>/fdinfo/<fd>
// (Documentation/gpu/drm-usage-stats): the driver, the client the file is (dup'd and
// inherited files share one), its memory by region and its engines' busy time.
struct DrmClient {
    QByteArray key; // device and client id
    std::optional<quint64> memoryBytes;
    QHash<QByteArray, quint64> engineNs;
    QHash<QByteArray, quint64> capacity; // engines of a class, where more than one
};

// The most bytes a figure holds (the answer's is a qint64). A sum is kept at most one past
// it, so that it never wraps around, and a sum past it is no figure.
constexpr quint64 mostBytes = quint64(std::numeric_limits<qint64>::max());

quint64 plusBytes(quint64 sum, quint64 bytes) {
    return std::min(std::min(sum, mostBytes + 1) + std::min(bytes, mostBytes), mostBytes + 1);
}

// "1234 KiB" and the like, in bytes; none past what a figure holds.
std::optional<quint64> size(const QByteArray& value) {
    const QList<QByteArray> parts = value.simplified().split(' ');
    bool ok = false;
    const quint64 amount = parts.at(0).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QByteArray unit = parts.value(1);
    const quint64 scale = unit == "KiB"   ? 1ull << 10
                          : unit == "MiB" ? 1ull << 20
                          : unit == "GiB" ? 1ull << 30
                                          : 1;
    if (amount > mostBytes / scale)
        return std::nullopt;
    return amount * scale;
}

std::optional<DrmClient> parseFdinfo(const QByteArray& text) {
    QByteArray driver, client, device;
    // Memory by region: the newer drm-total-* where given, else drm-memory-*.
    QHash<QByteArray, quint64> total, memory;
    DrmClient c;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || !line.startsWith("drm-"))
            continue;
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "drm-driver")
            driver = value;
        else if (key == "drm-client-id")
            client = value;
        else if (key == "drm-pdev")
            device = value;
        else if (key.startsWith("drm-total-") || key.startsWith("drm-memory-")) {
            if (const auto bytes = size(value))
                (key.startsWith("drm-total-") ? total : memory)
                    .insert(key.mid(key.indexOf('-', 4) + 1), *bytes);
        } else if (key.startsWith("drm-engine-capacity-")) {
            c.capacity.insert(key.mid(20), value.toULongLong());
        } else if (key.startsWith("drm-engine-") && value.endsWith(" ns")) {
            bool ok = false;
            const quint64 ns = value.chopped(3).trimmed().toULongLong(&ok);
            if (ok)
                c.engineNs.insert(key.mid(11), ns);
        }
    }
    if (driver.isEmpty() || client.isEmpty())
        return std::nullopt;
    c.key = device + '/' + driver + '/' + client;
    const QHash<QByteArray, quint64>& regions = total.isEmpty() ? memory : total;
    // A card with memory of its own: that is what its users hold; an integrated one keeps
    // all in the machine's memory, so every region counts.
    const bool dedicated = std::any_of(regions.keyBegin(), regions.keyEnd(),
                                       [](const QByteArray& r) { return r.startsWith("vram"); });
    for (auto it = regions.cbegin(); it != regions.cend(); ++it)
        if (!dedicated || it.key().startsWith("vram"))
            c.memoryBytes = plusBytes(c.memoryBytes.value_or(0), it.value());
    return c;
}

// The DRM clients a process holds open: only its files that are DRM devices are read. Its
// fd folder is listed and its links read with the C library's calls: Qt's listing would look
// at each file a link points to, and a process may hold thousands.
QList<DrmClient> processClients(const QString& process) {
    QList<DrmClient> clients;
    DIR* fds = opendir(QFile::encodeName(process + QStringLiteral("/fd")).constData());
    if (!fds)
        return clients;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const ssize_t length = readlinkat(dirfd(fds), entry->d_name, target, sizeof target);
        if (length <= 0 || !QByteArrayView(target, length).startsWith("/dev/dri/"))
            continue;
        const auto info = readKernelFile(
            process + QStringLiteral("/fdinfo/") + QString::fromLatin1(entry->d_name), 16 * 1024);
        if (const auto client = info ? parseFdinfo(*info) : std::nullopt)
            clients.append(*client);
    }
    closedir(fds);
    return clients;
}

// The Docker container a process runs in, from its cgroup's path; empty when in none. Only
// the folders Docker makes at the hierarchy's top (those the containers' collector reads)
// count: below them another local user may name a cgroup of their own after a container.
QString containerOf(const QString& process) {
    static const QRegularExpression docker(
        QStringLiteral(R"(^[0-9]+:[^:\n]*:/(?:system\.slice|docker)/(?:docker-)?([0-9a-f]{64}))"
                       R"((?:\.scope)?(?:/|$))"),
        QRegularExpression::MultilineOption);
    const auto cgroup = readKernelFile(process + QStringLiteral("/cgroup"), 16 * 1024);
    return cgroup ? docker.match(QString::fromLatin1(*cgroup)).captured(1) : QString();
}

class GpuProcesses final : public Collector {
public:
    explicit GpuProcesses(const CollectorContext& context)
        : m_roots(context.roots), m_nvml(context.nvml), m_clock(context.clock) {}

    void read() override {
        const auto now = m_clock();
        // Without a DRM device (nor NVIDIA's library) no process can use a GPU: no figure, and
        // no look at every file every process holds open.
        if ((!m_nvml || !m_nvml->available()) &&
            QDir(m_roots.sys + QStringLiteral("/class/drm"))
                .entryList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                           QDir::Dirs | QDir::System)
                .isEmpty()) {
            m_users.reset();
            return;
        }
        const double elapsedNs = std::chrono::duration<double, std::nano>(now - m_time).count();
        QHash<QByteArray, QHash<QByteArray, quint64>> engines; // this reading's, by client
        QSet<QByteArray> seen;
        QList<GpuUser> users;
        const QString proc = m_roots.proc + u'/';
        for (const int pid : processIds(m_roots)) {
            GpuUser user;
            user.pid = pid;
            QHash<QByteArray, double> busy; // ns by engine, over the process's clients
            QHash<QByteArray, quint64> capacity;
            bool holds = false;
            for (const DrmClient& c : processClients(proc + QString::number(pid))) {
                // A client shared by dup'd or inherited files counts once, for the first.
                if (seen.contains(c.key))
                    continue;
                seen.insert(c.key);
                holds = true;
                if (c.memoryBytes)
                    user.memoryBytes = plusBytes(user.memoryBytes.value_or(0), *c.memoryBytes);
                engines.insert(c.key, c.engineNs);
                capacity.insert(c.capacity);
                const auto was = m_engines.constFind(c.key);
                for (auto e = c.engineNs.cbegin();
                     was != m_engines.cend() && e != c.engineNs.cend(); ++e) {
                    const auto before = was->constFind(e.key());
                    if (before != was->cend() && e.value() >= *before)
                        busy[e.key()] += double(e.value() - *before);
                }
            }
            if (!holds)
                continue;
            for (auto e = busy.cbegin(); e != busy.cend() && elapsedNs > 0; ++e) {
                const double share =
                    std::min(100.0, 100 * e.value() / elapsedNs /
                                        double(std::max<quint64>(capacity.value(e.key(), 1), 1)));
                user.enginePercent = std::max(user.enginePercent.value_or(0), share);
            }
            users.append(user);
        }
        // NVIDIA's driver may open DRM files too, without their memory: NVML's figure is the
        // process's then, in the one entry.
        for (const GpuUser& nvidia : m_nvml ? m_nvml->processes() : QList<GpuUser>()) {
            const auto known = std::find_if(users.begin(), users.end(),
                                            [&](const GpuUser& u) { return u.pid == nvidia.pid; });
            if (known == users.end())
                users.append(nvidia);
            else if (nvidia.memoryBytes)
                known->memoryBytes = nvidia.memoryBytes;
        }
        for (GpuUser& u : users) {
            const QString process = proc + QString::number(u.pid);
            const auto comm = readKernelFile(process + QStringLiteral("/comm"), 256);
            if (!comm) {
                u.pid = 0; // gone meanwhile: left out rather than listed without a name
                continue;
            }
            u.name = programName(m_roots, u.pid, QString::fromUtf8(comm->trimmed()));
            u.containerId = containerOf(process);
            if (u.memoryBytes > mostBytes)
                u.memoryBytes.reset();
        }
        users.removeIf([](const GpuUser& u) { return u.pid == 0; });
        // Unknown memory ranks as none, on both sides: a rule that told them apart here and
        // not there would be no order for the sort, which may then read past the list.
        std::sort(users.begin(), users.end(), [](const GpuUser& a, const GpuUser& b) {
            const quint64 held = a.memoryBytes.value_or(0), other = b.memoryBytes.value_or(0);
            if (held != other)
                return held > other;
            return a.enginePercent.value_or(0) > b.enginePercent.value_or(0);
        });
        if (users.size() > brain_api::maxGpuProcesses)
            users.resize(brain_api::maxGpuProcesses);
        m_engines = std::move(engines);
        m_time = now;
        m_users = std::move(users);
    }
    void fill(Reading& reading) const override { reading.gpuProcesses = m_users; }

private:
    const SystemRoots m_roots;
    const std::shared_ptr<const Nvml> m_nvml;
    const std::function<Clock::time_point()> m_clock;
    QHash<QByteArray, QHash<QByteArray, quint64>> m_engines;
    Clock::time_point m_time;
    std::optional<QList<GpuUser>> m_users;
};

void answer(const Reading& r, brain_api::MachineFigures& figures) {
    if (!r.gpuProcesses)
        return;
    figures.gpuProcesses.emplace();
    for (const GpuUser& u : *r.gpuProcesses) {
        figures.gpuProcesses->append(
            {u.pid, u.name, u.container.isEmpty() ? std::nullopt : std::optional(u.container),
             u.memoryBytes ? std::optional(qint64(*u.memoryBytes)) : std::nullopt,
             u.enginePercent});
    }
}

void expose(const Reading& r, Exposition& out) {
    if (!r.gpuProcesses)
        return;
    QList<GpuUser> measured;
    for (const GpuUser& u : *r.gpuProcesses)
        if (u.memoryBytes)
            measured.append(u);
    out.each(
        "kavrel_gpu_process_memory_bytes", "gauge", "GPU memory a process holds.", measured,
        [](const GpuUser& u) { return *u.memoryBytes; },
        [](const GpuUser& u) {
            return label("pid", QString::number(u.pid)) + ',' + label("process", u.name) + ',' +
                   label("container", u.container);
        });
}

} // namespace

CollectorKind gpuProcessesCollector() {
    return {"GPU processes", makeCollector<GpuProcesses>, answer, expose, {}};
}

} // namespace kavrel::brain
