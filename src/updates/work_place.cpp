/*
 * Vets the base directory first, then creates the new one and checks it again through an open
 * descriptor; a failed step fills the caller's error text and returns nothing, which on Windows is
 * the only outcome.
 */
#include "updates/work_place.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavrel {

using namespace Qt::StringLiterals;

std::optional<QString> makePrivateDirectory(const QString& base, QString* error) {
#ifdef Q_OS_WIN
    *error = u"No private directory on this platform: %1"_s.arg(base);
    return std::nullopt;
#else
    const auto failed = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    // Reads errno when called, so it must run before another call can overwrite it.
    const auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const uid_t self = geteuid();
    const QByteArray baseName = QFile::encodeName(base);

    struct stat info {};
    // lstat describes a link itself, not its target, so the directory test below refuses links.
    if (lstat(baseName.constData(), &info) != 0)
        return failed(u"Cannot use %1: %2"_s.arg(base, systemError()));
    if (!S_ISDIR(info.st_mode))
        return failed(u"%1 is not a directory (a link is not followed)"_s.arg(base));
    if (info.st_uid != self && info.st_uid != 0)
        return failed(u"%1 belongs to another user"_s.arg(base));
    // 0755 and 1777 pass; 0775 is refused, as group write alone counts.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
        return failed(u"Others may write to %1 and it is not sticky"_s.arg(base));

    // mkdtemp overwrites the X's in place, so this buffer then holds the real path.
    QByteArray name = baseName + "/kavrel-admin-update-XXXXXX";
    if (!mkdtemp(name.data())) // mode 0700, a name no one held before
        return failed(u"Cannot create a directory in %1: %2"_s.arg(base, systemError()));
    const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The 0777 mask ignores a setgid bit inherited from the base.
    const bool own =
        fd >= 0 && fstat(fd, &info) == 0 && info.st_uid == self && (info.st_mode & 0777) == 0700;
    if (fd >= 0)
        close(fd);
    if (!own)
        return failed(u"%1 is not the private directory just made"_s.arg(QFile::decodeName(name)));
    return QFile::decodeName(name);
#endif
}

} // namespace kavrel
