#pragma once

#include "updates/release_staging.h"
#include "updates/updater_script.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kavrel {

struct BuiltInSettings;

// Everything an update takes from the world around it. forThisProcess() gives the real
// values; tests give their own directories, key and process starter.
struct UpdateEnvironment {
    // Which interpreter runs the hand-over, and where the update works: Windows' command
    // interpreter with the batch script, the files under their fixed names in the user's own
    // temporary directory; or a POSIX shell with its twin written beside the batch script,
    // everything in a private directory made afresh for each update (the temporary directory
    // there is shared with every other user).
    enum class Shell { Cmd, Posix };
    // Starts a process without waiting for it; empty when it started, otherwise why not.
    using Starter = std::function<QString(const QString& program, const QStringList& arguments)>;

    // Cmd: the temporary directory as the platform writes it, without a trailing separator.
    // Posix: where each update's private directory is made.
    QString tempDir;
    QString executablePath;    // full path of the running executable, native separators
    qint64 applicationPid = 0; // the POSIX twin waits for this process to end
    Shell shell = Shell::Posix;
    QString releasePublicKeyHex; // Ed25519, 64 hex digits
    QString extraCaFile;         // PEM trusted for downloads besides the system store
    Starter startDetached;

    // How far a download may go: the ZIP's size (declared or received) and how long it may
    // go without a byte; the signature file's whole answer.
    qint64 maxReleaseBytes = 1024LL * 1024 * 1024;
    std::chrono::milliseconds stallTimeout{30000};
    std::chrono::milliseconds signatureDeadline{10000};

    static UpdateEnvironment forThisProcess(const BuiltInSettings& settings);
};

// Downloads a release, checks its signature, unpacks it into the staging directory and
// hands over to the updater script: one update per service. Reports through the callbacks
// and the "kavrel.update" log category only. Destroying the service ends a download in
// flight (its operation then gives absent or false), so no operation is left waiting.
class UpdateService : public QObject {
public:
    using Progress = std::function<void(double fraction)>;
    using Status = std::function<void(const QString& text)>;

    explicit UpdateService(UpdateEnvironment environment, QObject* parent = nullptr);

    // True once the updater has been started; false, with its log lines, on any failure.
    // On POSIX a failed update removes its private directory.
    QCoro::Task<bool> downloadAndInstall(QString address, OfferedRelease offered,
                                         Progress onProgress = {}, Status onStatus = {});
    // The path of the downloaded file, or absent.
    QCoro::Task<std::optional<QString>> downloadUpdate(QString address, Progress onProgress = {});
    // Writes the updater script(s) and starts the hand-over; true when it started.
    // The hand-over keeps its fixed name.
    // NOLINTNEXTLINE(readability-identifier-naming)
    bool _launchUpdater(const QString& stagingPath);

    // Where this update's files are. On POSIX the private directory is made at the first
    // need; until then (and when it could not be made) these are empty.
    QString workDir() const { return m_workDir; }
    QString zipPath() const;
    QString stagingPath() const;
    QString batchScriptPath() const;
    QString shellScriptPath() const;

private:
    // Empty when workDir() is ready, otherwise why not.
    QString prepareWorkDir();
    QString pathIn(const QString& name) const;

    const UpdateEnvironment m_env;
    QString m_workDir;
};

} // namespace kavrel
