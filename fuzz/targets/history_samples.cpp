// The history answer, read as the charts read it.
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto samples = parseJsonArray(fuzz::bytesOf(data, size));
    if (!samples)
        return 0;
    const auto points = readMetricsHistory(*samples);
    KAVREL_FUZZ_EXPECT(!points || points->size() == qsizetype(samples->size()));
    return 0;
}
