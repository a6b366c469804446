#include "collectors/collector.h"

#include "exposition.h"

namespace kavrel::brain {

namespace {

class MemoryCollector final : public Collector {
public:
    explicit MemoryCollector(const CollectorContext& context) : m_roots(context.roots) {}
    void read() override { m_memory = readMemory(m_roots); }
    void fill(Reading& reading) const override { reading.memory = m_memory; }

private:
    const SystemRoots m_roots;
    std::optional<Memory> m_memory;
};

void expose(const Reading& r, Exposition& out) {
    if (!r.memory)
        return;
    out.family("kavrel_memory_total_bytes", "gauge", "Installed memory.")
        .sample(double(r.memory->total));
    out.family("kavrel_memory_used_bytes", "gauge", "Memory in use (total minus available).")
        .sample(double(r.memory->used()));
}

} // namespace

CollectorKind memoryCollector() {
    return {"memory", makeCollector<MemoryCollector>, nullptr, expose, {}};
}

} // namespace kavrel::brain
