// The release feed's answer: a release or a reason, never both, never neither.
#include "fuzz_support.h"
#include "updates/release_check.h"

using namespace kavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ReleaseAnswer answer = readReleaseFeed(fuzz::bytesOf(data, size));
    KAVREL_FUZZ_EXPECT(answer.release.has_value() == answer.error.isEmpty());
    return 0;
}
