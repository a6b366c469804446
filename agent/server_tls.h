#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <variant>

namespace kavrel::brain {

// The key and certificate the Brain API is served with over TLS: TLS 1.2 and 1.3 only, no
// compression, no renegotiation, no session resumption (each poll is a fresh connection,
// and a ticket key would be one more secret to keep). Shared by the connections made with it,
// so that a reload never pulls it from under one still being served.
class ServerTls {
public:
    // A certificate and its private key, both PEM; why they cannot be served, said of the
    // certificate ("holds no PEM certificate").
    static std::variant<std::shared_ptr<const ServerTls>, QString>
    make(const QByteArray& certificatePem, const QByteArray& keyPem);
    // Whether `pem` holds a private key OpenSSL reads.
    static bool isPrivateKey(const QByteArray& pem);

    ~ServerTls();
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    // A server side of one connection on `sock`, which it reads and writes without blocking
    // and without SIGPIPE; null when OpenSSL has no memory for one.
    SSL* accept(int sock) const;
    // publicKeyPin() of the certificate: what a paired dashboard knows this machine by.
    const QByteArray& pin() const { return m_pin; }

private:
    ServerTls(SSL_CTX* context, QByteArray pin) : m_context(context), m_pin(std::move(pin)) {}

    SSL_CTX* m_context;
    QByteArray m_pin;
};

// A new key pair (ECDSA P-256) and a self-signed certificate for it, both PEM: the names are
// its subject alternative names (the first its subject too), valid for 30 years, since a
// dashboard pins the key and never looks at the dates.
struct TlsIdentity {
    QByteArray keyPem;
    QByteArray certificatePem;
};
std::optional<TlsIdentity> newTlsIdentity(const QStringList& names);

} // namespace kavrel::brain
