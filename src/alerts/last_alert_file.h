#pragma once

#include <QString>

#include <optional>

namespace kavrel {

// Where the dashboard keeps the id of the newest alert event it has shown, so that the next
// start sums up only what came after it: "last-alert" beside the user's token file (their
// own configuration place, never the build); empty where there is none.
QString defaultLastAlertFile();

// The id kept at `path`; nullopt when there is none: no path, no file, or not an id.
std::optional<qint64> readLastAlert(const QString& path);

// Puts `id` at `path` whole or not at all (a new file renamed over the old one), readable and
// writable by the user alone, in a folder made for the user alone where there was none;
// false, with a warning, when that failed.
bool writeLastAlert(const QString& path, qint64 id);

} // namespace kavrel
