// The high-load events answer and the boxes drawn from it.
#include "brain/brain_api.h"
#include "brain/metrics_reader.h"
#include "fuzz_support.h"
#include "monitor/metrics_view.h"

using namespace kavrel;

// Takes the bytes through parsing, reading and box building; anything but a JSON array ends the
// run first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto events = parseJsonArray(fuzz::bytesOf(data, size));
    if (!events)
        return 0;
    const QList<CpuEventBox> boxes = cpuEventBoxes(readCpuEvents(*events));
    // Two events may give at most two boxes, and a hundred at most five.
    KAVREL_FUZZ_EXPECT(boxes.size() <= 5 && boxes.size() <= qsizetype(events->size()));
    for (const CpuEventBox& box : boxes)
        KAVREL_FUZZ_EXPECT(box.process.startsWith(u"Process: "));
    return 0;
}
