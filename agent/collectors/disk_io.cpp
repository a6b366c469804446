#include "collectors/collector.h"

#include "exposition.h"

#include <QFileInfo>

#include <algorithm>

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel counts in sectors of 512 bytes whatever the disk's own sector size.
constexpr quint64 sectorBytes = 512;

// A line of /proc/diskstats, from the name on: reads, merged, sectors read, ms reading,
// writes, merged, sectors written, ms writing, in flight, ms doing I/O, ...
struct Counters {
    QString device;
    quint64 sectorsRead = 0;
    quint64 sectorsWritten = 0;
    quint64 busyMs = 0;
};

// Whole devices only (/sys/block lists no partitions), and none that holds only memory or a
// file (loop, ram, zram): their traffic is some other device's or none.
QList<Counters> readCounters(const SystemRoots& roots, const QByteArray& stats) {
    QList<Counters> devices;
    for (const QByteArray& line : stats.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 13)
            continue;
        const QString name = QString::fromUtf8(fields.at(2));
        if (name.startsWith(u"loop") || name.startsWith(u"ram") || name.startsWith(u"zram") ||
            name.contains(u'/') || !QFileInfo::exists(roots.sys + QStringLiteral("/block/") + name))
            continue;
        bool ok[3] = {};
        const Counters c{name, fields.at(5).toULongLong(&ok[0]), fields.at(9).toULongLong(&ok[1]),
                         fields.at(12).toULongLong(&ok[2])};
        if (ok[0] && ok[1] && ok[2])
            devices.append(c);
    }
    std::sort(devices.begin(), devices.end(),
              [](const Counters& a, const Counters& b) { return a.device < b.device; });
    return devices;
}

class DiskIo final : public Collector {
public:
    explicit DiskIo(const CollectorContext& context)
        : m_roots(context.roots), m_clock(context.clock) {}

    void read() override {
        const auto now = m_clock();
        const auto stats = readKernelFile(m_roots.proc + QStringLiteral("/diskstats"));
        QList<Counters> counters = stats ? readCounters(m_roots, *stats) : QList<Counters>();
        const double seconds = std::chrono::duration<double>(now - m_time).count();
        m_devices.reset();
        if (stats)
            m_devices.emplace();
        for (const Counters& c : std::as_const(counters)) {
            DeviceTraffic d;
            d.device = c.device;
            d.readBytes = c.sectorsRead * sectorBytes;
            d.writtenBytes = c.sectorsWritten * sectorBytes;
            d.busyMs = c.busyMs;
            const auto was = std::find_if(m_counters.cbegin(), m_counters.cend(),
                                          [&](const Counters& w) { return w.device == c.device; });
            if (was != m_counters.cend()) {
                const auto perSecond = [&](quint64 before, quint64 after, double unit) {
                    const auto rate = counterRate(before, after, seconds);
                    return rate ? std::optional(*rate * unit) : std::nullopt;
                };
                d.readPerSecond = perSecond(was->sectorsRead, c.sectorsRead, sectorBytes);
                d.writtenPerSecond = perSecond(was->sectorsWritten, c.sectorsWritten, sectorBytes);
                // ms per second / 10 is percent; requests that overlap the readings' moments
                // can count a little over the time that passed.
                const auto busy = perSecond(was->busyMs, c.busyMs, 0.1);
                d.busyPercent = busy ? std::optional(std::min(*busy, 100.0)) : std::nullopt;
            }
            m_devices->append(d);
        }
        m_counters = std::move(counters);
        m_time = now;
    }
    void fill(Reading& reading) const override { reading.diskIo = m_devices; }

private:
    const SystemRoots m_roots;
    const std::function<Clock::time_point()> m_clock;
    QList<Counters> m_counters;
    Clock::time_point m_time;
    std::optional<QList<DeviceTraffic>> m_devices;
};

} // namespace

brain_api::DeviceIo deviceIo(const DeviceTraffic& d) {
    return {d.device, d.readPerSecond, d.writtenPerSecond, d.busyPercent};
}

namespace {

void answer(const Reading& r, brain_api::MachineFigures& figures) {
    if (!r.diskIo)
        return;
    figures.diskIo.emplace();
    for (const DeviceTraffic& d : *r.diskIo)
        figures.diskIo->append(deviceIo(d));
}

void expose(const Reading& r, Exposition& out) {
    if (!r.diskIo)
        return;
    const auto labels = [](const DeviceTraffic& d) { return label("device", d.device); };
    out.each(
        "kavrel_disk_read_bytes_total", "counter", "Bytes read from a block device.", *r.diskIo,
        [](const DeviceTraffic& d) { return d.readBytes; }, labels);
    out.each(
        "kavrel_disk_written_bytes_total", "counter", "Bytes written to a block device.", *r.diskIo,
        [](const DeviceTraffic& d) { return d.writtenBytes; }, labels);
    out.each(
        "kavrel_disk_io_time_seconds_total", "counter",
        "Time a block device was busy with requests.", *r.diskIo,
        [](const DeviceTraffic& d) { return double(d.busyMs) / 1000; }, labels);
}

} // namespace

CollectorKind diskIoCollector() {
    return {"disk I/O", makeCollector<DiskIo>, answer, expose, {}};
}

} // namespace kavrel::brain
