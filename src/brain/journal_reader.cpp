#include "brain/journal_reader.h"

#include "brain/brain_api.h"
#include "brain_api/members.h"

namespace kavrel {

using nlohmann::json;

namespace {
std::optional<QString> textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

std::optional<QStringList> readFeatures(const QByteArray& healthBody) {
    const auto health = parseJsonObject(healthBody);
    if (!health)
        return std::nullopt;
    QStringList features;
    const auto list = health->find(brain_api::member::health::features);
    if (list == health->end() || !list->is_array())
        return features;
    for (const json& feature : *list)
        if (feature.is_string())
            features.append(QString::fromStdString(feature.get<std::string>()));
    return features;
}

bool readAsksForToken(const QByteArray& healthBody) {
    const auto health = parseJsonObject(healthBody);
    return health && textOf(*health, brain_api::member::health::auth) == u"bearer";
}

std::optional<JournalPage> readJournalPage(const QByteArray& body) {
    const auto page = parseJsonObject(body);
    if (!page)
        return std::nullopt;
    const auto logs = page->find("logs");
    const auto cursor = textOf(*page, "cursor");
    // Lines with an empty cursor are refused: the next request would start from the beginning and
    // bring them again.
    if (logs == page->end() || !logs->is_array() || !cursor ||
        (cursor->isEmpty() && !logs->empty()))
        return std::nullopt;
    JournalPage read{{}, *cursor};
    read.entries.reserve(qsizetype(logs->size()));
    for (const json& entry : *logs) {
        if (!entry.is_object())
            return std::nullopt;
        const auto time = textOf(entry, "time");
        const auto message = textOf(entry, "message");
        const auto priority = entry.find("priority");
        if (!time || !message || priority == entry.end() || !priority->is_number_integer())
            return std::nullopt;
        // An unsigned number above the qint64 range, such as 18446744073709551615, turns into -1
        // here and fails the range check; 3.0 was already refused as no integer.
        const auto level = priority->get<qint64>();
        if (level < 0 || level > 7)
            return std::nullopt;
        read.entries.append({*time, int(level), *message});
    }
    return read;
}

} // namespace kavrel
