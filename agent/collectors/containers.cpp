#include "collectors/collector.h"

#include "exposition.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

// The folders Docker's containers get, by cgroup driver: systemd's scope, or cgroupfs' own
// folder under "docker".
const QRegularExpression& containerFolder() {
    static const QRegularExpression pattern(
        QStringLiteral("^(?:docker-)?([0-9a-f]{64})(?:\\.scope)?$"));
    return pattern;
}

std::optional<quint64> number(const QString& path) {
    const auto text = readKernelFile(path, 64);
    bool ok = false;
    const quint64 value = text ? text->trimmed().toULongLong(&ok) : 0;
    return ok ? std::optional(value) : std::nullopt;
}

// One "key value" line of a cgroup's stat file.
std::optional<quint64> statValue(const QString& path, QByteArrayView key) {
    const auto text = readKernelFile(path, 64 * 1024);
    if (!text)
        return std::nullopt;
    for (const QByteArray& line : text->split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && QByteArrayView(line).first(space) == key) {
            bool ok = false;
            const quint64 value = line.mid(space + 1).trimmed().toULongLong(&ok);
            return ok ? std::optional(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Memory as `docker stats` shows it: what the cgroup is charged less the file cache it has
// not touched lately, which the kernel takes back first.
std::optional<quint64> memoryLessCache(std::optional<quint64> usage, std::optional<quint64> cache) {
    if (!usage)
        return std::nullopt;
    return *usage - std::min(*usage, cache.value_or(0));
}

struct Usage {
    std::optional<double> cpuSeconds;
    std::optional<quint64> memoryBytes;
};

// The containers' folders under one hierarchy: `parents` relative to it.
QHash<QString, QString> containerFolders(const QString& hierarchy) {
    QHash<QString, QString> folders; // id -> folder
    for (const char* parent : {"system.slice", "docker"}) {
        const QDir dir(hierarchy + u'/' + QLatin1String(parent));
        for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const auto match = containerFolder().match(entry);
            if (match.hasMatch())
                folders.insert(match.captured(1), dir.filePath(entry));
        }
    }
    return folders;
}

// Each container's use by its id, from cgroup v2's one hierarchy or v1's cpu and memory ones.
QHash<QString, Usage> readUsage(const QString& cgroup) {
    QHash<QString, Usage> usage;
    if (QFileInfo::exists(cgroup + QStringLiteral("/cgroup.controllers"))) {
        const QHash<QString, QString> folders = containerFolders(cgroup);
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            const auto micros = statValue(it.value() + QStringLiteral("/cpu.stat"), "usage_usec");
            usage.insert(it.key(),
                         {micros ? std::optional(double(*micros) / 1e6) : std::nullopt,
                          memoryLessCache(number(it.value() + QStringLiteral("/memory.current")),
                                          statValue(it.value() + QStringLiteral("/memory.stat"),
                                                    "inactive_file"))});
        }
        return usage;
    }
    // v1: cpuacct is mounted alone or together with cpu, as distributions chose.
    for (const char* cpu : {"cpuacct", "cpu,cpuacct"}) {
        const QHash<QString, QString> folders =
            containerFolders(cgroup + u'/' + QLatin1String(cpu));
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            if (const auto nanos = number(it.value() + QStringLiteral("/cpuacct.usage")))
                usage[it.key()].cpuSeconds = double(*nanos) / 1e9;
        }
        if (!folders.isEmpty())
            break;
    }
    const QHash<QString, QString> memory = containerFolders(cgroup + QStringLiteral("/memory"));
    for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
        usage[it.key()].memoryBytes = memoryLessCache(
            number(it.value() + QStringLiteral("/memory.usage_in_bytes")),
            statValue(it.value() + QStringLiteral("/memory.stat"), "total_inactive_file"));
    }
    return usage;
}

class Containers final : public Collector {
public:
    explicit Containers(const CollectorContext& context)
        : m_cgroup(context.roots.sys + QStringLiteral("/fs/cgroup")),
          m_names(context.containerNames), m_deadline(context.deadline), m_clock(context.clock) {}

    void read() override {
        const auto now = m_clock();
        const QHash<QString, Usage> usage = readUsage(m_cgroup);
        lookUpNames(usage, now);
        const double seconds = std::chrono::duration<double>(now - m_time).count();
        QList<ContainerLoad> loads;
        for (auto it = usage.cbegin(); it != usage.cend(); ++it) {
            ContainerLoad load{it.key(), m_known.value(it.key()), it->cpuSeconds, std::nullopt,
                               it->memoryBytes};
            const auto was = m_cpuSeconds.constFind(it.key());
            // A container started again since has a new cgroup, counting from 0.
            if (it->cpuSeconds && was != m_cpuSeconds.cend() && *it->cpuSeconds >= *was &&
                seconds > 0)
                load.cpuPercent = 100 * (*it->cpuSeconds - *was) / seconds;
            loads.append(load);
        }
        std::sort(loads.begin(), loads.end(),
                  [](const ContainerLoad& a, const ContainerLoad& b) { return a.id < b.id; });
        m_cpuSeconds.clear();
        for (auto it = usage.cbegin(); it != usage.cend(); ++it)
            if (it->cpuSeconds)
                m_cpuSeconds.insert(it.key(), *it->cpuSeconds);
        m_loads = std::move(loads);
        m_time = now;
    }
    void fill(Reading& reading) const override { reading.containers = m_loads; }

private:
    // Docker is asked for names only while there are containers: when one it has not named
    // appears (at most every half minute), and every five minutes for renames. The ask runs
    // on a thread of its own, waited for a quarter of the deadline at most: a Docker slow to
    // answer delays the names, never the figures.
    void lookUpNames(const QHash<QString, Usage>& usage, Clock::time_point now) {
        std::unique_lock lock(m_lookup->mutex);
        if (m_lookup->answer) {
            m_known = std::move(*m_lookup->answer);
            m_lookup->answer.reset();
        }
        if (!m_names || usage.isEmpty() || m_lookup->running)
            return;
        const bool unnamed = std::any_of(usage.keyBegin(), usage.keyEnd(),
                                         [&](const QString& id) { return !m_known.contains(id); });
        const bool never = m_asked == Clock::time_point{};
        const auto since = now - m_asked;
        if (!(unnamed ? never || since >= std::chrono::seconds(30)
                      : since >= std::chrono::minutes(5)))
            return;
        m_asked = now;
        m_lookup->running = true;
        std::thread([lookup = m_lookup, names = m_names] {
            auto answer = names();
            std::lock_guard done(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->running = false;
            lookup->answered.notify_all();
        }).detach();
        if (m_lookup->answered.wait_for(lock, m_deadline / 4, [&] { return !m_lookup->running; })) {
            m_known = std::move(*m_lookup->answer);
            m_lookup->answer.reset();
        }
    }

    struct Lookup {
        std::mutex mutex;
        std::condition_variable answered;
        bool running = false;
        std::optional<QHash<QString, QString>> answer;
    };

    const QString m_cgroup;
    const ContainerNames m_names;
    const std::chrono::milliseconds m_deadline;
    const std::shared_ptr<Lookup> m_lookup = std::make_shared<Lookup>();
    const std::function<Clock::time_point()> m_clock;
    QHash<QString, QString> m_known; // id -> name
    Clock::time_point m_asked{};
    QHash<QString, double> m_cpuSeconds;
    Clock::time_point m_time;
    QList<ContainerLoad> m_loads;
};

void expose(const Reading& r, Exposition& out) {
    if (!r.containers)
        return;
    // Only what the config opens (and so Docker named): the rest are none of the scraper's
    // business, as they are none of the dashboard's.
    QList<ContainerLoad> timed, measured;
    for (const ContainerLoad& c : *r.containers) {
        if (!c.name.isEmpty() && c.cpuSeconds)
            timed.append(c);
        if (!c.name.isEmpty() && c.memoryBytes)
            measured.append(c);
    }
    const auto labels = [](const ContainerLoad& c) { return label("container", c.name); };
    out.each(
        "kavrel_container_cpu_usage_seconds_total", "counter",
        "CPU time a container's processes used.", timed,
        [](const ContainerLoad& c) { return *c.cpuSeconds; }, labels);
    out.each(
        "kavrel_container_memory_bytes", "gauge",
        "Memory a container uses, less the file cache it could give back.", measured,
        [](const ContainerLoad& c) { return *c.memoryBytes; }, labels);
}

} // namespace

CollectorKind containersCollector() {
    return {"containers", makeCollector<Containers>, nullptr, expose, {}};
}

} // namespace kavrel::brain
