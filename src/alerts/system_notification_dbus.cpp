#include "alerts/system_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {
void warnOnce(const QString& why) {
    static bool warned = false;
    if (!std::exchange(warned, true))
        qWarning("System notifications are not shown: %s", qPrintable(why));
}
} // namespace

bool showSystemNotification(const QString& title, const QString& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        warnOnce(u"no session bus"_s);
        return false;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // A server may read the body as markup: the text goes escaped, to be shown as it stands.
    const QVariantMap hints{{u"urgency"_s, QVariant::fromValue(uchar(1))}};
    notify << QCoreApplication::applicationName() << uint(0) << QString() << title
           << text.toHtmlEscaped() << QStringList() << hints << int(-1);
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(notify), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             warnOnce(call->error().message());
                         call->deleteLater();
                     });
    return true;
}

} // namespace kavrel
