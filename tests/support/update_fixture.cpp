/*
 * Makes throwaway signing keys and release signatures, and answers HTTP requests on loopback with
 * canned, often deliberately broken, replies. Each accepted socket feeds its bytes to answer(),
 * which waits for the end of the request head, counts the hit and plays the reply registered for
 * that path. Routes are read when a request is complete, so serve() and redirectChain() must have
 * run by then. Everything is driven by socket signals, so the thread's event loop has to run for a
 * client to get an answer.
 */
#include "support/update_fixture.h"

#include "updates/release_statement.h"

#include <QCryptographicHash>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kavrel::test {

KeyPair makeKey() {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the bytes are copied into the result before
    // `pem` is freed on return.
    const long size = BIO_get_mem_data(pem.get(), &data);
    unsigned char raw[32];
    size_t rawSize = sizeof raw;
    EVP_PKEY_get_raw_public_key(key.get(), raw, &rawSize);
    return {QByteArray(data, size),
            QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), 32).toHex())};
}

QByteArray signatureFor(const QByteArray& zip, const QString& version, const QByteArray& keyPem) {
    return signatureFile({version, QCryptographicHash::hash(zip, QCryptographicHash::Sha256)},
                         keyPem);
}

UpdateFixture::UpdateFixture() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            ++m_connections;
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QByteArray UpdateFixture::url(const QByteArray& path) const {
    return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + path;
}

// With 3 hops from /a to /z: /a leads to /a/hop1, that to /a/hop2, that to /z. `to` needs a route
// of its own, or the chain ends in a 404; 0 hops adds nothing.
void UpdateFixture::redirectChain(const QByteArray& from, int hops, const QByteArray& to) {
    QByteArray at = from;
    for (int i = 1; i <= hops; ++i) {
        const QByteArray next = i == hops ? to : from + "/hop" + QByteArray::number(i);
        serve(at, Download::redirect(url(next)));
        at = next;
    }
}

void UpdateFixture::answer(QTcpSocket* socket) {
    // A request may arrive in several reads, so what came so far is kept on the socket until the
    // blank line.
    const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
    ++m_hits[path];
    const Download d = m_routes.value(path, Download::withStatus(404));
    if (d.hang)
        return;
    if (d.closeUnanswered)
        return socket->disconnectFromHost();

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(d.status) + " Fixture\r\nConnection: close\r\n";
    if (!d.location.isEmpty())
        head += "Location: " + d.location + "\r\n";
    if (!d.chunked) {
        const qint64 declared = d.declared >= 0 ? d.declared : d.body.size();
        socket->write(head + "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n");
        // The half is rounded down: of 5 bytes, 2 are sent.
        socket->write(d.cutHalfway || d.stallHalfway ? d.body.left(d.body.size() / 2) : d.body);
        if (d.stallHalfway)
            return;
        if (d.endless)
            return sendWithoutEnd(socket, false);
    } else if (d.endless) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        return sendWithoutEnd(socket, true);
    } else {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        // A 10-byte body goes out as 3, 3, 3 and 1; the minimum of 1 keeps the loop advancing for
        // bodies under 3 bytes.
        const qsizetype piece = std::max<qsizetype>(1, d.body.size() / 3);
        for (qsizetype at = 0; at < d.body.size(); at += piece) {
            const QByteArray chunk = d.body.mid(at, piece);
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        }
        socket->write("0\r\n\r\n");
    }
    // Closes only after the queued bytes are written.
    socket->disconnectFromHost();
}

void UpdateFixture::sendWithoutEnd(QTcpSocket* socket, bool chunked) {
    static const QByteArray piece(64 * 1024, 'e');
    static const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    const auto fill = [socket, chunked] {
        // Without the state check the loop could spin forever once the client has gone, as the
        // queue would no longer grow.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 1 << 20)
            socket->write(chunked ? chunk : piece);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, fill);
    fill();
}

} // namespace kavrel::test
