#include "brain/brain_token.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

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
// can end up there.
BrainToken fromContent(const QByteArray& content) {
    const QByteArray token = content.trimmed();
    const bool hex = std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (content.size() > maxFileBytes || token.size() != 64 || !hex)
        return problem(BrainToken::Problem::Malformed);
    return {BrainToken::Problem::None, token, {}};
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
        const ssize_t n = read(fd, buffer, sizeof buffer);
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
#endif

} // namespace

BrainToken readBrainToken(const QString& path) {
    if (path.isEmpty())
        return problem(BrainToken::Problem::Absent);
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.exists())
        return problem(BrainToken::Problem::Absent);
    if (!file.open(QIODevice::ReadOnly))
        return problem(BrainToken::Problem::Unreadable, file.errorString());
    return fromContent(file.read(maxFileBytes + 1));
#else
    const QByteArray name = QFile::encodeName(path);
    const uid_t self = geteuid();
    struct stat info {};
    if (lstat(name.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? problem(BrainToken::Problem::Absent)
                   : problem(BrainToken::Problem::Unreadable, systemError());
    // Whoever owns a link decides where it points.
    if (S_ISLNK(info.st_mode) && info.st_uid != self)
        return problem(BrainToken::Problem::NotOwned);
    // Non-blocking: a pipe put in its place must not hold the dashboard up.
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? problem(BrainToken::Problem::Absent)
                               : problem(BrainToken::Problem::Unreadable, systemError());
    // Judged on what was opened, so that the file cannot change between look and read.
    BrainToken token;
    std::optional<QByteArray> content;
    if (fstat(fd, &info) != 0)
        token = problem(BrainToken::Problem::Unreadable, systemError());
    else if (!S_ISREG(info.st_mode))
        token = problem(BrainToken::Problem::NotRegular);
    else if (info.st_uid != self)
        token = problem(BrainToken::Problem::NotOwned);
    else if (info.st_mode & (S_IRGRP | S_IROTH))
        token = problem(BrainToken::Problem::OpenToOthers);
    else if (!(content = readAtMost(fd, maxFileBytes + 1)))
        token = problem(BrainToken::Problem::Unreadable, systemError());
    else
        token = fromContent(*content);
    close(fd);
    return token;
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
