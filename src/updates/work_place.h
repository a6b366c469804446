#pragma once

#include <QString>

#include <optional>

namespace kavrel {

// A new directory below `base` that only this user can enter (mode 0700, a random name),
// for one update's download, staging directory and updater script. Nothing someone else
// made is accepted: `base` must be a real directory (not a link) owned by this user or by
// the system, and writable by others only when sticky (as /tmp is), so no one else can
// move the new directory away; the new directory is opened without following links and
// must be this user's. Absent, with why in `error`, otherwise. POSIX only.
std::optional<QString> makePrivateDirectory(const QString& base, QString* error);

} // namespace kavrel
