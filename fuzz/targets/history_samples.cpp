// The history answer, read as the charts read it.
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"

#include <cmath>

using namespace kavrel;

// Read while parsing, it must never take what the JSON parser refuses, and it gives one
// point per element of the array it took.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const auto points = readMetricsHistory(body);
    if (!points)
        return 0;
    const auto samples = parseJsonArray(body);
    KAVREL_FUZZ_EXPECT(samples && points->size() == qsizetype(samples->size()));
    // A network total it keeps is a figure: finite, not below zero.
    for (const MetricsHistoryPoint& point : *points)
        for (const auto& total : {point.network.receivedPerSecond, point.network.sentPerSecond})
            KAVREL_FUZZ_EXPECT(!total || (std::isfinite(*total) && *total >= 0));
    return 0;
}
