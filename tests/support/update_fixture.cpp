#include "support/update_fixture.h"

#include <QTcpSocket>

namespace kavrel::test {

UpdateFixture::UpdateFixture() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QByteArray UpdateFixture::url(const QByteArray& path) const {
    return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + path;
}

void UpdateFixture::redirectChain(const QByteArray& from, int hops, const QByteArray& to) {
    QByteArray at = from;
    for (int i = 1; i <= hops; ++i) {
        const QByteArray next = i == hops ? to : from + "/hop" + QByteArray::number(i);
        serve(at, Download::redirect(url(next)));
        at = next;
    }
}

void UpdateFixture::answer(QTcpSocket* socket) {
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

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(d.status) + " Fixture\r\nConnection: close\r\n";
    if (!d.location.isEmpty())
        head += "Location: " + d.location + "\r\n";
    if (!d.chunked) {
        socket->write(head + "Content-Length: " + QByteArray::number(d.body.size()) + "\r\n\r\n");
        socket->write(d.cutHalfway ? d.body.left(d.body.size() / 2) : d.body);
    } else {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        const qsizetype piece = std::max<qsizetype>(1, d.body.size() / 3);
        for (qsizetype at = 0; at < d.body.size(); at += piece) {
            const QByteArray chunk = d.body.mid(at, piece);
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        }
        socket->write("0\r\n\r\n");
    }
    socket->disconnectFromHost();
}

} // namespace kavrel::test
