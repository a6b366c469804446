// The alerts answer, read as the dashboard's alerts card reads it.
#include "brain/alerts_reader.h"
#include "fuzz_support.h"

using namespace kavrel;

// Whatever the answer's size, the card it makes is bounded: texts cut, the newest events
// only, newest first, and the ids the card asks with come from those events.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = readAlerts(fuzz::bytesOf(data, size));
    if (!answer)
        return 0;
    KAVREL_FUZZ_EXPECT(answer->events.size() <= maxEvents);
    const auto bounded = [](const QString& text) { return text.size() <= maxTextLength; };
    for (const ActiveAlert& alert : answer->active)
        KAVREL_FUZZ_EXPECT(bounded(alert.rule) && bounded(alert.since) && bounded(alert.message));
    for (qsizetype i = 0; i < answer->events.size(); ++i) {
        const AlertEvent& event = answer->events.at(i);
        KAVREL_FUZZ_EXPECT(bounded(event.rule) && bounded(event.time) && bounded(event.message));
        KAVREL_FUZZ_EXPECT(i == 0 || answer->events.at(i - 1).id >= event.id);
    }
    const qint64 newest = answer->newestId();
    KAVREL_FUZZ_EXPECT(answer->after(newest).isEmpty());
    KAVREL_FUZZ_EXPECT(answer->events.isEmpty() ? newest == 0 : newest == answer->events[0].id);
    return 0;
}
