// The current-metrics answer, read as the poll reads it, and the monitor's texts and bars
// drawn from it (the top-process rows and the machine's further figures among them).
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"
#include "monitor/metrics_view.h"

using namespace kavrel;

namespace {

bool isBar(double bar) {
    return bar >= 0 && bar <= 1; // false for NaN too
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto response = parseJsonObject(fuzz::bytesOf(data, size));
    if (!response)
        return 0;
    const auto snapshot = _transformBrainMetrics(*response);
    if (!snapshot)
        return 0;
    const MetricsView view = metricsView(*snapshot);
    for (const double bar : {view.cpuUsageBar, view.cpuTempBar, view.ramBar, view.gpuBar})
        KAVREL_FUZZ_EXPECT(isBar(bar));
    for (const DiskView& disk : view.disks)
        KAVREL_FUZZ_EXPECT(isBar(disk.bar));
    KAVREL_FUZZ_EXPECT(view.processes.size() <= 5);
    // However long the Brain's lists, a screenful of rows: the GPU's power and the first
    // elements of each.
    KAVREL_FUZZ_EXPECT(view.network.size() <= brain_api::maxListed);
    KAVREL_FUZZ_EXPECT(view.gpuProcesses.size() <= brain_api::maxListed);
    KAVREL_FUZZ_EXPECT(view.powerAndFans.size() <= brain_api::maxListed + 1);
    return 0;
}
