#include "live_metrics.h"

#include "collectors/collector_runner.h"
#include "hardware_libs.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <ctime>

namespace kavrel::brain {

using json = nlohmann::json;

Sampler::Sampler(CollectorContext context) : m_context(std::move(context)) {
    // NVML reads the kernel's files itself, so never beside a fixture tree.
    if (!m_context.nvml && m_context.roots.isLiveMachine())
        m_context.nvml = std::make_shared<Nvml>();
    m_collectors = std::make_unique<CollectorRunner>(collectorKinds(), m_context);
    // The first reading's rates then cover the time since construction.
    readAll();
}

// Defined here because the header only declares SensorsCpuTemp and Nvml, and unique_ptr needs the
// complete types to delete them.
Sampler::~Sampler() = default;

Reading Sampler::readAll() {
    Reading r;
    m_collectors->read(r);
    return r;
}

Reading Sampler::sample() {
    Reading r = readAll();
    r.time = QDateTime::currentDateTime();
    r.monotonic = m_context.clock();
    // Device-mapper volumes (LVM, LUKS) are listed where they hold a filesystem shown:
    // otherwise their traffic is only their disks' again.
    if (r.diskIo) {
        r.diskIo->removeIf([&](const DeviceTraffic& d) {
            return d.device.startsWith(u"dm-") &&
                   std::none_of(r.disks.cbegin(), r.disks.cend(),
                                [&](const Disk& disk) { return disk.blockDevice == d.device; });
        });
    }
    if (r.gpuProcesses && r.containers) {
        for (GpuUser& user : *r.gpuProcesses) {
            for (const ContainerLoad& c : std::as_const(*r.containers))
                if (!user.containerId.isEmpty() && c.id == user.containerId)
                    user.container = c.name;
        }
    }
    return r;
}

// Held by shared_ptr on both sides, so a thread left behind still has a valid mutex and flags
// after its SamplingThread is gone.
struct SamplingThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    bool done = false;
    bool read = false;
};

SamplingThread::SamplingThread(std::function<std::unique_ptr<Sampler>()> makeSampler,
                               std::chrono::milliseconds period, LatestReading& live)
    : m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state, makeSampler = std::move(makeSampler), period, &live] {
        // Made here: even the first look at /proc may wait on the kernel.
        const std::unique_ptr<Sampler> sampler = makeSampler();
        std::unique_lock lock(state->mutex);
        // With a period of 5 seconds the waits are 1, 5, 5 and so on; with 500 ms each wait is 500
        // ms.
        for (auto wait = std::min<std::chrono::milliseconds>(period, std::chrono::seconds(1));
             !state->stop; wait = period) {
            // Not held during the reading, or a stuck one would also block the destructor and
            // waitForFirst() beyond their bounds.
            lock.unlock();
            Reading reading = sampler->sample();
            lock.lock();
            // The destructor sets stop under this mutex, and live is written under it too. Once
            // stop is set, a late reading is dropped, because live may no longer exist.
            if (state->stop)
                break;
            live.set(std::move(reading));
            state->read = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, wait, [&] { return state->stop; });
        }
        state->done = true;
        state->changed.notify_all();
    });
}

SamplingThread::~SamplingThread() {
    endReadingThread(*m_state, &State::done, m_thread, stopBound);
}

// The flag is never reset, so calls after the first reading return true at once.
bool SamplingThread::waitForFirst(std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->read; });
}

void LatestReading::set(Reading reading) {
    auto next = std::make_shared<const Reading>(std::move(reading));
    std::lock_guard lock(m_mutex);
    m_reading = std::move(next);
}

// Before the first set() this gives a default Reading, not null, so callers may dereference it.
std::shared_ptr<const Reading> LatestReading::get() const {
    std::lock_guard lock(m_mutex);
    return m_reading;
}

json currentMetricsJson(const Reading& r) {
    brain_api::CurrentMetrics now;
    now.time = r.time.toSecsSinceEpoch();
    now.cpu = {r.cpuUsage, r.cores, r.cpuTemp};
    if (r.memory)
        now.ram = brain_api::RamNow{r.memory->percent(), qint64(r.memory->used()),
                                    qint64(r.memory->total)};
    if (r.gpu)
        now.gpu = brain_api::GpuNow{r.gpu->name, r.gpu->temp, r.gpu->usage};
    for (const Disk& d : r.disks) {
        brain_api::DiskNow disk{d.name,
                                d.mountPoint,
                                d.space.total ? 100.0 * double(d.space.used) / double(d.space.total)
                                              : 0,
                                qint64(d.space.used),
                                qint64(d.space.total),
                                d.temp,
                                std::nullopt};
        if (r.diskIo) {
            for (const DeviceTraffic& io : std::as_const(*r.diskIo))
                if (!d.blockDevice.isEmpty() && io.device == d.blockDevice)
                    disk.io = deviceIo(io);
        }
        now.disks.append(disk);
    }
    for (const TopProcess& p : r.topProcesses)
        now.topProcesses.append({p.pid, p.name, p.cpuPercent, p.memoryMb});
    for (const CollectorKind& kind : collectorKinds())
        if (kind.answer)
            kind.answer(r, now.further);
    return brain_api::writeCurrentMetrics(now);
}

} // namespace kavrel::brain
