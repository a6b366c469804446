#include "collectors/collector.h"

#include "exposition.h"
#include "hardware_libs.h"

namespace kavrel::brain {

namespace {

class Cpu final : public Collector {
public:
    explicit Cpu(const CollectorContext& context) : m_roots(context.roots) {}

    void read() override {
        // libsensors reads the kernel's files itself, so never beside a fixture tree.
        if (!m_sensors && m_roots.isLiveMachine())
            m_sensors = std::make_unique<SensorsCpuTemp>();
        const std::optional<CpuTimes> times = readCpuTimes(m_roots);
        m_usage = times && m_last ? cpuUsagePercent(*m_last, *times) : 0;
        m_cores = times ? times->cores : 0;
        m_last = times;
        m_temp = m_sensors ? m_sensors->read() : std::nullopt;
        if (!m_temp)
            m_temp = thermalZoneCpuTemp(m_roots);
    }

    void fill(Reading& reading) const override {
        reading.cpuUsage = m_usage;
        reading.cores = m_cores;
        reading.cpuTemp = m_temp;
    }

private:
    const SystemRoots m_roots;
    std::unique_ptr<SensorsCpuTemp> m_sensors;
    std::optional<CpuTimes> m_last;
    double m_usage = 0;
    int m_cores = 0;
    std::optional<double> m_temp;
};

void expose(const Reading& r, Exposition& out) {
    out.family("kavrel_cpu_usage_ratio", "gauge",
               "Share of time all CPUs were busy over the last reading.")
        .sample(r.cpuUsage / 100);
    out.family("kavrel_cpu_cores", "gauge", "CPU cores the kernel reports.").sample(r.cores);
    if (r.cpuTemp)
        out.family("kavrel_cpu_temperature_celsius", "gauge", "CPU package temperature.")
            .sample(*r.cpuTemp);
}

} // namespace

CollectorKind cpuCollector() {
    return {"cpu", makeCollector<Cpu>, nullptr, expose, {}};
}

} // namespace kavrel::brain
