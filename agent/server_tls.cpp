#include "server_tls.h"

#include "brain_pairing.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace kavrel::brain {

using namespace Qt::StringLiterals;

namespace {

template <typename T, void (*Free)(T*)> struct Freed {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freed<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freed<SSL_CTX, SSL_CTX_free>>;

Bio memoryOf(const QByteArray& bytes) {
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

Key privateKeyOf(const QByteArray& pem) {
    return Key(PEM_read_bio_PrivateKey(memoryOf(pem).get(), nullptr, nullptr, nullptr));
}

QString openSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The socket's bytes for OpenSSL, never waiting and never raising SIGPIPE (OpenSSL's own
// socket BIO writes with write(), whose SIGPIPE would end the service at a client's reset).
int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const auto sock = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::send(sock, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int bioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const auto sock = int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::recv(sock, data, size_t(size), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0; // every write has left already
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kavrel");
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_ctrl(made, bioControl);
        BIO_meth_set_create(made, bioCreate);
        return made;
    }();
    return method;
}

} // namespace

std::variant<std::shared_ptr<const ServerTls>, QString>
ServerTls::make(const QByteArray& certificatePem, const QByteArray& keyPem) {
    const Certificate certificate(
        PEM_read_bio_X509(memoryOf(certificatePem).get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return u"holds no PEM certificate"_s;
    const Key key = privateKeyOf(keyPem);
    if (!key)
        return u"its key holds no PEM private key"_s;

    Context context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        return u"cannot be served: "_s + openSslError();
    SSL_CTX* c = context.get();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_num_tickets(c, 0);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // TLS 1.2's forward-secret AEAD suites only; TLS 1.3 has no others.
    SSL_CTX_set_cipher_list(c, "ECDHE+AESGCM:ECDHE+CHACHA20");
    // The key exchanges of the service's own choosing, not the system's: P-384 and P-521, which
    // a system-wide setting may put first, cost OpenSSL 3.0 about ten times the CPU of these in
    // every handshake, a cost a polled service pays every few seconds (a client whose first
    // offer is one of them is asked once more, for one of these).
    SSL_CTX_set1_groups_list(c, "X25519:P-256");
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate(c, certificate.get()) != 1)
        return u"cannot be served: "_s + openSslError();
    if (SSL_CTX_use_PrivateKey(c, key.get()) != 1 || SSL_CTX_check_private_key(c) != 1) {
        ERR_clear_error();
        return u"is not of the key in tls_key"_s;
    }

    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    const QByteArray pin = publicKeyPin(QByteArray(reinterpret_cast<const char*>(der), length));
    OPENSSL_free(der);
    return std::shared_ptr<const ServerTls>(new ServerTls(context.release(), pin));
}

bool ServerTls::isPrivateKey(const QByteArray& pem) {
    return !!privateKeyOf(pem);
}

ServerTls::~ServerTls() {
    SSL_CTX_free(m_context);
}

SSL* ServerTls::accept(int sock) const {
    SSL* ssl = SSL_new(m_context);
    BIO* bio = ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(std::intptr_t(sock)));
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    return ssl;
}

std::optional<TlsIdentity> newTlsIdentity(const QStringList& names) {
    const Key key(EVP_EC_gen("P-256"));
    const Certificate x509(X509_new());
    if (!key || !x509 || names.isEmpty())
        return std::nullopt;
    X509* c = x509.get();
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f; // a positive number
    const std::unique_ptr<BIGNUM, Freed<BIGNUM, BN_free>> number(
        BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(c));
    X509_set_version(c, X509_VERSION_3);
    X509_gmtime_adj(X509_getm_notBefore(c), -86400); // a client whose clock is behind
    X509_time_adj_ex(X509_getm_notAfter(c), 30 * 365, 0, nullptr);
    X509_NAME* subject = X509_get_subject_name(c);
    const QByteArray common = names.first().toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.constData()), -1, -1,
                               0);
    X509_set_issuer_name(c, subject);
    X509_set_pubkey(c, key.get());
    QStringList alternatives;
    for (const QString& name : names)
        alternatives.append(u"DNS:"_s + name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair{NID_basic_constraints, QByteArray("critical,CA:FALSE")},
          {NID_key_usage, QByteArray("critical,digitalSignature")},
          {NID_ext_key_usage, QByteArray("serverAuth")},
          {NID_subject_alt_name, alternatives.join(u',').toUtf8()}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.constData());
        if (!extension)
            return std::nullopt;
        X509_add_ext(c, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(c, key.get(), EVP_sha256()) <= 0)
        return std::nullopt;
    const auto pemOf = [](auto write) {
        const Bio out(BIO_new(BIO_s_mem()));
        write(out.get());
        char* data = nullptr;
        const long length = BIO_get_mem_data(out.get(), &data);
        return QByteArray(data, qsizetype(length));
    };
    return TlsIdentity{pemOf([&](BIO* out) {
                           PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr,
                                                    nullptr);
                       }),
                       pemOf([&](BIO* out) { PEM_write_bio_X509(out, c); })};
}

} // namespace kavrel::brain
