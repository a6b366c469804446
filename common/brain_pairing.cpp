#include "brain_pairing.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include <openssl/x509.h>

#include <memory>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView prefix = u"kavrel-pair-1";

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString check(const QString& head) {
    return QString::fromLatin1(sha256(head.toUtf8()).left(4).toHex());
}

} // namespace

QByteArray publicKeyPin(const QByteArray& certificateDer) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(certificateDer.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, certificateDer.size()), X509_free);
    if (!certificate)
        return {};
    unsigned char* spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (length <= 0)
        return {};
    const QByteArray pin = sha256(QByteArray(reinterpret_cast<const char*>(spki), length));
    OPENSSL_free(spki);
    return pin;
}

QString pinFingerprint(const QByteArray& pin) {
    return u"SHA256:"_s + QString::fromLatin1(pin.toBase64(QByteArray::OmitTrailingEquals));
}

QString BrainPairing::format(const BrainPairing& pairing) {
    const QString head =
        u"%1:%2:%3:%4"_s.arg(prefix, pairing.name, QString::fromLatin1(pairing.pin.toHex()),
                             QString::fromLatin1(pairing.token));
    return head + u':' + check(head);
}

std::optional<BrainPairing> BrainPairing::parse(const QString& code, Problem* problem) {
    const auto refuse = [problem](Problem why) -> std::optional<BrainPairing> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // A host name (letters, digits, hyphens, dots), then the three hex fields.
    static const QRegularExpression form(
        uR"(^kavrel-pair-1:([A-Za-z0-9](?:[A-Za-z0-9.-]{0,252}[A-Za-z0-9])?):([0-9a-fA-F]{64}):([0-9a-fA-F]{64}):([0-9a-fA-F]{8})$)"_s);
    const QString text = code.trimmed();
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return refuse(text.startsWith(prefix) ? Problem::Damaged : Problem::NotACode);
    if (check(text.left(text.lastIndexOf(u':'))).compare(match.captured(4), Qt::CaseInsensitive) !=
        0)
        return refuse(Problem::Damaged);
    if (problem)
        *problem = Problem::None;
    return BrainPairing{match.captured(1), QByteArray::fromHex(match.captured(2).toLatin1()),
                        match.captured(3).toLatin1()};
}

} // namespace kavrel
