#include "collectors/collector.h"

#include <unistd.h>

namespace kavrel::brain {

namespace {

// The busiest processes, by their CPU time over the aggregate time that passed.
class Processes final : public Collector {
public:
    explicit Processes(const CollectorContext& context)
        : m_roots(context.roots), m_pageSize(std::max<long>(sysconf(_SC_PAGESIZE), 1)) {}

    void read() override {
        const std::optional<CpuTimes> cpu = readCpuTimes(m_roots);
        QList<ProcessTicks> processes = readProcesses(m_roots);
        m_top.clear();
        if (cpu && m_cpu) {
            const CpuTimes delta{cpu->busy - std::min(cpu->busy, m_cpu->busy),
                                 cpu->total - std::min(cpu->total, m_cpu->total), cpu->cores};
            m_top = topProcesses(m_processes, processes, delta, m_pageSize);
            // Only the few shown are looked up further.
            for (TopProcess& p : m_top)
                p.name = programName(m_roots, p.pid, p.name);
        }
        m_cpu = cpu;
        m_processes = std::move(processes);
    }
    void fill(Reading& reading) const override { reading.topProcesses = m_top; }

private:
    const SystemRoots m_roots;
    const qint64 m_pageSize;
    std::optional<CpuTimes> m_cpu;
    QList<ProcessTicks> m_processes;
    QList<TopProcess> m_top;
};

} // namespace

CollectorKind processesCollector() {
    return {"processes", makeCollector<Processes>, nullptr, nullptr, {}};
}

} // namespace kavrel::brain
