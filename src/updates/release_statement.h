#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrel {

// What the release key vouches for: this product, this version, these ZIP bytes. Signing
// the version with the bytes keeps an old genuine release from being passed off as a new one.
//
// The ".sig" file beside a release ZIP is five lines, each ended by a line feed:
//   Kavrel Admin release signature v1
//   product: kavrel-admin
//   version: 1.4.0
//   sha256: <64 lower-case hex digits of the ZIP's SHA-256>
//   ed25519: <base64 of the 64-byte Ed25519 signature of the first four lines>
struct ReleaseStatement {
    QString version;
    QByteArray sha256; // 32 bytes
};

// A signature file is never longer than this.
inline constexpr qsizetype maxSignatureFileBytes = 4096;

// A version the statement can carry: digits and dots first, then letters, digits, ".", "+"
// or "-", at most 64 characters.
bool isReleaseVersion(const QString& version);

// The four signed lines.
QByteArray statementText(const ReleaseStatement& statement);

// The whole signature file; empty when the key is not an Ed25519 private key in PEM form
// or the version cannot be carried.
QByteArray signatureFile(const ReleaseStatement& statement, const QByteArray& privateKeyPem);

// The statement of a signature file made with the key, or absent with why in `error`.
std::optional<ReleaseStatement> readSignatureFile(const QByteArray& file,
                                                  const QString& publicKeyHex, QString* error);

// Ed25519 with a PEM private key: 64 bytes, or empty when the key is unusable.
QByteArray signEd25519(const QByteArray& bytes, const QByteArray& privateKeyPem);

} // namespace kavrel
