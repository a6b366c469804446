#include "fixture_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace kavrel::fixture {

FixtureServer::FixtureServer(quint16 port, QObject* parent) : QObject(parent), m_port(port)
{
    if (!goUp())
        qFatal("cannot listen on 127.0.0.1:%d: %s", port, qPrintable(m_server.errorString()));
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            serve(socket);
        }
    });
}

void FixtureServer::goDown()
{
    m_server.close();
}

bool FixtureServer::goUp()
{
    return m_server.isListening() || m_server.listen(QHostAddress(QHostAddress::LocalHost), m_port);
}

QString FixtureServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FixtureServer::on(const QByteArray& method, const QByteArray& path, Reply reply)
{
    on(method, path, [reply](const Request&) { return reply; });
}

void FixtureServer::on(const QByteArray& method, const QByteArray& path, Handler handler)
{
    m_routes.insert(method + ' ' + path, std::move(handler));
}

int FixtureServer::count(const QByteArray& method, const QByteArray& path) const
{
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& r) {
        return r.method == method && r.path == path;
    }));
}

void FixtureServer::serve(QTcpSocket* socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.path = request.target.left(request.target.indexOf('?') < 0
                                               ? request.target.size()
                                               : request.target.indexOf('?'));
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < headerEnd + 4 + length)
            return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (m_keepRequests)
            m_requests.append(request);
        answer(socket, request);
    });
}

void FixtureServer::answer(QPointer<QTcpSocket> socket, const Request& request)
{
    const auto route = m_routes.constFind(request.method + ' ' + request.path);
    const Reply reply = route != m_routes.cend() ? (*route)(request)
                        : m_unmatched           ? m_unmatched(request)
                                                : Reply::withStatus(404);
    if (m_observer)
        m_observer(request, reply);
    if (reply.hang)
        return;
    if (reply.closeAtOnce) {
        socket->abort();
        return;
    }
    auto send = [socket, reply] {
        if (!socket)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fixture\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + reply.body);
        socket->disconnectFromHost();
    };
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, this, send);
    else
        send();
}

} // namespace kavrel::fixture
