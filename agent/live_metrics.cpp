#include "live_metrics.h"

#include "hardware_libs.h"
#include "log.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <ctime>

namespace kavrel::brain {

using json = nlohmann::json;

Sampler::Sampler(SystemRoots roots, SpaceOf spaceOf, std::chrono::milliseconds diskDeadline)
    : m_roots(std::move(roots)), m_space(std::move(spaceOf), diskDeadline),
      m_pageSize(std::max<long>(sysconf(_SC_PAGESIZE), 1)) {
    if (m_roots.isLiveMachine()) {
        m_sensors = std::make_unique<SensorsCpuTemp>();
        m_nvml = std::make_unique<Nvml>();
    }
    // The first reading's rates then cover the time since construction.
    m_cpu = readCpuTimes(m_roots);
    m_processes = readProcesses(m_roots);
}

Sampler::~Sampler() = default;

Reading Sampler::sample() {
    Reading r;
    r.time = QDateTime::currentDateTime();
    const std::optional<CpuTimes> cpu = readCpuTimes(m_roots);
    QList<ProcessTicks> processes = readProcesses(m_roots);
    if (cpu && m_cpu) {
        r.cpuUsage = cpuUsagePercent(*m_cpu, *cpu);
        const CpuTimes delta{cpu->busy - std::min(cpu->busy, m_cpu->busy),
                             cpu->total - std::min(cpu->total, m_cpu->total), cpu->cores};
        r.topProcesses = topProcesses(m_processes, processes, delta, m_pageSize);
        // Only the few shown are looked up further.
        for (TopProcess& p : r.topProcesses)
            p.name = programName(m_roots, p.pid, p.name);
    }
    r.cores = cpu ? cpu->cores : 0;
    m_cpu = cpu;
    m_processes = std::move(processes);
    r.cpuTemp = m_sensors ? m_sensors->read() : std::nullopt;
    if (!r.cpuTemp)
        r.cpuTemp = thermalZoneCpuTemp(m_roots);
    r.memory = readMemory(m_roots);
    r.disks = readDisks(m_roots, std::ref(m_space));
    r.gpu = readAmdGpu(m_roots);
    if (!r.gpu && m_nvml)
        r.gpu = m_nvml->read();
    return r;
}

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
        for (auto wait = std::min<std::chrono::milliseconds>(period, std::chrono::seconds(1));
             !state->stop; wait = period) {
            lock.unlock();
            Reading reading = sampler->sample();
            lock.lock();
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
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->changed.notify_all();
    if (m_state->changed.wait_for(lock, stopBound, [&] { return m_state->done; })) {
        lock.unlock();
        m_thread.join();
    } else {
        qCWarning(lcBrain, "error: a reading of the machine does not end: left behind");
        m_thread.detach();
    }
}

bool SamplingThread::waitForFirst(std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, bound, [&] { return m_state->read; });
}

void LatestReading::set(Reading reading) {
    auto next = std::make_shared<const Reading>(std::move(reading));
    std::lock_guard lock(m_mutex);
    m_reading = std::move(next);
}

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
    for (const Disk& d : r.disks)
        now.disks.append({d.name, d.mountPoint,
                          d.space.total ? 100.0 * double(d.space.used) / double(d.space.total) : 0,
                          qint64(d.space.used), qint64(d.space.total), d.temp, std::nullopt});
    for (const TopProcess& p : r.topProcesses)
        now.topProcesses.append({p.pid, p.name, p.cpuPercent, p.memoryMb});
    return brain_api::writeCurrentMetrics(now);
}

} // namespace kavrel::brain
