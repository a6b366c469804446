#include "containers/container_lists.h"

#include "brain/brain_api.h"
#include "monitor/machine_view.h"

#include <utility>

namespace kavrel {

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// An empty array gives an empty list, while a bad body, a missing member or a single element that
// is not an object gives nullopt. listBody relies on that difference to tell Empty from
// Unavailable.
std::optional<QList<json>> readObjectList(const QByteArray& body, const char* member) {
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    const auto found = object->find(member);
    if (found == object->end() || !found->is_array())
        return std::nullopt;
    QList<json> list;
    list.reserve(qsizetype(found->size()));
    for (const json& element : *found) {
        if (!element.is_object())
            return std::nullopt;
        list.append(element);
    }
    return list;
}

// Nothing is converted: a number or null reads as absent. An empty string counts as present, so
// callers that need content must test for it themselves.
std::optional<QString> text(const json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Absent and null count as false; any other kind makes the element unreadable.
std::optional<bool> flag(const json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end() || found->is_null())
        return false;
    if (!found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

struct Description {
    const char16_t* key;
    const char16_t* text;
};

// Compared with the whole name, case included, and consulted before the image table.
const Description containersByName[] = {
    {u"netdata", u"Zaawansowany monitoring - wykresy CPU/RAM/Network w czasie rzeczywistym"},
    {u"n8n", u"Automatyzacja workflow - łączenie aplikacji i usług"},
    {u"cranky_tolvane", u"Testowy kontener (hello-world) - można usunąć"},
};

// Tested in this order; the first substring found wins.
const Description containersByImage[] = {
    {u"netdata", u"Monitoring systemu w czasie rzeczywistym"},
    {u"n8n", u"Platforma automatyzacji workflow"},
    {u"postgres", u"Baza danych PostgreSQL"},
    {u"redis", u"Cache i kolejka zadań"},
    {u"nginx", u"Serwer web i reverse proxy"},
    {u"hello-world", u"Testowy kontener Docker"},
};

const Description servicesByName[] = {
    {u"kavrel-brain-api", u"Główny serwer API - dostarcza metryki, kontroluje serwisy i Docker"},
    {u"postgresql", u"Baza danych - przechowuje historię metryk i konfigurację"},
    {u"nginx", u"Serwer web - proxy dla API i obsługa HTTPS"},
    {u"docker", u"Silnik kontenerów - uruchamia netdata, n8n i inne kontenery"},
    {u"netdata", u"Zaawansowany monitoring systemowy w czasie rzeczywistym"},
    {u"brain-api", u"Główny serwer API - dostarcza metryki, kontroluje serwisy i Docker"},
};

// Returns the text of the first entry whose key satisfies `matches`, so the caller chooses between
// equality and substring search, and table order matters only where several keys can match.
template <std::size_t N, typename Match>
std::optional<QString> lookUp(const Description (&table)[N], Match matches) {
    for (const Description& entry : table)
        if (matches(QStringView(entry.key)))
            return QString::fromUtf16(entry.text);
    return std::nullopt;
}

} // namespace

std::optional<QList<ContainerInfo>> readContainers(const QByteArray& body) {
    return readObjectList(body, "containers");
}

std::optional<QList<ServiceInfo>> readServices(const QByteArray& body) {
    return readObjectList(body, "services");
}

std::optional<QStringList> readLogLines(const QByteArray& body) {
    const auto object = parseJsonObject(body);
    if (!object)
        return std::nullopt;
    const auto found = object->find("logs");
    if (found == object->end() || !found->is_array())
        return std::nullopt;
    QStringList lines;
    for (const json& line : *found) {
        // One line that is not a text refuses the whole log, so no gap goes unnoticed.
        if (!line.is_string())
            return std::nullopt;
        lines.append(QString::fromStdString(line.get<std::string>()));
    }
    return lines;
}

// A list already held wins over `loading`: with three elements and loading true the answer is
// still Rows, so a refresh does not blank the card.
ListBody::Value listBody(bool loading, const std::optional<QList<json>>& list) {
    if (!list)
        return loading ? ListBody::Loading : ListBody::Unavailable;
    return list->isEmpty() ? ListBody::Empty : ListBody::Rows;
}

std::optional<QString> commandSegment(RowAction::Value action) {
    switch (action) {
    case RowAction::Start:
        return u"start"_s;
    case RowAction::Stop:
        return u"stop"_s;
    case RowAction::Restart:
        return u"restart"_s;
    case RowAction::Logs:
        break;
    }
    return std::nullopt;
}

std::optional<ContainerRow> containerRow(const ContainerInfo& container) {
    const auto id = text(container, "id");
    const auto name = text(container, "name");
    const auto image = text(container, "image");
    const auto state = text(container, "state");
    const auto status = text(container, "status");
    if (!id || id->isEmpty() || !name || !image || !state || !status)
        return std::nullopt;
    return ContainerRow{*id,
                        *name,
                        *image,
                        *status,
                        containerDescription(*name, *image),
                        state->toLower() == u"running",
                        false,
                        containerUsageText(brain_api::readContainerUsage(container))};
}

std::optional<ServiceRow> serviceRow(const ServiceInfo& service) {
    const auto name = text(service, "name");
    const auto active = flag(service, "active");
    const auto enabled = flag(service, "enabled");
    // !active and !enabled test whether the flag was readable, not its value: a stopped service
    // still gets a row.
    if (!name || name->isEmpty() || !active || !enabled)
        return std::nullopt;
    // Active but not enabled gives "Running"; inactive but enabled gives "Stopped (enabled)".
    const QString status =
        (*active ? u"Running"_s : u"Stopped"_s) + (*enabled ? u" (enabled)"_s : QString());
    return ServiceRow{*name, serviceDescription(*name), status, *active, *enabled, false};
}

// An exact name beats the image. A container "db" with image "postgres:16" misses the name table
// and gets "Baza danych PostgreSQL" through the substring "postgres".
QString containerDescription(const QString& name, const QString& image) {
    if (auto byName = lookUp(containersByName, [&](QStringView key) { return key == name; }))
        return *byName;
    if (auto byImage =
            lookUp(containersByImage, [&](QStringView key) { return image.contains(key); }))
        return *byImage;
    return u"Kontener Docker"_s;
}

// Only the exact name counts: "nginx" is found, "nginx.service" gets the general text.
QString serviceDescription(const QString& name) {
    return lookUp(servicesByName, [&](QStringView key) { return key == name; })
        .value_or(u"Serwis systemowy"_s);
}

QString actionMarker(const QString& key, const QString& action) {
    return key + u'-' + action;
}

bool isBusy(const std::optional<QString>& marker, const QString& key) {
    // The action words hold no "-", so the key is all before the last one: a prefix test
    // would also spin "web" while "web-api" restarts.
    if (!marker)
        return false;
    // For "web-api-restart" the last dash is at index 7, leaving "web-api": equal to that key, not
    // to "web". A marker without a dash gives -1 and matches no row.
    const qsizetype dash = marker->lastIndexOf(u'-');
    return dash >= 0 && QStringView(*marker).left(dash) == key;
}

// Only the journalctl line depends on the service; the empty strings are blank separator lines.
QStringList serviceLogLines(const QString& serviceName) {
    return {
        u"[INFO] Connected to service logs"_s,
        u"[INFO] Showing last 100 lines..."_s,
        QString(),
        u"Use \"journalctl -u "_s + serviceName + u" -f\" for full logs"_s,
        QString(),
        u"Note: Real-time WebSocket streaming requires"_s,
        u"additional implementation in Brain API"_s,
    };
}

} // namespace kavrel
