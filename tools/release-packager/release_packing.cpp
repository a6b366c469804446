/*
 * Builds a release ZIP from a directory tree and then makes the signature file for it. The two
 * steps meet only in the file on disk: signing hashes the ZIP as it finds it, so packing must have
 * finished first. Both stop at the first error and report it as text.
 */
#include "release_packing.h"

#include "updates/release_statement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace kavrel::release {

using namespace Qt::StringLiterals;

QString packDirectory(const QString& dir, const QString& zipPath) {
    const QDir root(QDir(dir).absolutePath());
    if (!root.exists())
        return u"No directory %1"_s.arg(dir);
    QStringList names;
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(root.relativeFilePath(it.next()));
    // Sorting makes the entry order independent of the file system's and puts a directory ahead of
    // its contents, since "bin" sorts before "bin/app".
    names.sort();

    QuaZip zip(zipPath);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return u"Cannot create %1 (ZIP error %2)"_s.arg(zipPath).arg(zip.getZipError());
    for (const QString& name : names) {
        const QString path = root.filePath(name);
        const bool isDir = QFileInfo(path).isDir();
        QFile in(path);
        if (!isDir && !in.open(QIODevice::ReadOnly))
            return u"Cannot read %1: %2"_s.arg(path, in.errorString());
        QuaZipFile out(&zip);
        // The trailing slash marks a directory entry, so "bin" is stored as "bin/" and gets no
        // data. For a file, a write shorter than its size counts as failure.
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(isDir ? name + u'/' : name, path)) ||
            (!isDir && out.write(in.readAll()) != in.size()))
            return u"Cannot pack %1 (ZIP error %2)"_s.arg(name).arg(out.getZipError());
        out.close();
    }
    zip.close();
    // Closing writes the ZIP's central directory, so an error can still appear after every entry
    // has succeeded.
    if (zip.getZipError() != UNZ_OK)
        return u"Cannot finish %1 (ZIP error %2)"_s.arg(zipPath).arg(zip.getZipError());
    return {};
}

// error must not be null; it is written only on failure. The version is checked before the ZIP is
// read.
QByteArray signRelease(const QString& zipPath, const QString& version,
                       const QByteArray& privateKeyPem, QString* error) {
    if (!isReleaseVersion(version)) {
        *error =
            u"%1 is not a release version (digits and dots, then letters, digits, ., + or -)"_s.arg(
                version);
        return {};
    }
    QFile zip(zipPath);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!zip.open(QIODevice::ReadOnly) || !sha256.addData(&zip)) {
        *error = u"Cannot read %1: %2"_s.arg(zipPath, zip.errorString());
        return {};
    }
    const QByteArray file = signatureFile({version, sha256.result()}, privateKeyPem);
    if (file.isEmpty())
        *error = u"The key is not an Ed25519 private key in PEM form"_s;
    return file;
}

} // namespace kavrel::release
