#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>

namespace kavrel::fixture {

#ifdef Q_OS_UNIX
// A port of 127.0.0.1 held by a socket that is bound but does not listen: connections to it
// are refused, and the system gives it to no other socket that asks for a free port (the
// suites running beside this one) while it is held. A server that binds it by number with
// SO_REUSEADDR (a kavrel-brain started on it, a fixture coming back up) still may.
class ReservedPort {
public:
    // Port 0: one the system chooses. port() is 0 where it could not be had.
    explicit ReservedPort(quint16 port = 0);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    quint16 port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};
#endif

// What the fixture does with one request.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds delay{0};
    bool hang = false;        // accept, read, never answer
    bool closeAtOnce = false; // drop the connection without a byte
    bool cutBody = false;     // send the head and half the body, then drop the connection
    bool chunked = false;     // the body in chunks of at most 7 bytes
    QList<std::pair<QByteArray, QByteArray>> headers;

    static Reply json(const QByteArray& body, int status = 200) {
        Reply r;
        r.status = status;
        r.body = body;
        return r;
    }
    static Reply withStatus(int status) { return json({}, status); }
    static Reply hanging() {
        Reply r;
        r.hang = true;
        return r;
    }
    static Reply closing() {
        Reply r;
        r.closeAtOnce = true;
        return r;
    }
    static Reply cut(const QByteArray& body) {
        Reply r = json(body);
        r.cutBody = true;
        return r;
    }
};

struct Request {
    QByteArray method;
    QByteArray target;                         // as sent on the wire, percent-encoding intact
    QByteArray path;                           // target without the query
    QMultiMap<QByteArray, QByteArray> headers; // names lower-cased, each line kept
    QByteArray body;
};

// A programmable HTTP/1.1 server on 127.0.0.1 (the tests' fixture and the simulator's
// transport). Raw TCP underneath so that wire faults (hang, drop, cut body) and the exact
// request target can be shown. One request per connection, answered with "Connection:
// close", unless keepAlive() lets a client that does not ask to close send more.
class FixtureServer : public QObject {
public:
    using Handler = std::function<Reply(const Request&)>;

    // Port 0: chosen by the system. Only loopback is ever listened on.
    explicit FixtureServer(quint16 port = 0, QObject* parent = nullptr);

    // Stops accepting connections (clients are refused) and starts again on the same port,
    // which no other server takes meanwhile.
    void goDown();
    bool goUp();
    bool isUp() const { return m_server.isListening(); }

    QString baseUrl() const;
    quint16 port() const { return m_port; }

    // Routes match method and path exactly; unmatched requests get 404.
    void on(const QByteArray& method, const QByteArray& path, Reply reply);
    void on(const QByteArray& method, const QByteArray& path, Handler handler);
    // Asked for requests no route matches; without it they get 404.
    void onUnmatched(Handler handler) { m_unmatched = std::move(handler); }
    // Told of every request and the reply chosen for it.
    void observe(std::function<void(const Request&, const Reply&)> observer) {
        m_observer = std::move(observer);
    }

    // Serves further requests on a connection whose client did not send "Connection: close",
    // as a keep-alive server would: shows whether a client reuses connections.
    void keepAlive(bool keep) { m_keepAlive = keep; }
    // Connections accepted and requests read so far (also when requests are not kept).
    int connections() const { return m_connections; }
    int requestCount() const { return m_requestCount; }

    // Every request is kept for requests() and count() unless a long run turns this off.
    void keepRequests(bool keep) { m_keepRequests = keep; }
    const QList<Request>& requests() const { return m_requests; }
    int count(const QByteArray& method, const QByteArray& path) const;

private:
    void serve(QTcpSocket* socket);
    void answer(QPointer<QTcpSocket> socket, const Request& request);

    QTcpServer m_server;
    quint16 m_port = 0;
#ifdef Q_OS_UNIX
    std::unique_ptr<ReservedPort> m_heldWhileDown;
#endif
    QMap<QByteArray, Handler> m_routes;
    Handler m_unmatched;
    std::function<void(const Request&, const Reply&)> m_observer;
    QList<Request> m_requests;
    bool m_keepRequests = true;
    bool m_keepAlive = false;
    int m_connections = 0;
    int m_requestCount = 0;
};

} // namespace kavrel::fixture
