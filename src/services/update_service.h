#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kavrel {

struct BuiltInSettings;

// Everything an update takes from the world around it. forThisProcess() gives the real
// values; tests give their own directories, key and process starter.
struct UpdateEnvironment {
    // Which interpreter runs the hand-over: Windows' command interpreter with the batch
    // script, or a POSIX shell with its twin written beside the batch script.
    enum class Shell { Cmd, Posix };
    // Starts a process without waiting for it; empty when it started, otherwise why not.
    using Starter = std::function<QString(const QString& program, const QStringList& arguments)>;

    QString tempDir;           // as the platform writes it, without a trailing separator
    QString executablePath;    // full path of the running executable, native separators
    qint64 applicationPid = 0; // the POSIX twin waits for this process to end
    Shell shell = Shell::Posix;
    QString releasePublicKeyHex; // Ed25519, 64 hex digits
    QString extraCaFile;         // PEM trusted for downloads besides the system store
    Starter startDetached;

    static UpdateEnvironment forThisProcess(const BuiltInSettings& settings);
};

// Downloads a release, checks its signature, unpacks it into the staging directory and
// hands over to the updater script. Reports through the callbacks and the "kavrel.update"
// log category only. Destroying the service ends a download in flight (its operation
// then gives absent or false), so no operation is left waiting.
class UpdateService : public QObject {
public:
    using Progress = std::function<void(double fraction)>;
    using Status = std::function<void(const QString& text)>;

    explicit UpdateService(UpdateEnvironment environment, QObject* parent = nullptr);

    // True once the updater has been started; false, with its log lines, on any failure.
    QCoro::Task<bool> downloadAndInstall(QString address, Progress onProgress = {},
                                         Status onStatus = {});
    // The path of the downloaded file, or absent.
    QCoro::Task<std::optional<QString>> downloadUpdate(QString address, Progress onProgress = {});
    // Writes the updater script(s) and starts the hand-over; true when it started.
    bool _launchUpdater(const QString& stagingPath);

    QString zipPath() const;
    QString stagingPath() const;
    QString batchScriptPath() const;
    QString shellScriptPath() const;

private:
    const UpdateEnvironment m_env;
};

// The 50-line Windows updater script, or absent when a value holds a character the
// command interpreter would not take literally inside it.
std::optional<QByteArray> updaterBatchScript(const QString& executablePath,
                                             const QString& stagingPath);

// Its POSIX twin: waits (at most about 30 s) for `pid` to end, copies the staging
// directory over the application directory, starts the executable, removes the staging
// directory, `batchScriptPath` and itself.
QByteArray updaterShellScript(const QString& executablePath, const QString& stagingPath, qint64 pid,
                              const QString& batchScriptPath);

// An archive entry's place below the staging directory ("/"-separated, no "." or ".."
// left), or absent when the name is empty, absolute or leaves the staging directory.
std::optional<QString> stagedEntryPath(QString entryName);

// Empty when `signature` is the release key's Ed25519 signature of `zip`, otherwise why not.
QString verifyReleaseSignature(const QByteArray& zip, const QByteArray& signature,
                               const QString& publicKeyHex);

// Writes the archive's entries below `stagingDir` in central-directory order. Empty on
// success, otherwise why it stopped; what was written before stays.
QString unpackRelease(const QByteArray& zip, const QString& stagingDir);

} // namespace kavrel
