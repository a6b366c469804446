#include "updates/update_service.h"

#include "core/async.h"
#include "core/settings.h"
#include "platform/detached_start.h"
#include "updates/release_check.h"
#include "updates/release_statement.h"
#include "updates/work_place.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <charconv>
#include <memory>

namespace kavrel {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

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

bool isStatusError(QNetworkReply::NetworkError error) {
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

struct Fetched {
    int status = 0; // the final response's status; 0 when none arrived
    QString error;  // why the response did not arrive whole
    bool ok() const { return error.isEmpty() && status >= 200 && status <= 299; }
};

// How far one response may go. Zero durations and an empty disk mean no such bound.
struct Bounds {
    qint64 maxBytes = 0;        // declared or received
    QString disk;               // the declared length must fit in the free space here
    milliseconds stall{0};      // the longest time without a byte
    milliseconds deadline{0};   // the whole response
};

// What a response's body is given to, piece by piece: empty to go on, otherwise why not.
using Sink = std::function<QString(const QByteArray& piece)>;

// Qt reads at most this much ahead of the sink, so memory stays flat however fast the
// network is and however long the body.
constexpr qint64 readAhead = 256 * 1024;

// One GET under the download rules: a client of its own, at most 5 redirects and none to
// a less safe scheme, within `bounds`, the body handed to `sink` as it comes and never
// past its declared length. `onHead` hears the declared length of a 2xx response once;
// a response of any other status is not read.
Promise<Fetched> fetch(QObject* owner, const QString& address, const QString& extraCaFile,
                       const Bounds& bounds, const std::function<void(qint64 declared)>& onHead,
                       const Sink& sink) {
    Promise<Fetched> done;
    const QUrl url(address);
    if (url.scheme() != u"https"_s && url.scheme() != u"http"_s) {
        done.resolve({0, u"Not an HTTP address: %1"_s.arg(address)});
        return done;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    if (!extraCaFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCaFile);
        request.setSslConfiguration(tls);
    }

    auto* network = new QNetworkAccessManager(owner);
    QNetworkReply* reply = network->get(request);
    reply->setReadBufferSize(readAhead);

    struct Progress {
        std::optional<bool> accepted; // set once the final response's head has come
        qint64 declared = 0;
        qint64 received = 0;
        QString refused; // why this side ended the response
    };
    auto progress = std::make_shared<Progress>();
    const auto refuse = [reply, progress](const QString& why) {
        if (!progress->refused.isEmpty())
            return;
        progress->refused = why;
        // Later: the reply may be inside one of its own signals.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const auto startTimer = [reply, refuse](milliseconds after, const QString& why) {
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [refuse, why] { refuse(why); });
        timer->start(after);
        return timer;
    };
    QTimer* stall = nullptr;
    if (bounds.stall.count() > 0)
        stall = startTimer(bounds.stall,
                           u"Nothing arrived for %1 ms"_s.arg(bounds.stall.count()));
    if (bounds.deadline.count() > 0)
        startTimer(bounds.deadline,
                   u"No complete answer within %1 ms"_s.arg(bounds.deadline.count()));
    const auto alive = [stall] {
        if (stall)
            stall->start();
    };

    const auto status = [reply] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // A head that announces a redirect is not the answer while Qt follows it; at the end
    // of the reply the last head is.
    const auto takeHead = [reply, progress, status, onHead, bounds, refuse](bool last) {
        if (progress->accepted || status() == 0 ||
            (!last && status() / 100 == 3 && reply->hasRawHeader("Location")))
            return;
        progress->accepted = status() >= 200 && status() <= 299;
        if (!*progress->accepted) {
            // Later: Qt is still turning this very status into an error.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        // After a redirect Qt 6.4 can keep the redirect's headers and add the final
        // response's to them ("Content-Length: 0, 3"): the final response's is the last.
        const qint64 declared =
            reply->rawHeader("Content-Length").split(',').last().trimmed().toLongLong();
        progress->declared = declared;
        if (onHead)
            onHead(declared);
        const qint64 free = bounds.disk.isEmpty() ? -1 : QStorageInfo(bounds.disk).bytesAvailable();
        if (declared > bounds.maxBytes)
            refuse(u"The answer declares %1 bytes, more than the %2 allowed"_s.arg(declared).arg(
                bounds.maxBytes));
        else if (free >= 0 && declared > free)
            refuse(u"The answer declares %1 bytes, but only %2 are free in %3"_s.arg(declared)
                       .arg(free)
                       .arg(bounds.disk));
    };
    const auto take = [progress, bounds, sink, refuse](const QByteArray& piece) {
        if (progress->accepted != true || !progress->refused.isEmpty() || piece.isEmpty())
            return;
        progress->received += piece.size();
        QString why;
        if (progress->received > bounds.maxBytes)
            why = u"The answer goes on past the %1 bytes allowed"_s.arg(bounds.maxBytes);
        else if (progress->declared > 0 && progress->received > progress->declared)
            why = u"The answer goes on past the %1 bytes it declared"_s.arg(progress->declared);
        else if (sink)
            why = sink(piece);
        if (!why.isEmpty())
            refuse(why);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [takeHead, alive] {
        alive();
        takeHead(false);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, progress, takeHead, take, alive] {
        alive();
        takeHead(false);
        if (progress->accepted == true && progress->refused.isEmpty())
            take(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, network, progress, status, takeHead, take, done] {
                         // Qt turns some statuses into errors; those responses still have their
                         // head.
                         const auto error = reply->error();
                         if (progress->refused.isEmpty() &&
                             (error == QNetworkReply::NoError || isStatusError(error)))
                             takeHead(true);
                         // The last piece may come with the end, without a readyRead of its own.
                         if (error == QNetworkReply::NoError)
                             take(reply->readAll());
                         Fetched result;
                         if (!progress->refused.isEmpty())
                             result.error = progress->refused;
                         else if (!progress->accepted) // no final head: the transport failed first
                             result.error = reply->errorString();
                         else if (!*progress->accepted)
                             result.status = status();
                         else if (error != QNetworkReply::NoError) // the body broke off
                             result.error = reply->errorString();
                         else if (progress->declared > 0 && progress->received != progress->declared)
                             // Qt now and then takes a connection closed early for the end.
                             result.error = u"The answer ended after %1 of the %2 bytes it declared"_s
                                                .arg(progress->received)
                                                .arg(progress->declared);
                         else
                             result.status = status();
                         network->deleteLater();
                         done.resolve(std::move(result));
                     });
    QObject::connect(reply, &QObject::destroyed, [done] {
        done.resolve({0, u"Download cancelled"_s});
    });
    return done;
}

// Removes what an earlier attempt left (a link is removed, never followed), then makes
// the directory afresh.
QString resetDirectory(const QString& path) {
    const QFileInfo info(path);
    bool removed = true;
    if (info.isSymLink() || info.isFile())
        removed = QFile::remove(path);
    else if (info.isDir())
        removed = QDir(path).removeRecursively();
    if (!removed)
        return u"Cannot remove %1"_s.arg(path);
    if (!QDir().mkpath(path))
        return u"Cannot create %1"_s.arg(path);
    return {};
}

// Steps that touch the disk, run as one task away from the user-interface thread: the
// file must be the one the statement names before a byte of it is unpacked.
QString stageRelease(const QString& zipPath, const QString& staging, const QByteArray& sha256) {
    if (QString error = resetDirectory(staging); !error.isEmpty())
        return error;
    QFile file(zipPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return u"Cannot read %1: %2"_s.arg(zipPath, file.errorString());
    if (hash.result() != sha256)
        return u"The download is not the file the release signature names"_s;
    return unpackRelease(&file, staging);
}

struct Entry {
    QString path; // below the staging directory
    bool isDir = false;
    quint64 size = 0;
    QFile::Permissions executable;
};

QString copyEntry(QuaZip& archive, const Entry& entry, const QString& target) {
    QuaZipFile in(&archive);
    if (!in.open(QIODevice::ReadOnly))
        return u"Cannot read entry %1 (ZIP error %2)"_s.arg(entry.path).arg(in.getZipError());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return u"Cannot write %1: %2"_s.arg(target, out.errorString());
    quint64 written = 0;
    char piece[64 * 1024];
    qint64 n = 0;
    while ((n = in.read(piece, sizeof piece)) > 0) {
        if (out.write(piece, n) != n)
            return u"Cannot write %1: %2"_s.arg(target, out.errorString());
        written += quint64(n);
    }
    in.close();
    if (n < 0 || in.getZipError() != UNZ_OK)
        return u"Entry %1 is damaged (ZIP error %2)"_s.arg(entry.path).arg(in.getZipError());
    if (written != entry.size)
        return u"Entry %1 holds %2 of the %3 bytes it declares"_s.arg(entry.path)
            .arg(written)
            .arg(entry.size);
    if (entry.executable)
        out.setPermissions(out.permissions() | entry.executable);
    return {};
}

// The application directory and the executable's file name, whichever separator is used.
std::pair<QString, QString> splitExecutablePath(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return {path.left(cut), path.mid(cut + 1)};
}

constexpr auto executableBits = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

QString quotedForShell(QString text) {
    return u'\'' + text.replace(u'\'', u"'\\''"_s) + u'\'';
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
    qint64 declared = 0;
    const auto onHead = [&declared](qint64 length) {
        declared = length;
        logLine(u"Content length: "_s + megabytes(length) + u" MB"_s);
    };
    qint64 received = 0;
    const auto sink = [file, writeError, &received, &declared, onProgress](const QByteArray& piece) {
        if (file->write(piece) != piece.size())
            return writeError();
        received += piece.size();
        if (declared > 0 && onProgress)
            onProgress(double(received) / double(declared));
        return QString();
    };
    const Bounds bounds{m_env.maxReleaseBytes, m_workDir, m_env.stallTimeout, milliseconds(0)};
    const Fetched fetched = co_await fetch(this, address, m_env.extraCaFile, bounds, onHead, sink);
    if (fetched.error.isEmpty() && !fetched.ok()) {
        logLine(u"Download failed: "_s + QString::number(fetched.status));
        co_return std::nullopt;
    }
    QString error = fetched.error;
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
    QByteArray signature;
    const auto collect = [&signature](const QByteArray& piece) {
        signature += piece;
        return QString();
    };
    const Bounds signatureBounds{maxSignatureFileBytes, {}, milliseconds(0), env.signatureDeadline};
    const Fetched fetched =
        co_await fetch(self, address + u".sig"_s, env.extraCaFile, signatureBounds, nullptr, collect);
    if (!fetched.error.isEmpty())
        co_return installError(u"Release signature download failed: "_s + fetched.error);
    if (!fetched.ok())
        co_return installError(u"Release signature download failed: "_s +
                               QString::number(fetched.status));
    QString error;
    const std::optional<ReleaseStatement> statement =
        readSignatureFile(signature, env.releasePublicKeyHex, &error);
    if (!statement)
        co_return installError(error);
    // A genuine release of another version is refused like a forged one: otherwise an old
    // release with known faults could be offered again under a new tag.
    if (statement->version != offered.version)
        co_return installError(u"The release is signed as version %1, not as the offered %2"_s.arg(
            statement->version, offered.version));
    if (!isNewerVersion(statement->version, offered.currentVersion))
        co_return installError(u"The release's version %1 is not newer than the running %2"_s.arg(
            statement->version, offered.currentVersion));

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
        arguments = QStringList{u"/c"_s,  u"cmd.exe"_s, u"/c"_s,  u"start"_s,
                                u"/min"_s, u"cmd"_s,    u"/c"_s,  u"call"_s,
                                u'"' + batchPath + u'"'};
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

std::optional<QByteArray> updaterBatchScript(const QString& executablePath,
                                             const QString& stagingPath) {
    // Inside the script "%" starts a variable and a quote or line break ends the value early.
    for (const QString& value : {executablePath, stagingPath})
        for (QChar c : {u'%', u'"', u'\n', u'\r'})
            if (value.contains(c))
                return std::nullopt;

    const auto [appDir, exeName] = splitExecutablePath(executablePath);
    // clang-format off: one script line per source line
    const QStringList lines{
        u"@echo off"_s,
        u"title Kavrel Admin Updater"_s,
        u"echo Kavrel Admin Updater"_s,
        u"echo ======================"_s,
        u"echo."_s,
        u"echo Waiting for application to close..."_s,
        u""_s,
        u":: Wait for the process to close (max 30 seconds)"_s,
        u"set /a count=0"_s,
        u":waitloop"_s,
        u"tasklist /FI \"IMAGENAME eq "_s + exeName + u"\" 2>NUL | find /I /N \""_s + exeName +
            u"\">NUL"_s,
        u"if \"%ERRORLEVEL%\"==\"0\" ("_s,
        u"    set /a count+=1"_s,
        u"    if %count% gtr 30 ("_s,
        u"        echo Timeout waiting for app to close"_s,
        u"        goto end"_s,
        u"    )"_s,
        u"    timeout /t 1 /nobreak >NUL"_s,
        u"    goto waitloop"_s,
        u")"_s,
        u""_s,
        u"echo Application closed."_s,
        u"echo."_s,
        u"echo Installing update..."_s,
        u"timeout /t 1 /nobreak >NUL"_s,
        u""_s,
        u":: Copy all files from staging to app directory"_s,
        u"xcopy /E /Y /I \""_s + stagingPath + u"\\*\" \""_s + appDir + u"\\\""_s,
        u""_s,
        u"if %ERRORLEVEL% neq 0 ("_s,
        u"    echo ERROR: Failed to copy update files"_s,
        u"    pause"_s,
        u"    goto end"_s,
        u")"_s,
        u""_s,
        u"echo."_s,
        u"echo Update installed successfully!"_s,
        u"echo."_s,
        u"echo Starting Kavrel Admin..."_s,
        u"timeout /t 1 /nobreak >NUL"_s,
        u""_s,
        u":: Launch the updated app"_s,
        u"start \"\" \""_s + executablePath + u"\""_s,
        u""_s,
        u":end"_s,
        u":: Clean up staging directory"_s,
        u"rmdir /S /Q \""_s + stagingPath + u"\" 2>NUL"_s,
        u""_s,
        u":: Self-delete this script (delayed)"_s,
        u"(goto) 2>nul & del \"%~f0\""_s,
    };
    // clang-format on
    return (lines.join(u'\n') + u'\n').toUtf8();
}

QByteArray updaterShellScript(const QString& executablePath, const QString& stagingPath, qint64 pid,
                              const QString& workDir) {
    const QString appDir = splitExecutablePath(executablePath).first;
    return (u"#!/bin/sh\n"
            u"# Kavrel Admin updater: installs the staged release once the application has\n"
            u"# exited, starts it again and removes the update's private directory, this\n"
            u"# script with it.\n"
            u"app_pid=%1\n"
            u"app_exe=%2\n"
            u"app_dir=%3\n"
            u"staging=%4\n"
            u"work=%5\n"
            u"echo \"Kavrel Admin Updater\"\n"
            u"count=0\n"
            u"while kill -0 \"$app_pid\" 2>/dev/null; do\n"
            u"    count=$((count + 1))\n"
            u"    if [ \"$count\" -gt 30 ]; then\n"
            u"        echo \"Timeout waiting for app to close\"\n"
            u"        break\n"
            u"    fi\n"
            u"    sleep 1\n"
            u"done\n"
            u"if [ \"$count\" -le 30 ]; then\n"
            u"    if cp -R \"$staging/.\" \"$app_dir/\"; then\n"
            u"        echo \"Update installed successfully!\"\n"
            u"        \"$app_exe\" </dev/null >/dev/null 2>&1 &\n"
            u"    else\n"
            u"        echo \"ERROR: Failed to copy update files\"\n"
            u"    fi\n"
            u"fi\n"
            u"rm -rf \"$work\"\n"_s)
        .arg(QString::number(pid), quotedForShell(executablePath), quotedForShell(appDir),
             quotedForShell(stagingPath), quotedForShell(workDir))
        .toUtf8();
}

std::optional<QString> stagedEntryPath(QString entryName) {
    entryName.replace(u'\\', u'/');
    // A drive ("C:") or stream ("a:b") name means another place on Windows.
    if (entryName.isEmpty() || entryName.startsWith(u'/') || entryName.contains(u':') ||
        entryName.contains(QChar(0)))
        return std::nullopt;
    QStringList kept;
    for (const QString& part : entryName.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"."_s)
            continue;
        if (part == u".."_s) {
            if (kept.isEmpty())
                return std::nullopt;
            kept.removeLast();
            continue;
        }
        // Windows drops trailing dots and blanks, which would turn "..." into "..".
        if (part.endsWith(u'.') || part.endsWith(u' '))
            return std::nullopt;
        kept.append(part);
    }
    return kept.join(u'/');
}

QString unpackRelease(QIODevice* zip, const QString& stagingDir) {
    QuaZip archive(zip);
    if (!archive.open(QuaZip::mdUnzip))
        return u"Not a ZIP file (ZIP error %1)"_s.arg(archive.getZipError());

    // Every entry is judged before the first is written, so a hostile archive leaves nothing.
    QList<Entry> entries;
    quint64 declared = 0;
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!archive.getCurrentFileInfo(&info))
            return u"Cannot list the ZIP file (ZIP error %1)"_s.arg(archive.getZipError());
        const std::optional<QString> path = stagedEntryPath(info.name);
        const bool isDir = info.name.endsWith(u'/') || info.name.endsWith(u'\\');
        if (info.isSymbolicLink())
            return u"Refused symbolic link entry %1"_s.arg(info.name);
        if (!path || (!isDir && path->isEmpty()))
            return u"Refused entry name %1"_s.arg(info.name);
        entries.append(
            {*path, isDir, info.uncompressedSize, info.getPermissions() & executableBits});
        declared += info.uncompressedSize;
        if (declared < info.uncompressedSize)
            return u"The ZIP file declares more bytes than can be counted"_s;
    }
    if (archive.getZipError() != UNZ_OK)
        return u"Cannot list the ZIP file (ZIP error %1)"_s.arg(archive.getZipError());
    const qint64 free = QStorageInfo(stagingDir).bytesAvailable();
    if (free >= 0 && declared > quint64(free))
        return u"The release declares %1 bytes, but only %2 are free"_s.arg(declared).arg(free);

    qsizetype index = 0;
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile(), ++index) {
        const Entry& entry = entries.at(index);
        const QString target = stagingDir + u'/' + entry.path;
        const QString directory = entry.isDir ? target : QFileInfo(target).path();
        if (!QDir().mkpath(directory))
            return u"Cannot create %1"_s.arg(directory);
        if (entry.isDir)
            continue;
        if (QString error = copyEntry(archive, entry, target); !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace kavrel
