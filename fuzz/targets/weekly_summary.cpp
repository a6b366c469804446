// The weekly summary answer and the statistics drawn from it.
#include "brain/brain_api.h"
#include "monitor/metrics.h"
#include "fuzz_support.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto summary = parseJsonObject(fuzz::bytesOf(data, size));
    if (!summary)
        return 0;
    const QVariantMap view = weeklySummaryView(summary).toMap();
    const QString highLoad = view.value(QStringLiteral("highLoad")).toString();
    KAVREL_FUZZ_EXPECT(highLoad.isEmpty() || highLoad.endsWith(u" high-load samples this week"));
    for (const char* stat : {"avgCpu", "peakCpu"})
        KAVREL_FUZZ_EXPECT(view.value(QLatin1String(stat)).toString().endsWith(u'%'));
    return 0;
}
