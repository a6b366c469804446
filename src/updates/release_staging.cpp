/*
 * Checks a downloaded release and unpacks it into a staging directory. offeredStatement accepts a
 * signed statement only for the version on offer; stageRelease clears the directory, compares the
 * download's SHA-256 with the expected one and passes the open file to unpackRelease. That walks
 * the archive twice: the first pass checks and records the entries, the second creates directories
 * and writes files through copyEntry. The functions that touch the disk return an error text, and
 * an empty string means success.
 */
#include "updates/release_staging.h"

#include "updates/release_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// Removes what an earlier attempt left (a link is removed, never followed), then makes
// the directory afresh.
QString resetDirectory(const QString& path) {
    const QFileInfo info(path);
    bool removed = true;
    // The link test comes first because isDir is also true for a link to a directory, and
    // removeRecursively would then delete what lies behind it. A path that does not exist matches
    // neither branch and counts as removed.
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

// What the first pass learned of one archive entry, kept in archive order for the second.
struct Entry {
    QString path; // below the staging directory
    bool isDir = false;
    quint64 size = 0;
    QFile::Permissions executable;
};

// Reads the archive's current entry, so the caller must have moved the archive to the one `entry`
// describes. After a failure a partly written file stays until resetDirectory clears the staging
// directory.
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
    // Closing comes before the check because the entry's CRC is compared on close: damage can show
    // up there although every read succeeded.
    in.close();
    if (n < 0 || in.getZipError() != UNZ_OK)
        return u"Entry %1 is damaged (ZIP error %2)"_s.arg(entry.path).arg(in.getZipError());
    // The free space was judged by the declared size, so an entry that unpacks to more or fewer
    // bytes is refused.
    if (written != entry.size)
        return u"Entry %1 holds %2 of the %3 bytes it declares"_s.arg(entry.path)
            .arg(written)
            .arg(entry.size);
    // Execute bits are only added; read and write permissions stay as the system set them for the
    // new file.
    if (entry.executable)
        out.setPermissions(out.permissions() | entry.executable);
    return {};
}

constexpr auto executableBits = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

} // namespace

// The signed version must equal the offered one as text, so "1.4" does not match "1.4.0", and must
// also be numerically newer than the running one. `error` must not be null, since both refusals
// write through it.
std::optional<ReleaseStatement> offeredStatement(const QByteArray& signatureFile,
                                                 const QString& publicKeyHex,
                                                 const OfferedRelease& offered, QString* error) {
    std::optional<ReleaseStatement> statement =
        readSignatureFile(signatureFile, publicKeyHex, error);
    if (!statement)
        return std::nullopt;
    // A genuine release of another version is refused like a forged one: otherwise an old
    // release with known faults could be offered again under a new tag.
    if (statement->version != offered.version)
        *error = u"The release is signed as version %1, not as the offered %2"_s.arg(
            statement->version, offered.version);
    else if (!isNewerVersion(statement->version, offered.currentVersion))
        *error = u"The release's version %1 is not newer than the running %2"_s.arg(
            statement->version, offered.currentVersion);
    else
        return statement;
    return std::nullopt;
}

// The directory is cleared before the download is checked, so a refused download leaves no older
// files staged. `zipPath` must therefore lie outside `staging`.
QString stageRelease(const QString& zipPath, const QString& staging, const QByteArray& sha256) {
    if (QString error = resetDirectory(staging); !error.isEmpty())
        return error;
    QFile file(zipPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return u"Cannot read %1: %2"_s.arg(zipPath, file.errorString());
    // result() gives the 32 raw bytes, so `sha256` must be raw too, not hexadecimal text.
    if (hash.result() != sha256)
        return u"The download is not the file the release signature names"_s;
    return unpackRelease(&file, staging);
}

std::optional<QString> stagedEntryPath(QString entryName) {
    // With one kind of separator left, the checks below also catch "..\x", which becomes "../x".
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
            // Nothing is left to step back from, so the name would climb out of the staging
            // directory: "a/../b" gives "b", but "a/../../b" is refused.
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
    // Empty for names such as "./", meaning the staging directory itself; unpackRelease accepts
    // that for directories only.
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
        // Taken from the original name, because the cleaned path has lost its trailing separator.
        const bool isDir = info.name.endsWith(u'/') || info.name.endsWith(u'\\');
        if (info.isSymbolicLink())
            return u"Refused symbolic link entry %1"_s.arg(info.name);
        if (!path || (!isDir && path->isEmpty()))
            return u"Refused entry name %1"_s.arg(info.name);
        entries.append(
            {*path, isDir, info.uncompressedSize, info.getPermissions() & executableBits});
        declared += info.uncompressedSize;
        // Unsigned addition wraps at 64 bits, and a wrapped sum is smaller than the number just
        // added: 2^64 - 1 plus 2 gives 1. Unnoticed, it would pass the free space check.
        if (declared < info.uncompressedSize)
            return u"The ZIP file declares more bytes than can be counted"_s;
    }
    // goToNextFile returns false at the end of the list and on an error alike; only the error code
    // tells them apart.
    if (archive.getZipError() != UNZ_OK)
        return u"Cannot list the ZIP file (ZIP error %1)"_s.arg(archive.getZipError());
    // A negative value means the free space is unknown, and the check is then skipped.
    const qint64 free = QStorageInfo(stagingDir).bytesAvailable();
    if (free >= 0 && declared > quint64(free))
        return u"The release declares %1 bytes, but only %2 are free"_s.arg(declared).arg(free);

    qsizetype index = 0;
    // `index` advances in the loop header so that it keeps step with the archive even after
    // `continue`; otherwise an entry would be written under another's path.
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile(), ++index) {
        const Entry& entry = entries.at(index);
        const QString target = stagingDir + u'/' + entry.path;
        // A file's parent is created here too, since an archive may list a file before its
        // directory or omit the directory entirely.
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
