#pragma once

#include <QByteArray>
#include <QString>

namespace kavrel::release {

// Packs everything below `dir` into a new ZIP file at `zipPath`: names relative to `dir`
// with "/" separators, directories as entries of their own, file modes kept (so an
// executable stays executable), entries in name order. Empty on success, otherwise why not.
QString packDirectory(const QString& dir, const QString& zipPath);

// The signature file of the ZIP at `zipPath` as release `version`, made with the PEM private
// key; empty with why in `error` when the file cannot be read, the version cannot be signed
// or the key is not an Ed25519 private key.
QByteArray signRelease(const QString& zipPath, const QString& version,
                       const QByteArray& privateKeyPem, QString* error);

} // namespace kavrel::release
