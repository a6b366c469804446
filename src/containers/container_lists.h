#pragma once

#include "brain/records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kavrel {

// Readers of "/docker/containers" and "/services/list": the object's member of that
// name, when it is an array of objects, copied element by element unchanged.
std::optional<QList<ContainerInfo>> readContainers(const QByteArray& body);
std::optional<QList<ServiceInfo>> readServices(const QByteArray& body);
// The `logs` member of a container's logs body, when it is an array of texts.
std::optional<QStringList> readLogLines(const QByteArray& body);

// What a list card's body shows: the first rule that applies.
enum class ListBody { Loading, Unavailable, Rows, Empty };
ListBody listBody(bool loading, const std::optional<QList<nlohmann::json>>& list);

// A row is drawn only from an element whose members it needs have their kinds:
// the texts id, name, image, state and status for a container; the text name and,
// where present and not null, the booleans active and enabled for a service.
// Elements that break this are left out rather than addressed with a made-up id.
struct ContainerRow {
    QString id, name, image, status, description;
    bool running = false;
};
std::optional<ContainerRow> containerRow(const ContainerInfo& container);

struct ServiceRow {
    QString name, description;
    QString status; // "Running" or "Stopped", then " (enabled)" when enabled
    bool active = false;
    bool enabled = false;
};
std::optional<ServiceRow> serviceRow(const ServiceInfo& service);

QString containerDescription(const QString& name, const QString& image);
QString serviceDescription(const QString& name);

// The marker of a running action is the row's key, "-" and the action word; a row is
// busy while the marker begins with its key.
QString actionMarker(const QString& key, const QString& action);
bool isBusy(const std::optional<QString>& marker, const QString& key);

// What the service log dialog shows: fixed lines that point to the service's journal.
QStringList serviceLogLines(const QString& serviceName);

} // namespace kavrel
