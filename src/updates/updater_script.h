#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// The texts of the updater scripts that install a staged release once the application
// has exited. Each is a template compiled into the application, filled with the values.
namespace kavrel {

// The 50-line Windows updater script, or absent when a value holds a character the
// command interpreter would not take literally inside it.
std::optional<QByteArray> updaterBatchScript(const QString& executablePath,
                                             const QString& stagingPath);

// Its POSIX twin: waits (at most about 30 s) for `pid` to end, copies the staging
// directory over the application directory, starts the executable and removes the
// update's private directory `workDir`, itself included.
QByteArray updaterShellScript(const QString& executablePath, const QString& stagingPath, qint64 pid,
                              const QString& workDir);

// The application directory and the executable's file name, whichever separator is used.
std::pair<QString, QString> splitExecutablePath(const QString& path);

} // namespace kavrel
