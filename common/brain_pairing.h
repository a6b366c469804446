#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kavrel {

// A Brain PC is known by its own key: the SHA-256 of its certificate's SubjectPublicKeyInfo
// (32 bytes). Chain, names and dates do not enter it, so a self-signed certificate renewed
// with the same key keeps its pin, and a new key never passes for the old one.
QByteArray publicKeyPin(const QByteArray& certificateDer); // empty: not a certificate
// How a pin is shown to a person: "SHA256:" and its unpadded base64.
QString pinFingerprint(const QByteArray& pin);

// Everything the dashboard needs to trust and use one Brain PC, as one line an owner pastes:
//   kavrel-pair-1:<name>:<pin, 64 hex digits>:<token, 64 hex digits>:<check, 8 hex digits>
// The check is the start of the SHA-256 of everything before it, so a mistyped or lost
// character is caught before anything is stored or sent.
struct BrainPairing {
    QString name; // the Brain PC's host name, as it calls itself
    QByteArray pin;
    QByteArray token; // 64 hex digits, as the token file holds it

    enum class Problem { None, NotACode, Damaged };
    static QString format(const BrainPairing& pairing);
    // Whitespace around the code is ignored; `problem` says why nothing was read.
    static std::optional<BrainPairing> parse(const QString& code, Problem* problem = nullptr);
};

} // namespace kavrel
