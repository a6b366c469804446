/*
 * Launches a program through a detached QProcess, with the arguments passed in the platform's own
 * way.
 */
#include "platform/detached_start.h"

#include <QProcess>

namespace kavrel {

QString startDetached(const QString& program, const QStringList& arguments) {
    // Destroying a QProcess kills a child it still runs, but not one started detached.
    QProcess process;
    process.setProgram(program);
#ifdef Q_OS_WIN
    process.setNativeArguments(arguments.join(u' '));
#else
    process.setArguments(arguments);
#endif
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return {};
    return process.errorString();
}

} // namespace kavrel
