#include "http_server.h"

#include "log.h"
#include "request_guard.h"

#include <QUrl>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

Q_LOGGING_CATEGORY(lcBrain, "kavrel.brain")

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

AgentResponse errorResponse(int status, const char* detail) {
    return {status, QByteArray::fromStdString(nlohmann::json{{"detail", detail}}.dump())};
}

// A request's bytes under the service's limits: at most maxRequestBytes, all of them
// before the read deadline. Past either, reading fails and the request is not answered
// by the parser; serve() then says which limit it was.
class LimitedStream : public httplib::Stream {
public:
    LimitedStream(const ServerLimits& limits, const QHostAddress& client)
        : m_limit(limits.maxRequestBytes), m_client(client) {}

    ssize_t read(char* ptr, size_t size) final {
        if (m_read >= m_limit) {
            m_overflow = true;
            return -1;
        }
        const ssize_t n = readSome(ptr, std::min<size_t>(size, size_t(m_limit - m_read)));
        if (n > 0)
            m_read += n;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) final {
        // After a limit ended the request, the parser's own "400" is not the answer:
        // serve() gives the status that names the limit instead.
        if (m_overflow || m_timedOut)
            return ssize_t(size);
        const ssize_t n = writeSome(ptr, size);
        if (n > 0)
            m_written += n;
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const final {
        ip = m_client.toString().toStdString();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const final {
        ip.clear();
        port = 0;
    }

    // The answer when a limit ended the request, if one did.
    void answerLimit() {
        const char* status = m_overflow   ? "413 Content Too Large"
                             : m_timedOut ? "408 Request Timeout"
                                          : nullptr;
        if (!status || m_written > 0)
            return;
        const std::string head = std::string("HTTP/1.1 ") + status +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        writeSome(head.data(), head.size());
    }

protected:
    virtual ssize_t readSome(char* ptr, size_t size) = 0;
    virtual ssize_t writeSome(const char* ptr, size_t size) = 0;
    bool m_timedOut = false;

private:
    const qsizetype m_limit;
    const QHostAddress m_client;
    qsizetype m_read = 0;
    qint64 m_written = 0;
    bool m_overflow = false;
};

class BufferStream final : public LimitedStream {
public:
    BufferStream(const ServerLimits& limits, const QHostAddress& client, const QByteArray& input)
        : LimitedStream(limits, client), m_input(input) {}
    bool is_readable() const override { return m_pos < m_input.size(); }
    bool is_writable() const override { return true; }
    socket_t socket() const override { return -1; }
    QByteArray output;

protected:
    ssize_t readSome(char* ptr, size_t size) override {
        const qsizetype n = std::min<qsizetype>(qsizetype(size), m_input.size() - m_pos);
        std::memcpy(ptr, m_input.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    ssize_t writeSome(const char* ptr, size_t size) override {
        output.append(ptr, qsizetype(size));
        return ssize_t(size);
    }

private:
    const QByteArray m_input;
    qsizetype m_pos = 0;
};

class SocketStream final : public LimitedStream {
public:
    SocketStream(const ServerLimits& limits, const QHostAddress& client, int sock)
        : LimitedStream(limits, client), m_sock(sock),
          m_readDeadline(Clock::now() + limits.readTimeout), m_writeTimeout(limits.writeTimeout) {}
    bool is_readable() const override { return m_pos < m_filled || wait(POLLIN, m_readDeadline); }
    bool is_writable() const override { return wait(POLLOUT, Clock::now() + m_writeTimeout); }
    socket_t socket() const override { return m_sock; }

protected:
    ssize_t readSome(char* ptr, size_t size) override {
        if (m_pos == m_filled) {
            if (!wait(POLLIN, m_readDeadline)) {
                m_timedOut = true;
                return -1;
            }
            const ssize_t n = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
            if (n <= 0)
                return n;
            m_pos = 0;
            m_filled = n;
        }
        const ssize_t n = std::min<ssize_t>(ssize_t(size), m_filled - m_pos);
        std::memcpy(ptr, m_buffer + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    ssize_t writeSome(const char* ptr, size_t size) override {
        const auto deadline = Clock::now() + m_writeTimeout;
        size_t sent = 0;
        while (sent < size) {
            if (!wait(POLLOUT, deadline))
                return -1;
            const ssize_t n = ::send(m_sock, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return -1;
            sent += size_t(std::max<ssize_t>(n, 0));
        }
        return ssize_t(sent);
    }

private:
    bool wait(short events, Clock::time_point deadline) const {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{m_sock, events, 0};
            const int ready = ::poll(&fd, 1, int(left.count()));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }

    const int m_sock;
    const Clock::time_point m_readDeadline;
    const std::chrono::milliseconds m_writeTimeout;
    char m_buffer[4096];
    ssize_t m_pos = 0;
    ssize_t m_filled = 0;
};

// Set on the accepting thread while it turns away a connection over the cap.
thread_local bool t_refuse = false;

// The workers, and a count of the connections they hold or have waiting: past the cap a
// connection is refused at once on the accepting thread instead of queuing without bound.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(int workers, int cap) : m_pool(size_t(workers)), m_cap(cap) {}

    void enqueue(std::function<void()> fn) override {
        if (m_inFlight.load() >= m_cap) {
            t_refuse = true;
            fn();
            t_refuse = false;
            return;
        }
        ++m_inFlight;
        m_pool.enqueue([this, fn = std::move(fn)] {
            fn();
            --m_inFlight;
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
    const int m_cap;
    std::atomic<int> m_inFlight{0};
};

QHostAddress peerOf(int sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

// The request line's target as the routes see it: the path decoded except for "%2F",
// so that an encoded "/" inside one segment does not become a segment boundary.
AgentRequest agentRequestOf(const httplib::Request& req) {
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype question = target.indexOf('?');
    QUrl url;
    url.setPath(QString::fromUtf8(question < 0 ? target : target.left(question)),
                QUrl::TolerantMode);
    AgentRequest request;
    request.method = QByteArray::fromStdString(req.method);
    request.path = url.path(QUrl::PrettyDecoded);
    if (question >= 0)
        request.query.setQuery(QString::fromUtf8(target.mid(question + 1)));
    request.client = QHostAddress(QString::fromStdString(req.remote_addr));
    for (const auto& [name, value] : req.headers)
        request.headers.insert(QByteArray::fromStdString(name).toLower(),
                               QByteArray::fromStdString(value));
    return request;
}

} // namespace

class AgentServer::Impl : public httplib::Server {
public:
    Impl(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes, RequestRules rules)
        : m_limits(limits), m_allow(std::move(allow)), m_routes(std::move(routes)),
          m_rules(std::move(rules)) {
        new_task_queue = [this] {
            return new BoundedPool(m_limits.workers, m_limits.maxConnections);
        };
        set_payload_max_length(size_t(m_limits.maxRequestBytes));
        set_tcp_nodelay(true);
        // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
        // instance share the port and take half of the connections.
        set_socket_options([](socket_t sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const AgentResponse answer = route(req);
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers)
                res.set_header(name.toStdString(), value.toStdString());
            res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            return HandlerResponse::Handled;
        });
        set_exception_handler(
            [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
                qCWarning(lcBrain, "error: %s %s failed", req.method.c_str(), req.path.c_str());
                const AgentResponse answer = errorResponse(500, "Internal Server Error");
                res.status = answer.status;
                res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            });
    }

    QByteArray answer(const QByteArray& input, const QHostAddress& client) {
        BufferStream stream(m_limits, client, input);
        serve(stream);
        return stream.output;
    }

    std::thread m_thread;

private:
    AgentResponse route(const httplib::Request& req) const {
        const AgentRequest request = agentRequestOf(req);
        if (!request.path.startsWith(u'/'))
            return errorResponse(400, "Bad Request");
        if (const std::optional<Refusal> refusal = refusalOf(m_allow, m_rules, request)) {
            qCWarning(lcBrain, "refused %s: %s (%s %s)", qUtf8Printable(request.client.toString()),
                      qUtf8Printable(refusal->reason), request.method.constData(),
                      qUtf8Printable(request.path.left(200)));
            AgentResponse answer = errorResponse(refusal->status, refusal->detail);
            answer.headers = refusal->headers;
            return answer;
        }
        for (AgentRoutes* routes : m_routes) {
            if (std::optional<AgentResponse> answer = routes->handle(request))
                return *answer;
        }
        return errorResponse(404, "Not Found");
    }

    void serve(LimitedStream& stream) {
        bool closed = false;
        // Answers go uncompressed: the library would compress whatever the client
        // accepts, and brotli at its default level takes seconds for a week of history.
        process_request(stream, true, closed,
                        [](httplib::Request& req) { req.headers.erase("Accept-Encoding"); });
        stream.answerLimit();
    }

    bool process_and_close_socket(socket_t sock) override {
        if (t_refuse) {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                       "0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const ssize_t sent =
                ::send(sock, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(sock);
            return false;
        }
        SocketStream stream(m_limits, peerOf(sock), sock);
        serve(stream);
        // Close gently: unread bytes at close() would reset the connection and could
        // destroy the answer before the client has read it.
        ::shutdown(sock, SHUT_WR);
        char drain[4096];
        for (int i = 0; i < 16 && ::recv(sock, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(sock);
        return true;
    }

    const ServerLimits m_limits;
    const QList<Subnet> m_allow;
    const QList<AgentRoutes*> m_routes;
    const RequestRules m_rules;
};

AgentServer::AgentServer(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes,
                         RequestRules rules)
    : d(std::make_unique<Impl>(limits, std::move(allow), std::move(routes), std::move(rules))) {}

AgentServer::~AgentServer() {
    stop();
}

std::variant<quint16, QString> AgentServer::start(const QHostAddress& address, quint16 port) {
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        d->set_address_family(AF_INET6);
    const std::string host = address.toString().toStdString();
    const int bound =
        port == 0 ? d->bind_to_any_port(host) : (d->bind_to_port(host, port) ? port : -1);
    if (bound <= 0)
        return QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port);
    d->m_thread = std::thread([this] { d->listen_after_bind(); });
    // stop() only ends a loop that has begun: wait for it, so that a stop right after
    // the start cannot leave the accepting thread blocked for good.
    for (int waited = 0; waited < 2000 && !d->is_running(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return quint16(bound);
}

void AgentServer::stop() {
    if (!d->m_thread.joinable())
        return;
    d->stop();
    d->m_thread.join();
}

QByteArray AgentServer::answer(const QByteArray& input, const QHostAddress& client) {
    return d->answer(input, client);
}

} // namespace kavrel::brain
