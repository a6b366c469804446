#pragma once

// TLS servers of keys made on the spot (test_certificates.h) on loopback: the configuration a
// server of a key and certificate needs, and a server that keeps what clients send it.
#include "test_certificates.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <memory>

namespace kavrel::test {

inline QSslConfiguration serverTls(EVP_PKEY* key, const QByteArray& certificateDer) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certificateDer, QSsl::Der));
    tls.setPrivateKey(QSslKey(privateKeyPem(key), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

// A TLS server on 127.0.0.1 (a port of the system's choosing) that keeps every byte clients
// send it once their handshake is done, the proof that a refused client sent nothing; given
// an `answer`, it answers each request's head with it and closes.
class RecordingTlsServer : public QObject {
public:
    RecordingTlsServer(EVP_PKEY* key, const QByteArray& certificateDer, QByteArray answer = {})
        : m_answer(std::move(answer)) {
        m_server.setSslConfiguration(serverTls(key, certificateDer));
        // A client under Wine, or on a loaded machine, may take seconds over its handshake.
        m_server.setHandshakeTimeout(60000);
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QSslServer::startedEncryptionHandshake, this,
                [this] { ++m_handshakes; });
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
    }
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // The handshakes clients began, also those refused or given up.
    int handshakes() const { return m_handshakes; }
    const QByteArray& received() const { return m_received; }

private:
    void serve(QTcpSocket* client) {
        client->setParent(this);
        const auto take = [this, client, head = std::make_shared<QByteArray>()] {
            const QByteArray bytes = client->readAll();
            m_received += bytes;
            *head += bytes;
            if (m_answer.isEmpty() || !head->contains("\r\n\r\n"))
                return;
            client->write(m_answer);
            client->disconnectFromHost();
        };
        connect(client, &QIODevice::readyRead, this, take);
        connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
        take();
    }

    QSslServer m_server;
    QByteArray m_answer;
    QByteArray m_received;
    int m_handshakes = 0;
};

} // namespace kavrel::test
