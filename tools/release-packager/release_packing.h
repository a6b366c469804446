#pragma once

#include <QByteArray>
#include <QString>

namespace kavrel::release {

// Packs everything below `dir` into a new ZIP file at `zipPath`: names relative to `dir`
// with "/" separators, directories as entries of their own, file modes kept (so an
// executable stays executable), entries in name order. Empty on success, otherwise why not.
QString packDirectory(const QString& dir, const QString& zipPath);

// The 64-byte Ed25519 signature of `bytes` made with the PEM private key; empty when the
// key is not an Ed25519 private key.
QByteArray signEd25519(const QByteArray& bytes, const QByteArray& privateKeyPem);

} // namespace kavrel::release
