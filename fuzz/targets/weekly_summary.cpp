// The weekly summary answer and the statistics drawn from it.
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"
#include "monitor/metrics_view.h"

using namespace kavrel;

// Takes the bytes through parsing, reading and view building; anything but a JSON object ends the
// run first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto summary = parseJsonObject(fuzz::bytesOf(data, size));
    if (!summary)
        return 0;
    const WeeklySummaryView view = weeklySummaryView(readWeeklySummary(*summary));
    KAVREL_FUZZ_EXPECT(view.highLoad.isEmpty() ||
                       view.highLoad.endsWith(u" high-load samples this week"));
    // Holds for an empty object too: missing figures read as 0 and still have to be shown with a
    // percent sign.
    for (const QString& stat : {view.avgCpu, view.peakCpu})
        KAVREL_FUZZ_EXPECT(stat.endsWith(u'%'));
    return 0;
}
