#pragma once

#include <QString>

namespace kavrel {

// Shows a notification of the desktop's own, beside whatever window has the focus and
// without taking it: through the freedesktop notification service on the session bus
// (Linux), as the tray icon's message (Windows). `text` is shown as plain text. Returns at
// once; where there is no such service the notification is left out, with one warning.
void showSystemNotification(const QString& title, const QString& text);

} // namespace kavrel
