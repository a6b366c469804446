// A container's logs answer.
#include "containers/container_lists.h"
#include "fuzz_support.h"

using namespace kavrel;

// Joins whatever lines readLogLines accepts, so that their texts are walked too; a refusal ends
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = readLogLines(fuzz::bytesOf(data, size));
    if (lines)
        lines->join(u'\n');
    return 0;
}
