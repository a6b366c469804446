// The current-metrics answer, read as the poll reads it, and the monitor's texts and bars
// drawn from it (the top-process rows among them).
#include "brain/brain_api.h"
#include "monitor/metrics.h"
#include "fuzz_support.h"

using namespace kavrel;

namespace {

bool isBar(const QVariant& value)
{
    const double bar = value.toDouble();
    return bar >= 0 && bar <= 1; // false for NaN too
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto response = parseJsonObject(fuzz::bytesOf(data, size));
    if (!response)
        return 0;
    const auto snapshot = _transformBrainMetrics(*response);
    if (!snapshot)
        return 0;
    const QVariantMap view = metricsView(*snapshot);
    for (const char* bar : {"cpuUsageBar", "cpuTempBar", "ramBar", "gpuBar"})
        KAVREL_FUZZ_EXPECT(isBar(view.value(QLatin1String(bar))));
    for (const QVariant& disk : view.value(QStringLiteral("disks")).toList())
        KAVREL_FUZZ_EXPECT(isBar(disk.toMap().value(QStringLiteral("bar"))));
    KAVREL_FUZZ_EXPECT(view.value(QStringLiteral("processes")).toList().size() <= 5);
    return 0;
}
