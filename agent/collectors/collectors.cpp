#include "collectors/collector.h"

namespace kavrel::brain {

// Each in its own file; declared here only, where they are listed.
CollectorKind cpuCollector();
CollectorKind memoryCollector();
CollectorKind disksCollector();
CollectorKind gpuCollector();
CollectorKind processesCollector();
CollectorKind networkCollector();
CollectorKind diskIoCollector();
CollectorKind containersCollector();
CollectorKind gpuProcessesCollector();
CollectorKind fansCollector();

const QList<CollectorKind>& collectorKinds() {
    static const QList<CollectorKind> kinds{
        cpuCollector(),          memoryCollector(),  disksCollector(),  gpuCollector(),
        processesCollector(),    networkCollector(), diskIoCollector(), containersCollector(),
        gpuProcessesCollector(), fansCollector()};
    return kinds;
}

QList<HistoryColumn> collectorHistoryColumns() {
    QList<HistoryColumn> columns;
    for (const CollectorKind& kind : collectorKinds())
        columns.append(kind.history);
    return columns;
}

std::optional<double> counterRate(quint64 before, quint64 after, double seconds) {
    constexpr quint64 wrap = 1ull << 32;
    if (seconds <= 0)
        return std::nullopt;
    if (after >= before)
        return double(after - before) / seconds;
    if (before < wrap && after < wrap)
        return double(after + wrap - before) / seconds;
    return std::nullopt;
}

} // namespace kavrel::brain
