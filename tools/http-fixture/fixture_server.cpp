#include "fixture_server.h"

#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kavrel::fixture {

#ifdef Q_OS_UNIX
// SO_REUSEADDR lets a server bind beside it; SO_REUSEPORT lets it bind beside a listener
// that is about to close.
ReservedPort::ReservedPort(quint16 port)
    : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket >= 0 && ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) == 0 &&
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() {
    if (m_socket >= 0)
        ::close(m_socket);
}
#endif

// With port 0 the system picks one, and the real number is stored after listening; goUp() can then
// return to the same port after goDown(), and baseUrl() stays valid. A port that cannot be opened
// ends the process.
FixtureServer::FixtureServer(quint16 port, QObject* parent) : QObject(parent), m_port(port) {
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

void FixtureServer::goDown() {
#ifdef Q_OS_UNIX
    // The port is held from before the listener closes until it listens again: let go even
    // for a moment, it may go to a server of a suite running beside this one, and this
    // server's clients would talk to that one.
    if (m_server.isListening()) {
        const int yes = 1;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        m_heldWhileDown = std::make_unique<ReservedPort>(m_port);
        if (m_heldWhileDown->port() == 0)
            qFatal("cannot hold 127.0.0.1:%d while down: %s", m_port,
                   qPrintable(qt_error_string()));
    }
#endif
    m_server.close();
}

bool FixtureServer::goUp() {
    const bool up =
        m_server.isListening() || m_server.listen(QHostAddress(QHostAddress::LocalHost), m_port);
#ifdef Q_OS_UNIX
    if (up)
        m_heldWhileDown.reset();
#endif
    return up;
}

QString FixtureServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FixtureServer::on(const QByteArray& method, const QByteArray& path, Reply reply) {
    on(method, path, [reply](const Request&) { return reply; });
}

// A second handler for the same method and path replaces the first. The key holds no query, so
// "GET /a" also serves /a?x=1.
void FixtureServer::on(const QByteArray& method, const QByteArray& path, Handler handler) {
    m_routes.insert(method + ' ' + path, std::move(handler));
}

// Looks only at kept requests, so those read while keepRequests is off are not counted here.
int FixtureServer::count(const QByteArray& method, const QByteArray& path) const {
    return int(std::count_if(m_requests.begin(), m_requests.end(), [&](const Request& r) {
        return r.method == method && r.path == path;
    }));
}

void FixtureServer::serve(QTcpSocket* socket) {
    ++m_connections;
    // Outlives each readyRead call, because a request may arrive in several pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (socket->property("busy").toBool())
            return; // an answer is due first; the next request waits in the buffer
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.path = request.target.left(
            request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(),
                                       line.mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Head and body must both be complete: with headerEnd at 100 and a length of 20, 124 bytes
        // are needed. Until then nothing is removed, and the head is parsed again when more data
        // comes.
        if (buffer->size() < headerEnd + 4 + length)
            return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->remove(0, headerEnd + 4 + length);
        // Must come before answer(), which may send at once and clear the flag; set afterwards, it
        // would block a kept-open connection for good.
        socket->setProperty("busy", true);
        ++m_requestCount;
        if (m_keepRequests)
            m_requests.append(request);
        answer(socket, request);
    });
}

// The handler runs and the observer is told right away, even for a reply that hangs or drops; a
// delay holds back only the sending. The socket may be deleted during that wait, hence the
// QPointer.
void FixtureServer::answer(QPointer<QTcpSocket> socket, const Request& request) {
    const auto route = m_routes.constFind(request.method + ' ' + request.path);
    const Reply reply = route != m_routes.cend() ? (*route)(request)
                        : m_unmatched            ? m_unmatched(request)
                                                 : Reply::withStatus(404);
    if (m_observer)
        m_observer(request, reply);
    if (reply.hang)
        return;
    if (reply.closeAtOnce) {
        socket->abort();
        return;
    }
    const bool keepOpen = m_keepAlive && request.headers.value("connection").toLower() != "close";
    auto send = [socket, reply, keepOpen] {
        if (!socket)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fixture\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        QByteArray body = reply.body;
        if (reply.chunked) {
            body.clear();
            // Ten bytes go out as a chunk of 7 and one of 3, sizes in hex. The ";x=y" is a chunk
            // extension, which a client has to skip.
            for (qsizetype at = 0; at < reply.body.size(); at += 7)
                body += QByteArray::number(qMin<qsizetype>(7, reply.body.size() - at), 16) +
                        ";x=y\r\n" + reply.body.mid(at, 7) + "\r\n";
            body += "0\r\n\r\n";
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += keepOpen && !reply.cutBody ? "\r\n" : "Connection: close\r\n\r\n";
        if (reply.cutBody) {
            // The head still announces the full length: for a 10-byte body it says 10 and 5
            // follow. disconnectFromHost() lets these bytes go out before closing, unlike abort()
            // above.
            socket->write(head + body.left(body.size() / 2));
            socket->disconnectFromHost();
            return;
        }
        socket->write(head + body);
        if (!keepOpen) {
            socket->disconnectFromHost();
            return;
        }
        // Cleared before the signal, or the readyRead handler would return without parsing.
        socket->setProperty("busy", false);
        emit socket->readyRead(); // a request that came meanwhile waits in the buffer
    };
    if (reply.delay.count() > 0)
        QTimer::singleShot(reply.delay, this, send);
    else
        send();
}

} // namespace kavrel::fixture
