// The history answer, read as the charts read it.
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"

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
    return 0;
}
