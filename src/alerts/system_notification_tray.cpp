#include "alerts/system_notification.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include <utility>

namespace kavrel {

bool showSystemNotification(const QString& title, const QString& text) {
    // Windows' tray is always there for Qt, but with the user's balloon tips turned off
    // (Explorer's EnableBalloonTips 0) Qt drops every message without a word.
    const char* missing = !QSystemTrayIcon::isSystemTrayAvailable() ? "no system tray"
                          : !QSystemTrayIcon::supportsMessages()    ? "the tray's messages are off"
                                                                    : nullptr;
    if (missing) {
        static bool warned = false;
        if (!std::exchange(warned, true))
            qWarning("System notifications are not shown: %s", missing);
        return false;
    }
    // One icon for the process, shown from its first message on: the message is the icon's.
    static QSystemTrayIcon* tray = [] {
        const QIcon window = QApplication::windowIcon();
        auto* icon = new QSystemTrayIcon(
            window.isNull() ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)
                            : window,
            QCoreApplication::instance());
        icon->setToolTip(QApplication::applicationDisplayName());
        icon->show();
        return icon;
    }();
    tray->showMessage(title, text, QSystemTrayIcon::Warning, 10000);
    return true;
}

} // namespace kavrel
