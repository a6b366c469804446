#pragma once

#include <QString>

namespace kavrel {

// Shows a notification of the desktop's own, beside whatever window has the focus and
// without taking it: through the freedesktop notification service on the session bus
// (Linux), as the tray icon's message (Windows). `text` is shown as plain text. Returns at
// once: false where the desktop plainly has no place for it (no system tray or its messages
// turned off, no session bus), with one warning, so that the caller shows it in its own
// window instead; a service that fails later is only warned of, once.
bool showSystemNotification(const QString& title, const QString& text);

} // namespace kavrel
