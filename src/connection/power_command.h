#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// What the power buttons ask the Brain PC to do; each is confirmed first.
namespace PowerCommand {
Q_NAMESPACE
QML_ELEMENT
enum Value { Reboot, Shutdown };
Q_ENUM_NS(Value)
} // namespace PowerCommand

} // namespace kavrel
