#include "brain_token.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A token is 64 hex digits; anything much larger is not a token file.
constexpr qint64 maxFileBytes = 4096;

BrainToken problem(BrainToken::Problem kind, const QString& detail = {}) {
    return {kind, {}, detail};
}

// Only a well-formed token reaches a request head: no line break or other byte of a file
// can end up there. A longer one is refused rather than cut, so that what counts is always
// the whole of what the owner wrote.
BrainToken fromContent(const QByteArray& content,
                       const std::function<bool(const QByteArray&)>& wellFormed) {
    const QByteArray token = content.trimmed();
    if (content.size() > maxFileBytes || !wellFormed(token))
        return problem(BrainToken::Problem::Malformed);
    return {BrainToken::Problem::None, token, {}};
}

bool isBrainToken(const QByteArray& token) {
    return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

#ifndef Q_OS_WIN
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads at most `limit` bytes: a file that grows without end is not read to its end.
std::optional<QByteArray> readAtMost(int fd, qint64 limit) {
    QByteArray content;
    char buffer[1024];
    while (content.size() < limit) {
        const ssize_t n = read(
            fd, buffer, size_t(std::min<qint64>(limit - content.size(), qint64(sizeof buffer))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        content.append(buffer, qsizetype(n));
    }
    return content;
}

// An open regular file, judged on what was opened (fstat), so that it cannot change between
// look and read.
struct Opened {
    int fd = -1;
    struct stat info {};
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened() {
        if (fd >= 0)
            close(fd);
    }
};

// Opens `name` for reading when it is a regular file: a device is never opened, and a FIFO
// put in its place between the look and the open is opened without waiting for a writer
// (O_NONBLOCK) and then refused. errno tells why not; ENODEV stands for "not regular".
bool openRegular(const QByteArray& name, Opened& file) {
    struct stat before {};
    if (stat(name.constData(), &before) != 0)
        return false;
    if (!S_ISREG(before.st_mode)) {
        errno = ENODEV;
        return false;
    }
    file.fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
        return false;
    if (fstat(file.fd, &file.info) != 0)
        return false;
    if (!S_ISREG(file.info.st_mode)) {
        errno = ENODEV;
        return false;
    }
    return true;
}

bool mayOwn(const TokenKeepers& keepers, uid_t uid) {
    return uid == keepers.owner || (keepers.rootMayOwn && uid == 0);
}

// Whether anyone but the keepers may read it. Whoever owns it may always make it readable,
// so an owner who is not a keeper is refused before this.
bool openToOthers(const TokenKeepers& keepers, const struct stat& info) {
    const bool groupMayRead = keepers.group && info.st_gid == *keepers.group;
    return (info.st_mode & S_IROTH) || ((info.st_mode & S_IRGRP) && !groupMayRead);
}

// Whether the keepers themselves may read it: root may read anything, but the file is judged
// for the keepers (a service's, when root checks its config), not for whoever reads it now.
bool keepersMayRead(const TokenKeepers& keepers, const struct stat& info) {
    return (info.st_uid == keepers.owner && (info.st_mode & S_IRUSR)) ||
           (keepers.group && info.st_gid == *keepers.group && (info.st_mode & S_IRGRP));
}
#endif

} // namespace

TokenKeepers userKeepers() {
#ifdef Q_OS_WIN
    return {};
#else
    return {geteuid(), false, std::nullopt};
#endif
}

std::variant<QByteArray, QString> readRegularFile(const QString& path, qint64 limit) {
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QByteArray content = file.read(limit + 1);
#else
    Opened file;
    if (!openRegular(QFile::encodeName(path), file))
        return errno == ENODEV ? u"not a regular file (a FIFO, device or directory)"_s
                               : systemError();
    const std::optional<QByteArray> read = readAtMost(file.fd, limit + 1);
    if (!read)
        return systemError();
    QByteArray content = *read;
#endif
    if (content.size() > limit)
        return u"larger than %1 bytes"_s.arg(limit);
    return content;
}

BrainToken readBrainToken(const QString& path, const TokenKeepers& keepers) {
    return readSecretFile(path, keepers, isBrainToken);
}

BrainToken readSecretFile(const QString& path, const TokenKeepers& keepers,
                          const std::function<bool(const QByteArray&)>& wellFormed) {
    if (path.isEmpty())
        return problem(BrainToken::Problem::Absent);
#ifdef Q_OS_WIN
    Q_UNUSED(keepers);
    QFile file(path);
    if (!file.exists())
        return problem(BrainToken::Problem::Absent);
    if (!file.open(QIODevice::ReadOnly))
        return problem(BrainToken::Problem::Unreadable, file.errorString());
    return fromContent(file.read(maxFileBytes + 1), wellFormed);
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    if (lstat(name.constData(), &link) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? problem(BrainToken::Problem::Absent)
                   : problem(BrainToken::Problem::Unreadable, systemError());
    // Whoever owns a link decides where it points.
    if (S_ISLNK(link.st_mode) && !mayOwn(keepers, link.st_uid))
        return problem(BrainToken::Problem::NotOwned);
    Opened file;
    if (!openRegular(name, file)) {
        if (errno == ENODEV)
            return problem(BrainToken::Problem::NotRegular);
        return errno == ENOENT ? problem(BrainToken::Problem::Absent)
                               : problem(BrainToken::Problem::Unreadable, systemError());
    }
    if (!mayOwn(keepers, file.info.st_uid))
        return problem(BrainToken::Problem::NotOwned);
    if (openToOthers(keepers, file.info))
        return problem(BrainToken::Problem::OpenToOthers);
    if (!keepersMayRead(keepers, file.info))
        return problem(BrainToken::Problem::Unreadable,
                       u"its mode %1 lets neither its owner nor its group read it"_s.arg(
                           uint(file.info.st_mode & 07777), 4, 8, QChar(u'0')));
    const std::optional<QByteArray> content = readAtMost(file.fd, maxFileBytes + 1);
    if (!content)
        return problem(BrainToken::Problem::Unreadable, systemError());
    return fromContent(*content, wellFormed);
#endif
}

QString defaultBrainTokenFile() {
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    return appData.isEmpty() ? QString() : appData + u"/Kavrel Admin/brain-token"_s;
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + u"/kavrel-admin/brain-token"_s;
#endif
}

} // namespace kavrel
