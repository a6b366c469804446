/*
 * Builds and reads the signature text that goes with a release, keeping one layout for both
 * directions. signatureFile signs the output of statementText with signEd25519 and appends the
 * signature as a fifth line. readSignatureFile takes the lines apart, rebuilds the first four
 * through statementText and checks the signature against that rebuilt text. A change to
 * statementText therefore makes signatures over the old text fail.
 */
#include "updates/release_statement.h"

#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView heading = "Kavrel Admin release signature v1";
constexpr QByteArrayView product = "kavrel-admin";
// Holds its own colon and space, and must agree with the bare "ed25519" that readSignatureFile
// gives to valueOf.
constexpr QByteArrayView signatureKey = "ed25519: ";

const unsigned char* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

bool verifyEd25519(const QByteArray& bytes, const QByteArray& signature, const QByteArray& key) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(key), size_t(key.size())),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null type, and is verified in one call. Only 1
    // means a match: OpenSSL can also return 0 or a negative number.
    return pkey && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytesOf(signature), size_t(signature.size()),
                            bytesOf(bytes), size_t(bytes.size())) == 1;
}

// The value of a "key: value" line, or absent when the line has another key.
std::optional<QByteArray> valueOf(const QByteArray& line, QByteArrayView key) {
    // The length test comes before at(), which must not read past the end, and also rejects an
    // empty value. For "version: 1.4.0" the key has 7 characters, so the value starts at offset 9.
    if (!line.startsWith(key) || line.size() <= key.size() + 2 || line.at(key.size()) != ':' ||
        line.at(key.size() + 1) != ' ')
        return std::nullopt;
    return line.mid(key.size() + 2);
}

} // namespace

bool isReleaseVersion(const QString& version) {
    // "1.4.0-rc1" matches and "v1.4.0" does not, as a digit must come first. Only ASCII can match,
    // so toLatin1 in statementText loses nothing.
    static const QRegularExpression form(u"^[0-9]+(\\.[0-9]+)*[0-9A-Za-z.+-]*$"_s);
    return version.size() <= 64 && form.match(version).hasMatch();
}

QByteArray statementText(const ReleaseStatement& statement) {
    return heading.toByteArray() + "\nproduct: " + product.toByteArray() +
           "\nversion: " + statement.version.toLatin1() + "\nsha256: " + statement.sha256.toHex() +
           "\n";
}

QByteArray signatureFile(const ReleaseStatement& statement, const QByteArray& privateKeyPem) {
    // readSignatureFile applies these same two checks, so a statement failing them is refused
    // before the key is used.
    if (!isReleaseVersion(statement.version) || statement.sha256.size() != 32)
        return {};
    const QByteArray text = statementText(statement);
    const QByteArray signature = signEd25519(text, privateKeyPem);
    if (signature.isEmpty())
        return {};
    return text + signatureKey.toByteArray() + signature.toBase64() + "\n";
}

std::optional<ReleaseStatement> readSignatureFile(const QByteArray& file,
                                                  const QString& publicKeyHex, QString* error) {
    const QByteArray key = QByteArray::fromHex(publicKeyHex.toLatin1());
    // fromHex skips characters that are not hex digits, so 32 bytes alone prove little; turning
    // them back into hex exposes anything skipped. Upper-case digits are accepted here, unlike in
    // the file's sha256 line.
    if (key.size() != 32 || key.toHex() != publicKeyHex.toLower().toLatin1()) {
        *error = u"The release public key is not 64 hex digits"_s;
        return std::nullopt;
    }
    const auto malformed = [error] {
        *error = u"The release signature file is not in the expected form"_s;
        return std::nullopt;
    };
    if (file.size() > maxSignatureFileBytes || !file.endsWith('\n'))
        return malformed();
    // Without dropping the final line feed, split would return an empty sixth element and the
    // count below would fail.
    const QList<QByteArray> lines = file.chopped(1).split('\n');
    if (lines.size() != 5 || lines[0] != heading || valueOf(lines[1], "product") != product)
        return malformed();
    const std::optional<QByteArray> version = valueOf(lines[2], "version");
    const std::optional<QByteArray> digest = valueOf(lines[3], "sha256");
    const std::optional<QByteArray> signature = valueOf(lines[4], "ed25519");
    if (!version || !digest || !signature)
        return malformed();
    ReleaseStatement statement{QString::fromLatin1(*version), QByteArray::fromHex(*digest)};
    // Strict decoding stops at characters outside the base64 alphabet, and encoding again below
    // catches differences in padding. A 64-byte signature takes 88 characters.
    const auto decoded =
        QByteArray::fromBase64Encoding(*signature, QByteArray::AbortOnBase64DecodingErrors);
    // Only the one spelling of each value: the signed lines are rebuilt from what was read.
    if (!isReleaseVersion(statement.version) || statement.sha256.size() != 32 ||
        statement.sha256.toHex() != *digest || !decoded || decoded.decoded.size() != 64 ||
        decoded.decoded.toBase64() != *signature)
        return malformed();
    if (!verifyEd25519(statementText(statement), decoded.decoded, key)) {
        *error = u"The release signature does not match"_s;
        return std::nullopt;
    }
    return statement;
}

QByteArray signEd25519(const QByteArray& bytes, const QByteArray& privateKeyPem) {
    // The BIO reads the caller's buffer in place, so privateKeyPem has to outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    // Goes in as the room available and comes back as the bytes written, so it must start at the
    // buffer's size.
    size_t length = size_t(signature.size());
    // The order matters: the null checks protect the calls after them, and the type check turns
    // away a PEM holding another kind of key, such as RSA.
    const bool signedOk =
        key && context && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 &&
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytesOf(bytes), size_t(bytes.size())) == 1 &&
        length == 64;
    return signedOk ? signature : QByteArray();
}

} // namespace kavrel
