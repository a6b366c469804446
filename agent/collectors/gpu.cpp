#include "collectors/collector.h"

#include "exposition.h"
#include "hardware_libs.h"

namespace kavrel::brain {

namespace {

class GpuCollector final : public Collector {
public:
    explicit GpuCollector(const CollectorContext& context)
        : m_roots(context.roots), m_nvml(context.nvml) {}

    void read() override {
        m_gpu = readAmdGpu(m_roots);
        if (!m_gpu && m_nvml)
            m_gpu = m_nvml->read();
    }
    void fill(Reading& reading) const override { reading.gpu = m_gpu; }

private:
    const SystemRoots m_roots;
    const std::shared_ptr<const Nvml> m_nvml;
    std::optional<Gpu> m_gpu;
};

// The rest of the GPU's figures are the answer's own.
void answer(const Reading& r, brain_api::MachineFigures& figures) {
    if (r.gpu)
        figures.gpuPowerWatts = r.gpu->powerWatts;
}

void expose(const Reading& r, Exposition& out) {
    if (!r.gpu)
        return;
    const QByteArray gpu = label("name", r.gpu->name);
    if (r.gpu->usage)
        out.family("kavrel_gpu_busy_ratio", "gauge", "Share of time the GPU was busy.")
            .sample(*r.gpu->usage / 100, gpu);
    if (r.gpu->temp)
        out.family("kavrel_gpu_temperature_celsius", "gauge", "GPU temperature.")
            .sample(*r.gpu->temp, gpu);
    if (r.gpu->powerWatts)
        out.family("kavrel_gpu_power_watts", "gauge", "Power the GPU draws.")
            .sample(*r.gpu->powerWatts, gpu);
}

} // namespace

CollectorKind gpuCollector() {
    return {"gpu", makeCollector<GpuCollector>, answer, expose, {}};
}

} // namespace kavrel::brain
