#pragma once

// A TLS client of the service's port over a blocking socket on loopback, offering exactly the
// versions a test asks for (OpenSSL's own floor lowered, so that a refusal is the server's).
#include "brain_pairing.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

struct TlsExchange {
    bool handshaken = false;
    QByteArray answer; // all the server sent in the clear until its close
    QByteArray pin;    // of the certificate it showed
    int version = 0;   // TLS1_2_VERSION...
    bool compressed = false;
    bool renegotiated = false; // asked for, when asked, and done
    int group = 0;             // the key exchange's, as an OpenSSL NID
    QByteArray cipher;
    QString error;
};

// What the client offers: versions from `lowest` to `highest` (0: OpenSSL's defaults), key
// exchange `groups` in its order of preference (null: the system's), TLS 1.2 `ciphers` (null:
// all there are); with `renegotiate` (TLS 1.2), a new handshake is asked for before the request.
struct TlsOffer {
    int lowest = 0;
    int highest = 0;
    const char* groups = nullptr;
    bool renegotiate = false;
    const char* ciphers = nullptr;
};

inline TlsExchange tlsExchange(quint16 port, const QByteArray& request, const TlsOffer& offer = {},
                               const QHostAddress& from = QHostAddress::LocalHost) {
    TlsExchange result;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (offer.lowest != 0) {
        SSL_CTX_set_security_level(context.get(), 0);
        SSL_CTX_set_cipher_list(context.get(), offer.ciphers ? offer.ciphers : "ALL:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(context.get(), offer.lowest);
        SSL_CTX_set_max_proto_version(context.get(), offer.highest);
    }
    if (offer.groups)
        SSL_CTX_set1_groups_list(context.get(), offer.groups);
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(from.toIPv4Address());
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        result.error = QStringLiteral("no connection");
        return result;
    }
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), sock);
    const auto failed = [&] {
        char text[256] = "closed";
        if (const unsigned long code = ERR_get_error())
            ERR_error_string_n(code, text, sizeof text);
        ERR_clear_error();
        result.error = QString::fromLatin1(text);
    };
    if (SSL_connect(ssl.get()) != 1) {
        failed();
        ::close(sock);
        return result;
    }
    result.handshaken = true;
    result.version = SSL_version(ssl.get());
    result.cipher = SSL_get_cipher_name(ssl.get());
    result.compressed = SSL_get_current_compression(ssl.get()) != nullptr;
    result.group = SSL_get_negotiated_group(ssl.get());
    if (X509* certificate = SSL_get1_peer_certificate(ssl.get())) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        result.pin = kavrel::publicKeyPin(QByteArray(reinterpret_cast<char*>(der), length));
        OPENSSL_free(der);
        X509_free(certificate);
    }
    if (offer.renegotiate) {
        result.renegotiated = SSL_renegotiate(ssl.get()) == 1 && SSL_do_handshake(ssl.get()) == 1 &&
                              SSL_write(ssl.get(), "", 0) >= 0 &&
                              SSL_renegotiate_pending(ssl.get()) == 0;
        ERR_clear_error();
    }
    if (SSL_write(ssl.get(), request.constData(), int(request.size())) > 0) {
        char buffer[4096];
        for (int n; (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
            result.answer.append(buffer, n);
    } else {
        failed();
    }
    ::close(sock);
    return result;
}
