// The alerts answer, read as the dashboard's alerts card reads it.
#include "brain/alerts_reader.h"
#include "brain/brain_api.h"
#include "fuzz_support.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <limits>

using namespace kavrel;

namespace {

// The ids the answer's events carry as they are sent: a number past what an id holds is none.
QSet<qint64> sentIds(const QByteArray& body) {
    QSet<qint64> ids;
    const auto object = parseJsonObject(body);
    for (const nlohmann::json& event : object->at("events")) {
        const auto id = event.find("id"); // end() when the event is no object
        if (id == event.end() || !id->is_number_integer())
            continue;
        if (!id->is_number_unsigned() ||
            id->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            ids.insert(id->get<qint64>());
    }
    return ids;
}

} // namespace

// Whatever the answer's size, the card it makes is bounded: texts cut, the newest events
// only, newest first, each with an id it was sent with, and the ids the card asks with come
// from those events.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const auto answer = readAlerts(body);
    if (!answer)
        return 0;
    const QSet<qint64> ids = sentIds(body);
    KAVREL_FUZZ_EXPECT(answer->events.size() <= maxEvents);
    const auto bounded = [](const QString& text) { return text.size() <= maxTextLength; };
    for (const ActiveAlert& alert : answer->active)
        KAVREL_FUZZ_EXPECT(bounded(alert.rule) && bounded(alert.since) && bounded(alert.message));
    for (qsizetype i = 0; i < answer->events.size(); ++i) {
        const AlertEvent& event = answer->events.at(i);
        KAVREL_FUZZ_EXPECT(bounded(event.rule) && bounded(event.time) && bounded(event.message));
        KAVREL_FUZZ_EXPECT(i == 0 || answer->events.at(i - 1).id >= event.id);
        KAVREL_FUZZ_EXPECT(ids.contains(event.id));
    }
    const qint64 newest = answer->newestId();
    KAVREL_FUZZ_EXPECT(answer->after(newest).isEmpty());
    KAVREL_FUZZ_EXPECT(answer->events.isEmpty() ? newest == 0 : newest == answer->events[0].id);
    return 0;
}
