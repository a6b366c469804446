// The product version note of an executable image.
#include "fuzz_support.h"
#include "platform/exe_version.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto version = productVersionFromElf(fuzz::bytesOf(data, size));
    KAVREL_FUZZ_EXPECT(!version || !version->isEmpty());
    return 0;
}
