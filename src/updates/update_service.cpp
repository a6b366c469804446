#include "updates/update_service.h"

#include "core/http.h"
#include "core/settings.h"
#include "platform/detached_start.h"
#include "updates/updater_script.h"
#include "updates/work_place.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <charconv>
#include <memory>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "kavrel.update")

void logLine(const QString& line) {
    qCDebug(lcUpdate).noquote() << u"[UpdateService] "_s + line;
}

// The shortest text that reads back to the same number of megabytes, never rounded.
QString megabytes(qint64 bytes) {
    char text[64];
    const double value = double(bytes) / 1024 / 1024;
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    const QString written = QString::fromLatin1(text, end - text);
    return written.contains(u'.') ? written : written + u".0"_s;
}

// Removes a link planted at `path`: QSaveFile writes through a link, so one left there
// would send the file elsewhere. Empty when nothing is in the way any more.
QString removeLink(const QString& path) {
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return u"Cannot remove the link at %1"_s.arg(path);
    return {};
}

// Created or replaced as a whole: a reader never sees half a file.
QString writeFile(const QString& path, const QByteArray& bytes) {
    if (QString error = removeLink(path); !error.isEmpty())
        return error;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return {};
    return u"Cannot write %1: %2"_s.arg(path, file.errorString());
}

} // namespace

UpdateEnvironment UpdateEnvironment::forThisProcess(const BuiltInSettings& settings) {
    UpdateEnvironment env;
    env.executablePath = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    env.applicationPid = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
    env.shell = Shell::Cmd;
    env.tempDir = QDir::toNativeSeparators(QDir::tempPath());
#else
    // The user's cache directory rather than the runtime directory: a release can be
    // hundreds of megabytes, and the runtime directory is usually kept in memory.
    env.shell = Shell::Posix;
    env.tempDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
#endif
    env.releasePublicKeyHex = settings.releasePublicKeyHex;
    env.extraCaFile = settings.extraCaFile;
    env.startDetached = &kavrel::startDetached;
    return env;
}

UpdateService::UpdateService(UpdateEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {
    if (m_env.shell == UpdateEnvironment::Shell::Cmd)
        m_workDir = m_env.tempDir;
}

QString UpdateService::prepareWorkDir() {
    if (!m_workDir.isEmpty())
        return {};
    // The cache directory may not exist yet on a fresh account; it is the user's own.
    if (!QDir().mkpath(m_env.tempDir))
        return u"Cannot create %1"_s.arg(m_env.tempDir);
    QString error;
    m_workDir = makePrivateDirectory(m_env.tempDir, &error).value_or(QString());
    return error;
}

QString UpdateService::pathIn(const QString& name) const {
    return m_workDir.isEmpty() ? QString() : m_workDir + u'/' + name;
}
QString UpdateService::zipPath() const {
    return pathIn(u"kavrel-admin-update.zip"_s);
}
QString UpdateService::stagingPath() const {
    return pathIn(u"kavrel_update_staging"_s);
}
QString UpdateService::batchScriptPath() const {
    return pathIn(u"kavrel_updater.bat"_s);
}
QString UpdateService::shellScriptPath() const {
    return pathIn(u"kavrel_updater.sh"_s);
}

QCoro::Task<std::optional<QString>> UpdateService::downloadUpdate(QString address,
                                                                  Progress onProgress) {
    logLine(u"Downloading from: "_s + address);
    if (QString error = prepareWorkDir(); !error.isEmpty()) {
        logLine(u"Download error: "_s + error);
        co_return std::nullopt;
    }
    const QString target = zipPath();
    if (QString error = removeLink(target); !error.isEmpty()) {
        logLine(u"Download error: "_s + error);
        co_return std::nullopt;
    }
    // Written piece by piece and put in place only once whole: a failed download leaves
    // the file of an earlier one as it was.
    auto file = std::make_shared<QSaveFile>(target);
    const auto writeError = [file] {
        return u"Cannot write %1: %2"_s.arg(file->fileName(), file->errorString());
    };
    if (!file->open(QIODevice::WriteOnly)) {
        logLine(u"Download error: "_s + writeError());
        co_return std::nullopt;
    }
    HttpRequest request = outsideRequest(QUrl(address), m_env.extraCaFile);
    request.maxBodyBytes = m_env.maxReleaseBytes;
    request.stallTimeout = m_env.stallTimeout;
    qint64 declared = 0;
    const QString disk = m_workDir;
    request.onHead = [&declared, disk](qint64 length) {
        declared = qMax<qint64>(length, 0);
        logLine(u"Content length: "_s + megabytes(declared) + u" MB"_s);
        const qint64 free = QStorageInfo(disk).bytesAvailable();
        if (free >= 0 && declared > free)
            return u"The answer declares %1 bytes, but only %2 are free in %3"_s.arg(declared)
                .arg(free)
                .arg(disk);
        return QString();
    };
    qint64 received = 0;
    request.sink = [file, writeError, &received, &declared, onProgress](const QByteArray& piece) {
        if (file->write(piece) != piece.size())
            return writeError();
        received += piece.size();
        if (declared > 0 && onProgress)
            onProgress(double(received) / double(declared));
        return QString();
    };
    const HttpResult response = co_await sendRequest(this, std::move(request));
    if (response.error.isEmpty() && response.status / 100 != 2) {
        logLine(u"Download failed: "_s + QString::number(response.status));
        co_return std::nullopt;
    }
    QString error = response.error;
    if (error.isEmpty() && !file->commit())
        error = writeError();
    if (!error.isEmpty()) {
        logLine(u"Download error: "_s + error);
        co_return std::nullopt;
    }
    logLine(u"Downloaded to: "_s + target);
    co_return target;
}

QCoro::Task<bool> UpdateService::downloadAndInstall(QString address, OfferedRelease offered,
                                                    Progress onProgress, Status onStatus) {
    const QPointer<UpdateService> self(this);
    const UpdateEnvironment env = m_env;
    const auto status = [&onStatus](const QString& text) {
        if (onStatus)
            onStatus(text);
    };
    // A private directory is this update's alone: what a failure leaves in it is of no use
    // to anyone, and a release can be large.
    QString privateDir;
    const auto discard = [&privateDir] {
        if (!privateDir.isEmpty())
            QDir(privateDir).removeRecursively();
        return false;
    };
    const auto installError = [&discard](const QString& why) {
        logLine(u"Install error: "_s + why);
        return discard();
    };

    status(u"Downloading update..."_s);
    if (env.shell == UpdateEnvironment::Shell::Posix && prepareWorkDir().isEmpty())
        privateDir = workDir();
    const std::optional<QString> zip = co_await downloadUpdate(address, onProgress);
    if (!zip) {
        logLine(u"Download failed"_s);
        co_return discard();
    }
    status(u"Extracting files..."_s);
    if (!self)
        co_return installError(u"Update cancelled"_s);
    const QString staging = self->stagingPath();

    // Published beside the release and checked before a byte of the release is unpacked.
    HttpRequest request = outsideRequest(QUrl(address + u".sig"_s), env.extraCaFile);
    request.maxBodyBytes = maxSignatureFileBytes;
    request.deadline = env.signatureDeadline;
    const HttpResult signature = co_await sendRequest(self, std::move(request));
    if (!signature.error.isEmpty() || signature.status / 100 != 2)
        co_return installError(u"Release signature download failed: "_s + signature.failure());
    QString error;
    const std::optional<ReleaseStatement> statement =
        offeredStatement(signature.body, env.releasePublicKeyHex, offered, &error);
    if (!statement)
        co_return installError(error);

    const QString zipFile = *zip;
    const QByteArray sha256 = statement->sha256;
    QFuture<QString> staged = QtConcurrent::run(
        [zipFile, staging, sha256] { return stageRelease(zipFile, staging, sha256); });
    error = co_await staged;
    if (!error.isEmpty())
        co_return installError(error);
    logLine(u"Extracted to: "_s + staging);

    status(u"Preparing restart..."_s);
    if (!self)
        co_return installError(u"Update cancelled"_s);
    if (!self->_launchUpdater(staging))
        co_return discard();
    co_return true;
}

bool UpdateService::_launchUpdater(const QString& stagingPath) {
    const QString& exe = m_env.executablePath;
    const QString appDir = splitExecutablePath(exe).first;
    logLine(u"App exe: "_s + exe);
    logLine(u"App dir: "_s + appDir);
    logLine(u"Staging: "_s + stagingPath);
    const auto fail = [](const QString& why) {
        logLine(u"Error launching updater: "_s + why);
        return false;
    };
    if (QString error = prepareWorkDir(); !error.isEmpty())
        return fail(error);

    const QString batchPath = batchScriptPath();
    const std::optional<QByteArray> batch = updaterBatchScript(exe, stagingPath);
    if (!batch)
        return fail(u"A path holds %, \" or a line break, which the script cannot carry"_s);
    if (QString error = writeFile(batchPath, *batch); !error.isEmpty())
        return fail(error);
    logLine(u"Created updater script: "_s + batchPath);

    QString program;
    QStringList arguments;
    if (m_env.shell == UpdateEnvironment::Shell::Cmd) {
        // What running "cmd.exe /c start /min cmd /c call <script>" through the interpreter
        // creates. The script path is quoted whatever it holds: unquoted, a user name with
        // "&" or a parenthesis in it would cut the command line apart. The last cmd would
        // strip those quotes again (it does when they enclose such a character), unless its
        // line starts with "call"; call doubles a "^", though, so such a path is refused.
        if (batchPath.contains(u'^'))
            return fail(u"The script path holds ^, which the command interpreter would double"_s);
        program = u"cmd.exe"_s;
        arguments = QStringList{u"/c"_s,    u"cmd.exe"_s, u"/c"_s,
                                u"start"_s, u"/min"_s,    u"cmd"_s,
                                u"/c"_s,    u"call"_s,    u'"' + batchPath + u'"'};
    } else {
        const QString shellPath = shellScriptPath();
        const QByteArray twin =
            updaterShellScript(exe, stagingPath, m_env.applicationPid, m_workDir);
        if (QString error = writeFile(shellPath, twin); !error.isEmpty())
            return fail(error);
        logLine(u"Created updater script: "_s + shellPath);
        program = u"/bin/sh"_s;
        arguments = QStringList{shellPath};
    }
    if (QString error = m_env.startDetached(program, arguments); !error.isEmpty())
        return fail(error);
    logLine(u"Launched updater script"_s);
    return true;
}

} // namespace kavrel
