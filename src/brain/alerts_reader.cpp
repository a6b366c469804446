#include "brain/alerts_reader.h"

#include "brain/brain_api.h"

#include <algorithm>
#include <limits>

namespace kavrel {

using nlohmann::json;

namespace {

std::optional<QString> text(const json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>()).left(maxTextLength);
}

std::optional<AlertEvent> eventOf(const json& element) {
    if (!element.is_object())
        return std::nullopt;
    const auto id = element.find("id");
    const auto state = text(element, "state");
    const auto rule = text(element, "rule");
    const auto time = text(element, "time");
    const auto message = text(element, "message");
    // An id past 2^63 would wrap around to a negative one.
    const bool wholeId = id != element.end() && id->is_number_integer() &&
                         !(id->is_number_unsigned() &&
                           id->get<quint64>() > quint64(std::numeric_limits<qint64>::max()));
    if (!wholeId || !rule || !time || !message || (state != u"firing" && state != u"resolved"))
        return std::nullopt;
    return AlertEvent{id->get<qint64>(), state == u"firing", *rule, *time, *message};
}

std::optional<ActiveAlert> activeOf(const json& element) {
    if (!element.is_object())
        return std::nullopt;
    const auto rule = text(element, "rule");
    const auto since = text(element, "since");
    const auto message = text(element, "message");
    if (!rule || !since || !message)
        return std::nullopt;
    return ActiveAlert{*rule, *since, *message};
}

} // namespace

std::optional<AlertsAnswer> readAlerts(const QByteArray& body) {
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    const auto active = object->find("active");
    const auto events = object->find("events");
    if (active == object->end() || !active->is_array() || events == object->end() ||
        !events->is_array())
        return std::nullopt;
    AlertsAnswer answer;
    for (const json& element : *active)
        if (auto alert = activeOf(element))
            answer.active.append(*alert);
    for (const json& element : *events)
        if (auto event = eventOf(element))
            answer.events.append(*event);
    // Newest first whatever order they came in, so that the cut keeps the newest.
    std::stable_sort(answer.events.begin(), answer.events.end(),
                     [](const AlertEvent& a, const AlertEvent& b) { return a.id > b.id; });
    if (answer.events.size() > maxEvents)
        answer.events.resize(maxEvents);
    return answer;
}

QList<AlertEvent> AlertsAnswer::after(qint64 id) const {
    QList<AlertEvent> newer;
    for (const AlertEvent& event : events)
        if (event.id > id)
            newer.append(event);
    return newer;
}

qint64 AlertsAnswer::newestId() const {
    return events.isEmpty() ? 0 : events.constFirst().id;
}

} // namespace kavrel
