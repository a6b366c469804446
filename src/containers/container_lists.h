#pragma once

#include "brain/records.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

#include <optional>

namespace kavrel {

// Readers of "/docker/containers" and "/services/list": the object's member of that
// name, when it is an array of objects, copied element by element unchanged.
std::optional<QList<ContainerInfo>> readContainers(const QByteArray& body);
std::optional<QList<ServiceInfo>> readServices(const QByteArray& body);
// The `logs` member of a container's logs body, when it is an array of texts.
std::optional<QStringList> readLogLines(const QByteArray& body);

// What a list card's body shows: the first rule that applies.
namespace ListBody {
Q_NAMESPACE
QML_ELEMENT
enum Value { Loading, Unavailable, Rows, Empty };
Q_ENUM_NS(Value)
} // namespace ListBody
ListBody::Value listBody(bool loading, const std::optional<QList<nlohmann::json>>& list);

// What a row's button asks for. Start, Stop and Restart are commands to the Brain API;
// Logs opens the row's log dialog.
namespace RowAction {
Q_NAMESPACE
QML_ELEMENT
// A view may pass any number: with a fixed underlying type each one is a value the
// dashboard can refuse, not undefined behaviour.
enum Value : int { Start, Stop, Restart, Logs };
Q_ENUM_NS(Value)
} // namespace RowAction
// The command's path segment, also its word in the texts around it; none for Logs and
// for any value that is not an action: such a request is not sent.
std::optional<QString> commandSegment(RowAction::Value action);

// A row is drawn only from an element whose members it needs have their kinds:
// the texts id, name, image, state and status for a container; the text name and,
// where present and not null, the booleans active and enabled for a service.
// Elements that break this are left out rather than addressed with a made-up id.
struct ContainerRow {
    Q_GADGET
    QML_VALUE_TYPE(containerRow)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString image MEMBER image CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(bool running MEMBER running CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy CONSTANT)
    Q_PROPERTY(QString usage MEMBER usage CONSTANT)
public:
    QString id, name, image, status, description;
    bool running = false;
    bool busy = false; // its action is running
    QString usage;     // containerUsageText(); empty when the Brain reports none
    bool operator==(const ContainerRow&) const = default;
};
std::optional<ContainerRow> containerRow(const ContainerInfo& container);

struct ServiceRow {
    Q_GADGET
    QML_VALUE_TYPE(serviceRow)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(bool active MEMBER active CONSTANT)
    Q_PROPERTY(bool busy MEMBER busy CONSTANT)
public:
    QString name, description;
    QString status; // "Running" or "Stopped", then " (enabled)" when enabled
    bool active = false;
    bool enabled = false;
    bool busy = false; // its action is running
    bool operator==(const ServiceRow&) const = default;
};
std::optional<ServiceRow> serviceRow(const ServiceInfo& service);

QString containerDescription(const QString& name, const QString& image);
QString serviceDescription(const QString& name);

// The marker of a running action is the row's key, "-" and the command's segment; a row
// is busy while the marker names exactly its key.
QString actionMarker(const QString& key, const QString& action);
bool isBusy(const std::optional<QString>& marker, const QString& key);

// What the service log dialog shows: fixed lines that point to the service's journal.
QStringList serviceLogLines(const QString& serviceName);

} // namespace kavrel
