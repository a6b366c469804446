#include "http_server.h"

#include "log.h"
#include "request_guard.h"

#include <QHash>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcBrain, "kavrel.brain")

namespace kavrel::brain {

namespace {

using Clock = std::chrono::steady_clock;

AgentResponse errorResponse(int status, const char* detail) {
    return {status, QByteArray::fromStdString(nlohmann::json{{"detail", detail}}.dump())};
}

// An answer the parser never sees: a status and nothing else.
QByteArray bareAnswer(const char* status) {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Where a request's head stands: whole at its blank line, too large once `limit` bytes have
// come without one. Only the bytes from `searchFrom` on are new.
enum class Head { Incomplete, Whole, TooLarge };
Head headOf(const QByteArray& bytes, qsizetype searchFrom, qsizetype limit) {
    if (bytes.indexOf("\r\n\r\n", std::max<qsizetype>(0, searchFrom - 3)) >= 0)
        return Head::Whole;
    return bytes.size() >= limit ? Head::TooLarge : Head::Incomplete;
}

// The head without its Range lines, before the library sees them: it would match each
// against a regex whose recursion grows with the line (an 8 KiB one took over 2 MB of a
// worker's stack), then copy the answer once per range asked for.
QByteArray withoutRanges(const QByteArray& head) {
    const QByteArray lower = head.toLower();
    const qsizetype end = lower.indexOf("\r\n\r\n");
    QByteArray kept = head;
    for (qsizetype at = lower.lastIndexOf("\r\nrange:", end); at >= 0;
         at = at == 0 ? -1 : lower.lastIndexOf("\r\nrange:", at - 1))
        kept.remove(at, lower.indexOf("\r\n", at + 2) - at);
    return kept;
}

bool waitFor(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{sock, events, 0};
        const int ready = ::poll(&fd, 1, int(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Closes without destroying an answer: unread bytes at close() would reset the connection
// before the client has read what was sent.
void closeGently(int sock) {
    ::shutdown(sock, SHUT_WR);
    char drain[4096];
    for (int i = 0; i < 16 && ::recv(sock, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(sock);
}

// One TLS call's outcome told as a socket call's (see receive()).
ssize_t tlsOutcome(SSL* tls, int result, short& waits) {
    if (result > 0)
        return result;
    switch (SSL_get_error(tls, result)) {
    case SSL_ERROR_WANT_READ:
        waits = POLLIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        waits = POLLOUT;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        waits = 0;
        return -1;
    }
}

// A read on a connection, through its TLS when it has one, never waiting: the bytes read, 0 at
// the peer's end, or -1 with `waits` the poll event after which it may go on (0: none, the
// connection failed). transmit() is the same for a write.
ssize_t receive(int sock, SSL* tls, char* into, size_t size, short& waits) {
    if (tls) {
        ERR_clear_error();
        return tlsOutcome(tls, SSL_read(tls, into, int(size)), waits);
    }
    const ssize_t n = ::recv(sock, into, size, MSG_DONTWAIT);
    waits = n < 0 && (errno == EAGAIN || errno == EINTR) ? POLLIN : 0;
    return n;
}

ssize_t transmit(int sock, SSL* tls, const char* from, size_t size, short& waits) {
    if (tls) {
        ERR_clear_error();
        return tlsOutcome(tls, SSL_write(tls, from, int(size)), waits);
    }
    const ssize_t n = ::send(sock, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    waits = n < 0 && (errno == EAGAIN || errno == EINTR) ? POLLOUT : 0;
    return n;
}

// Closes a connection, first telling its TLS peer (once the handshake is done) that nothing
// more comes, so that it can tell the whole answer from a cut one.
void closeLink(int sock, SSL* tls) {
    if (tls && SSL_is_init_finished(tls)) {
        ERR_clear_error();
        SSL_shutdown(tls);
    }
    closeGently(sock);
}

// An answer sent as far as the socket takes it at once, then the close. A TLS connection whose
// handshake is not done is only closed: nothing can be said on it.
void answerAndClose(int sock, SSL* tls, const QByteArray& answer) {
    if (!tls || SSL_is_init_finished(tls)) {
        short waits = 0;
        [[maybe_unused]] const ssize_t sent =
            transmit(sock, tls, answer.constData(), size_t(answer.size()), waits);
    }
    closeLink(sock, tls);
}

// A request whose head has arrived whole, for the parser. Its answer leaves through the
// socket within the write time-out, or goes to `output` when there is no socket.
class HeadStream final : public httplib::Stream {
public:
    HeadStream(const QByteArray& head, const QHostAddress& client, int sock, SSL* tls,
               std::chrono::milliseconds writeTimeout)
        : m_head(head), m_client(client), m_sock(sock), m_tls(tls), m_writeTimeout(writeTimeout) {}

    bool is_readable() const override { return m_pos < m_head.size(); }
    bool is_writable() const override { return true; } // write() waits, within its deadline
    ssize_t read(char* ptr, size_t size) override {
        const qsizetype n = std::min<qsizetype>(qsizetype(size), m_head.size() - m_pos);
        std::memcpy(ptr, m_head.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (m_sock < 0) {
            output.append(ptr, qsizetype(size));
            return ssize_t(size);
        }
        if (!m_writeDeadline)
            m_writeDeadline = Clock::now() + m_writeTimeout;
        size_t sent = 0;
        short waits = POLLOUT;
        while (sent < size) {
            if (!waitFor(m_sock, waits, *m_writeDeadline))
                return -1;
            const ssize_t n = transmit(m_sock, m_tls, ptr + sent, size - sent, waits);
            if (n <= 0 && waits == 0)
                return -1;
            sent += size_t(std::max<ssize_t>(n, 0));
            waits = n > 0 ? POLLOUT : waits;
        }
        return ssize_t(sent);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_client.toString().toStdString();
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_sock; }

    QByteArray output;

private:
    const QByteArray& m_head;
    const QHostAddress m_client;
    const int m_sock;
    SSL* const m_tls; // null: plain
    const std::chrono::milliseconds m_writeTimeout;
    std::optional<Clock::time_point> m_writeDeadline;
    qsizetype m_pos = 0;
};

// The accepting thread's own hands: each connection is admitted or refused on it as soon as
// it is accepted, so that a refused one never takes a worker or a place in a queue.
class OnAcceptingThread final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Refusals of all sources together: one logged at once after a quiet interval, the later
// ones counted and written as one line when the interval since the last line has passed,
// with how many addresses sent them and the busiest. A flood from any number of addresses is
// then a line an interval, far below journald's rate limit.
class RefusalLog {
public:
    explicit RefusalLog(Clock::duration interval) : m_interval(interval) {}

    // True when the refusal was only counted, and a flush() is now due.
    bool note(const QHostAddress& source, const QString& reason, Clock::time_point now) {
        const std::lock_guard lock(m_mutex);
        if (m_unlogged == 0 && (!m_logged || now - *m_logged >= m_interval)) {
            m_logged = now;
            qCWarning(lcBrain, "refused %s: %s", qUtf8Printable(source.toString()),
                      qUtf8Printable(reason));
            return false;
        }
        if (const auto found = m_sources.find(source); found != m_sources.end())
            ++*found;
        else if (m_sources.size() < trackedSources)
            m_sources.insert(source, 1);
        else
            m_untracked = true;
        m_last = source.toString() + QStringLiteral(": ") + reason;
        return ++m_unlogged == 1;
    }

    // Logs the count when it is due; when the next one is due.
    std::optional<Clock::time_point> flush(Clock::time_point now) {
        const std::lock_guard lock(m_mutex);
        if (m_unlogged == 0)
            return std::nullopt;
        if (now - *m_logged < m_interval)
            return *m_logged + m_interval;
        QList<std::pair<int, QHostAddress>> busiest;
        for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it)
            busiest.append({it.value(), it.key()});
        const qsizetype shown = std::min<qsizetype>(3, busiest.size());
        std::partial_sort(busiest.begin(), busiest.begin() + shown, busiest.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList most;
        for (const auto& [count, source] : busiest.first(shown))
            most.append(QStringLiteral("%1 (%2)").arg(source.toString()).arg(count));
        qCWarning(lcBrain,
                  "refused %lld more times since the last line; sources: %s%lld, the most %s; "
                  "the last: %s",
                  qlonglong(m_unlogged), m_untracked ? "over " : "", qlonglong(m_sources.size()),
                  qUtf8Printable(most.join(QStringLiteral(", "))), qUtf8Printable(m_last));
        m_logged = now;
        m_unlogged = 0;
        m_sources.clear();
        m_untracked = false;
        return std::nullopt;
    }

private:
    static constexpr qsizetype trackedSources = 4096; // counted by address; past that in all
    const Clock::duration m_interval;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_logged; // the last line
    qint64 m_unlogged = 0;
    QHash<QHostAddress, int> m_sources; // the unlogged ones, by address
    bool m_untracked = false;
    QString m_last; // the last one counted
};

// Connections held at one stage, at most `most` in all and `mostPerSource` from one address.
class Places {
public:
    Places(int most, int mostPerSource) : m_most(most), m_mostPerSource(mostPerSource) {}

    // False when `peer` may not have one more.
    bool take(const QHostAddress& peer) {
        int& fromPeer = m_perSource[peer];
        if (m_held >= m_most || fromPeer >= m_mostPerSource) {
            if (fromPeer == 0)
                m_perSource.remove(peer);
            return false;
        }
        ++m_held;
        ++fromPeer;
        return true;
    }
    void release(const QHostAddress& peer) {
        --m_held;
        if (--m_perSource[peer] <= 0)
            m_perSource.remove(peer);
    }

private:
    const int m_most;
    const int m_mostPerSource;
    int m_held = 0;
    QHash<QHostAddress, int> m_perSource;
};

QHostAddress peerOf(int sock) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

AgentRequest agentRequestOf(const httplib::Request& req) {
    AgentRequest request =
        agentRequest(QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.target),
                     QHostAddress(QString::fromStdString(req.remote_addr)));
    for (const auto& [name, value] : req.headers)
        request.headers.insert(QByteArray::fromStdString(name).toLower(),
                               QByteArray::fromStdString(value));
    return request;
}

// A connection the service holds, from accept until its head has arrived (its TLS
// handshake, when it has one, first).
struct Arriving {
    int sock;
    QHostAddress peer;
    Clock::time_point accepted;
    QByteArray head;
    std::shared_ptr<SSL> tls; // null: plain
    short waits = POLLIN;     // what its next step waits for
    SSL* ssl() const { return tls.get(); }
    bool shaking() const { return tls && !SSL_is_init_finished(tls.get()); }
};

} // namespace

// Three kinds of thread: cpp-httplib's accepting thread admits or refuses each connection;
// one intake thread reads the heads of all admitted ones at once, so that a client that is
// slow or sends nothing holds no worker; the workers parse whole heads and answer.
class AgentServer::Impl : public httplib::Server {
public:
    Impl(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes, RequestRules rules,
         std::function<void()> acceptFailed)
        : m_limits(limits), m_allow(std::move(allow)), m_routes(std::move(routes)),
          m_rules(std::move(rules)), m_acceptFailed(std::move(acceptFailed)),
          m_refusals(limits.refusalLogInterval),
          m_unproven(limits.maxConnections, limits.maxPerSource),
          m_proven(limits.maxConnections, limits.maxPerSource) {
        new_task_queue = [] { return new OnAcceptingThread; };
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

    std::variant<quint16, QString> serveOn(const QHostAddress& address, quint16 port) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            set_address_family(AF_INET6);
        const std::string host = address.toString().toStdString();
        const int bound =
            port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
        if (bound <= 0)
            return QStringLiteral("cannot listen on %1 port %2").arg(address.toString()).arg(port);
        // The library listens with a backlog of 5: a burst of connections would have the
        // kernel drop the handshakes of the clients behind it, who retry only a second later.
        ::listen(svr_sock_, SOMAXCONN);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_stopping = false;
        m_workers = std::make_unique<httplib::ThreadPool>(size_t(m_limits.workers));
        m_intake = std::thread([this] { readHeads(); });
        m_accepting = std::thread([this] { accept(); });
        // stop() only ends a loop that has begun: wait for it, so that a stop right after
        // the start cannot leave the accepting thread blocked for good.
        for (int waited = 0; waited < 2000 && !is_running(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return quint16(bound);
    }

    void shutDown() {
        if (!m_accepting.joinable())
            return;
        stop();
        m_accepting.join();
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        m_intake.join();
        m_workers->shutdown();
        m_workers.reset();
        // The counts not yet due are logged now rather than lost with the service.
        m_refusals.flush(Clock::time_point::max());
        ::close(m_wake);
        m_wake = -1;
    }

    QByteArray answer(const QByteArray& input, const QHostAddress& client) {
        if (!isAllowed(m_allow, client)) {
            refuse(client, notAllowed());
            return {};
        }
        const QByteArray head = input.left(m_limits.maxRequestBytes);
        if (headOf(head, 0, m_limits.maxRequestBytes) == Head::TooLarge)
            return refuseTooLarge(client);
        return serve(head, client, -1, nullptr);
    }

    void setToken(const QByteArray& token) {
        const std::lock_guard lock(m_rulesMutex);
        m_rules.token = token;
    }

    void setTls(std::shared_ptr<const ServerTls> tls) {
        const std::lock_guard lock(m_rulesMutex);
        m_tls = std::move(tls);
    }

private:
    RequestRules rules() const {
        const std::lock_guard lock(m_rulesMutex);
        return m_rules;
    }
    std::shared_ptr<const ServerTls> tls() const {
        const std::lock_guard lock(m_rulesMutex);
        return m_tls;
    }

    static QString notAllowed() { return QStringLiteral("not in the allowed networks"); }

    AgentResponse route(const httplib::Request& req) {
        const AgentRequest request = agentRequestOf(req);
        if (!request.path.startsWith(u'/'))
            return errorResponse(400, "Bad Request");
        if (const std::optional<Refusal> refusal = refusalOf(rules(), request)) {
            refuse(request.client, QStringLiteral("%1 (%2 %3)")
                                       .arg(refusal->reason, QString::fromLatin1(request.method),
                                            request.path.left(200)));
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

    // The accepting thread. The library ends its loop at any error of accept() but EMFILE,
    // EINTR and EAGAIN, and closes the listening socket: the service is then told, as
    // listening again would leave the port to anyone for a moment.
    void accept() {
        if (listen_after_bind())
            return; // stopped
        const int error = errno;
        qCCritical(lcBrain, "error: no longer accepting connections (accept: %s)",
                   std::strerror(error));
        if (m_acceptFailed)
            m_acceptFailed();
    }

    QByteArray serve(const QByteArray& head, const QHostAddress& client, int sock, SSL* tls) {
        const QByteArray parsed = withoutRanges(head);
        HeadStream stream(parsed, client, sock, tls, m_limits.writeTimeout);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request& req) {
            // Only what the routes use of HTTP, so that no request costs more than its
            // answer once. No compression: brotli of a week's history takes seconds. No
            // interim "100 Continue": no body is ever read.
            req.headers.erase("Accept-Encoding");
            req.headers.erase("Expect");
        });
        return stream.output;
    }

    void refuse(const QHostAddress& peer, const QString& reason) {
        if (m_refusals.note(peer, reason, Clock::now()))
            wake(); // the intake thread logs the count when it is due
    }

    QByteArray refuseTooLarge(const QHostAddress& peer) {
        refuse(peer, QStringLiteral("request head over %1 bytes").arg(m_limits.maxRequestBytes));
        return bareAnswer("413 Content Too Large");
    }

    // On the accepting thread, for each connection as it is accepted. An allowed one always
    // goes to the intake, which makes room for it; the accepting thread waits while the
    // intake has not yet taken the ones before, and the kernel's backlog holds the next.
    bool process_and_close_socket(socket_t sock) override {
        const QHostAddress peer = peerOf(sock);
        if (!isAllowed(m_allow, peer)) {
            ::close(sock);
            refuse(peer, notAllowed());
            return false;
        }
        std::shared_ptr<SSL> link;
        if (const std::shared_ptr<const ServerTls> tls = this->tls()) {
            link.reset(tls->accept(sock), SSL_free);
            if (!link) {
                ::close(sock);
                refuse(peer, QStringLiteral("no memory for a TLS connection"));
                return false;
            }
        }
        {
            std::unique_lock lock(m_mutex);
            m_taken.wait(lock,
                         [this] { return qsizetype(m_arrived.size()) < m_limits.maxConnections; });
            m_arrived.push_back({sock, peer, Clock::now(), {}, std::move(link)});
        }
        wake();
        return true;
    }

    void wake() {
        if (m_wake >= 0)
            ::eventfd_write(m_wake, 1);
    }

    // The intake thread: reads every admitted connection's head as its bytes come, hands a
    // whole one to the workers, and answers the ones over a limit itself.
    void readHeads() {
        std::vector<Arriving> reading; // oldest first
        std::vector<pollfd> polled;
        bool arrived = false;
        std::optional<Clock::time_point> settling; // when one over the caps may be evicted
        for (;;) {
            const auto now = Clock::now();
            std::optional<Clock::time_point> next = m_refusals.flush(now);
            if (settling)
                next = std::min(next.value_or(Clock::time_point::max()), *settling);
            std::erase_if(reading, [&](const Arriving& connection) {
                const auto deadline = connection.accepted + m_limits.readTimeout;
                if (now < deadline) {
                    next = std::min(next.value_or(Clock::time_point::max()), deadline);
                    return false;
                }
                refuse(connection.peer, QStringLiteral("%1 not complete within %2 ms")
                                            .arg(stageOf(connection))
                                            .arg(m_limits.readTimeout.count()));
                answerAndClose(connection.sock, connection.ssl(),
                               bareAnswer("408 Request Timeout"));
                return true;
            });
            polled.assign(1, {m_wake, POLLIN, 0});
            for (const Arriving& connection : reading)
                polled.push_back({connection.sock, connection.waits, 0});
            // New connections are looked at before any is evicted for them: a head already
            // there is taken, not lost.
            const int timeout =
                arrived ? 0
                : next  ? int(std::max<qint64>(
                             0, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()))
                        : -1; // nothing to wait for but bytes
            const int ready = ::poll(polled.data(), polled.size(), timeout);
            if (ready > 0) {
                eventfd_t ignored;
                if (polled[0].revents)
                    ::eventfd_read(m_wake, &ignored);
                std::vector<Arriving> still;
                for (std::size_t i = 0; i < reading.size(); ++i) {
                    if (!polled[i + 1].revents || !readSome(reading[i]))
                        still.push_back(std::move(reading[i]));
                }
                reading.swap(still);
            }
            settling = evictOverCaps(reading, Clock::now());
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                arrived = !m_arrived.empty();
                std::move(m_arrived.begin(), m_arrived.end(), std::back_inserter(reading));
                m_arrived.clear();
            }
            m_taken.notify_all();
        }
        const std::lock_guard lock(m_mutex);
        std::move(m_arrived.begin(), m_arrived.end(), std::back_inserter(reading));
        m_arrived.clear();
        for (const Arriving& connection : reading)
            ::close(connection.sock);
    }

    // How many times its cap the intake holds before a connection that has not settled may
    // go: eight neighbours holding their eight places each, reopened as fast as they are
    // closed, are twice the cap by themselves, so twice would judge the dashboard's fresh
    // connection like theirs. At most this many heads of 16 KiB are held: 4 MiB.
    static constexpr int crowdedFactor = 8;

    // Past the intake's caps, a connection goes until none is over: the oldest of the address
    // holding the most, once it has had `settleTime` from its accept for its head to come (a
    // client sends it right after the handshake). When the intake is crowded and none
    // of that address has settled, the oldest settled one of any address goes, and only when
    // none at all has settled the oldest of that address: a connection in its first moments
    // (the dashboard's, its head on the way) goes last, even while neighbours reopen theirs as
    // fast as they are closed. When one must wait to settle, the time it may go.
    std::optional<Clock::time_point> evictOverCaps(std::vector<Arriving>& reading,
                                                   Clock::time_point now) {
        for (;;) {
            QHash<QHostAddress, int> held;
            int most = 0;
            for (const Arriving& connection : reading)
                most = std::max(most, ++held[connection.peer]);
            if (qsizetype(reading.size()) <= m_limits.maxConnections &&
                most <= m_limits.maxPerSource)
                return std::nullopt;
            const bool crowded =
                qsizetype(reading.size()) > crowdedFactor * m_limits.maxConnections;
            const auto ofTheMost = [&](const Arriving& c) { return held.value(c.peer) == most; };
            const auto settled = [&](const Arriving& c) {
                return now >= c.accepted + m_limits.settleTime;
            };
            auto evicted = std::find_if(reading.begin(), reading.end(), [&](const Arriving& c) {
                return ofTheMost(c) && settled(c);
            });
            if (evicted == reading.end() && crowded)
                evicted = std::find_if(reading.begin(), reading.end(), settled);
            if (evicted == reading.end() && crowded)
                evicted = std::find_if(reading.begin(), reading.end(), ofTheMost);
            if (evicted == reading.end()) {
                std::optional<Clock::time_point> settling;
                for (const Arriving& c : reading)
                    if (ofTheMost(c))
                        settling = std::min(settling.value_or(Clock::time_point::max()),
                                            c.accepted + m_limits.settleTime);
                return settling;
            }
            refuse(evicted->peer,
                   QStringLiteral("%1 not complete when a newer connection needed its place (%2 "
                                  "from this address, %3 in all)")
                       .arg(stageOf(*evicted))
                       .arg(held.value(evicted->peer))
                       .arg(reading.size()));
            answerAndClose(evicted->sock, evicted->ssl(), bareAnswer("503 Service Unavailable"));
            reading.erase(evicted);
        }
    }

    static QString stageOf(const Arriving& connection) {
        return connection.shaking() ? QStringLiteral("TLS handshake")
                                    : QStringLiteral("request head");
    }

    // True when the connection has left the intake: handed to a worker, answered or gone.
    bool readSome(Arriving& connection) {
        if (connection.shaking() && !shakeHands(connection))
            return true;
        if (connection.shaking())
            return false;
        char buffer[4096];
        // What TLS has decrypted waits inside it, unseen by poll(): read until it wants bytes.
        for (;;) {
            const qsizetype room = m_limits.maxRequestBytes - connection.head.size();
            const ssize_t n = receive(connection.sock, connection.ssl(), buffer,
                                      std::min<size_t>(sizeof buffer, room), connection.waits);
            if (n < 0 && connection.waits != 0)
                return false;
            if (n < 0) {
                ::close(connection.sock);
                return true;
            }
            const qsizetype before = connection.head.size();
            connection.head.append(buffer, n);
            const Head head = headOf(connection.head, before, m_limits.maxRequestBytes);
            if (head == Head::TooLarge) {
                answerAndClose(connection.sock, connection.ssl(), refuseTooLarge(connection.peer));
                return true;
            }
            // At the end of what the client sends, the parser says what is missing.
            if (head == Head::Whole || n == 0) {
                handOver(std::move(connection));
                return true;
            }
        }
    }

    // One step of a TLS handshake, as far as the client's bytes allow. False when it failed:
    // the connection is then closed and its TLS gone, with a plain "400" to a client that
    // spoke plain HTTP, so that its owner sees why.
    bool shakeHands(Arriving& connection) {
        ERR_clear_error();
        const int result = SSL_do_handshake(connection.ssl());
        if (tlsOutcome(connection.ssl(), result, connection.waits) > 0 || connection.waits != 0)
            return true;
        const unsigned long error = ERR_peek_error();
        const bool plain = ERR_GET_REASON(error) == SSL_R_HTTP_REQUEST;
        char reason[256] = "the client closed the connection";
        if (error != 0)
            ERR_error_string_n(error, reason, sizeof reason);
        ERR_clear_error();
        refuse(connection.peer,
               plain ? QStringLiteral("plain HTTP sent to the TLS port")
                     : QStringLiteral("TLS handshake failed: %1").arg(QLatin1StringView(reason)));
        if (plain)
            answerAndClose(connection.sock, nullptr, bareAnswer("400 Bad Request"));
        else
            ::close(connection.sock);
        connection.tls.reset();
        return false;
    }

    // A whole head to the workers, in the places of those that show the token or of those that
    // do not: a stranger's requests, however many, never take the owner's.
    void handOver(Arriving connection) {
        const bool proven = headShowsToken(rules(), connection.head);
        Places& places = proven ? m_proven : m_unproven;
        bool taken = false;
        {
            const std::lock_guard lock(m_mutex);
            taken = places.take(connection.peer);
        }
        if (!taken) {
            answerAndClose(connection.sock, connection.ssl(),
                           bareAnswer("503 Service Unavailable"));
            refuse(connection.peer,
                   QStringLiteral("over %1 requests waiting for an answer (%2 from one address)")
                       .arg(m_limits.maxConnections)
                       .arg(m_limits.maxPerSource));
            return;
        }
        m_workers->enqueue([this, connection, &places] {
            serve(connection.head, connection.peer, connection.sock, connection.ssl());
            closeLink(connection.sock, connection.ssl());
            const std::lock_guard lock(m_mutex);
            places.release(connection.peer);
        });
    }

    const ServerLimits m_limits;
    const QList<Subnet> m_allow;
    const QList<AgentRoutes*> m_routes;
    mutable std::mutex m_rulesMutex; // the token changes on SIGHUP, under the workers' feet
    RequestRules m_rules;
    std::shared_ptr<const ServerTls> m_tls; // null: plain HTTP
    const std::function<void()> m_acceptFailed;
    RefusalLog m_refusals;

    std::mutex m_mutex;              // guards what follows, to the threads
    std::vector<Arriving> m_arrived; // admitted, not yet taken by the intake thread
    std::condition_variable m_taken; // the intake thread took them
    Places m_unproven;               // whole heads that do not show the token
    Places m_proven;                 // and those that do
    bool m_stopping = false;

    int m_wake = -1; // an eventfd: something for the intake thread to look at
    std::unique_ptr<httplib::ThreadPool> m_workers;
    std::thread m_intake;
    std::thread m_accepting;
};

AgentServer::AgentServer(ServerLimits limits, QList<Subnet> allow, QList<AgentRoutes*> routes,
                         RequestRules rules, std::function<void()> acceptFailed)
    : m_impl(std::make_unique<Impl>(limits, std::move(allow), std::move(routes), std::move(rules),
                                    std::move(acceptFailed))) {}

AgentServer::~AgentServer() {
    stop();
}

std::variant<quint16, QString> AgentServer::start(const QHostAddress& address, quint16 port) {
    return m_impl->serveOn(address, port);
}

void AgentServer::stop() {
    m_impl->shutDown();
}

void AgentServer::setToken(const QByteArray& token) {
    m_impl->setToken(token);
}

void AgentServer::setTls(std::shared_ptr<const ServerTls> tls) {
    m_impl->setTls(std::move(tls));
}

QByteArray AgentServer::answer(const QByteArray& input, const QHostAddress& client) {
    return m_impl->answer(input, client);
}

} // namespace kavrel::brain
