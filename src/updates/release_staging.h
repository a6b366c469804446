#pragma once

#include "updates/release_statement.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

// Verifying a downloaded release and unpacking it: what decides whether its bytes may
// reach the disk, and where.
namespace kavrel {

// The release the user accepted: the version the feed offered it as, and the version
// running now. A release is installed only when it is signed as exactly that version and
// that version is newer.
struct OfferedRelease {
    QString version;
    QString currentVersion;
};

// The statement of `signatureFile` when it is signed with the release key as exactly the
// offered version and that version is newer than the running one; otherwise absent, with
// why in `error`.
std::optional<ReleaseStatement> offeredStatement(const QByteArray& signatureFile,
                                                 const QString& publicKeyHex,
                                                 const OfferedRelease& offered, QString* error);

// Makes `staging` afresh (a link there is removed, never followed) and unpacks the file at
// `zipPath` into it once the file is proven to have the SHA-256 `sha256`. Touches the disk
// only, so it can run away from the user-interface thread. Empty on success, otherwise why
// it stopped.
QString stageRelease(const QString& zipPath, const QString& staging, const QByteArray& sha256);

// An archive entry's place below the staging directory ("/"-separated, no "." or ".."
// left), or absent when the name is empty, absolute or leaves the staging directory.
std::optional<QString> stagedEntryPath(QString entryName);

// Writes the archive's entries below `stagingDir` in central-directory order, reading the
// archive piece by piece from `zip` (open or not). Empty on success, otherwise why it
// stopped; what was written before stays.
QString unpackRelease(QIODevice* zip, const QString& stagingDir);

} // namespace kavrel
