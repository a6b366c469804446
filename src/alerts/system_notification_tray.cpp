#include "alerts/system_notification.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include <utility>

namespace kavrel {

bool showSystemNotification(const QString& title, const QString& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        static bool warned = false;
        if (!std::exchange(warned, true))
            qWarning("System notifications are not shown: no system tray");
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
