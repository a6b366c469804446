/*
 * Sends one HTTP/1.1 request over a Unix socket and reads the answer without ever blocking past
 * the deadline. The socket is non-blocking, and each send and receive first waits in ready(),
 * which polls for the time that is left. The answer is gathered whole, up to the size limit, and
 * only then split into head and body, with dechunk() applied if the head asks for it. A failure
 * before a complete head sets the reply's error; a body that was cut short is returned with
 * truncated set.
 */
#include "unix_http.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavrel::brain {

namespace {

// Owns the descriptor, so each early return of the request closes it; copying is off because two
// owners would close it twice. If socket() failed, fd() is negative, and the caller has to check
// that.
class Socket {
public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads errno, so call it directly after the failed system call, before anything else can change
// it.
QString systemError(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Waits until the socket is ready for `events`; false once the deadline has passed.
bool ready(int fd, short events, const QDeadlineTimer& deadline) {
    while (!deadline.hasExpired()) {
        pollfd p{fd, events, 0};
        const qint64 left = deadline.remainingTime();
        // The wait is cut into slices of at most 60 s so that it fits poll()'s int: with 90 s left
        // it polls for 60, then for the rest. A deadline that never expires reports -1, which
        // poll() takes as no limit.
        const int result = ::poll(&p, 1, left < 0 ? -1 : int(qMin<qint64>(left, 60'000)));
        // Also true on a hang-up or socket error; the send or receive that follows then reports
        // it.
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// Takes the chunked transfer coding off; `complete` tells whether the last chunk was seen.
QByteArray dechunk(const QByteArray& in, bool& complete) {
    QByteArray out;
    qsizetype pos = 0;
    complete = false;
    for (;;) {
        const qsizetype eol = in.indexOf("\r\n", pos);
        if (eol < 0)
            return out;
        bool ok = false;
        // The size is hexadecimal and may carry an extension: "1a;x" gives 26.
        const qint64 size = in.mid(pos, eol - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return out;
        if (size == 0) {
            complete = true;
            return out;
        }
        pos = eol + 2;
        // The last chunk received may be cut off; what is there is kept, and complete stays false.
        const qsizetype take = qsizetype(qMin<qint64>(size, in.size() - pos));
        out.append(in.mid(pos, take));
        if (take < size)
            return out;
        // Skips the line break after the data. In "4\r\nWiki\r\n0\r\n\r\n" the data starts at 3,
        // so pos becomes 9, where the final "0" stands.
        pos += take + 2;
    }
}

} // namespace

UnixHttpReply unixHttpRequest(const QString& socketPath, const QByteArray& method,
                              const QByteArray& target, QDeadlineTimer deadline,
                              qsizetype maxBytes) {
    UnixHttpReply reply;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // An exact fit is refused too, as the path needs a terminating zero, which the zeroed address
    // supplies.
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        reply.error = QStringLiteral("socket path too long: ") + socketPath;
        return reply;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    Socket socket;
    // A Unix socket connects at once or not at all; a full backlog (EAGAIN) counts as not.
    if (socket.fd() < 0 ||
        ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        reply.error = systemError("cannot connect to", socketPath);
        return reply;
    }

    // "Connection: close" makes the server hang up after its answer, and that hang-up ends the
    // read loop below.
    const QByteArray request =
        method + ' ' + target + " HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n";
    for (qsizetype sent = 0; sent < request.size();) {
        if (!ready(socket.fd(), POLLOUT, deadline)) {
            reply.error = QStringLiteral("timed out sending to ") + socketPath;
            return reply;
        }
        // Without MSG_NOSIGNAL, a server that has hung up would end the whole process with
        // SIGPIPE.
        const ssize_t n = ::send(socket.fd(), request.constData() + sent,
                                 size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            reply.error = systemError("cannot send to", socketPath);
            return reply;
        }
        sent += qMax<ssize_t>(n, 0);
    }

    QByteArray raw;
    bool ended = false;
    // Of the ways out of this loop, only a close by the server sets ended; the size limit, the
    // deadline and a receive error leave it false.
    while (raw.size() < maxBytes && ready(socket.fd(), POLLIN, deadline)) {
        char buffer[65536];
        const ssize_t n = ::recv(socket.fd(), buffer,
                                 size_t(qMin<qsizetype>(sizeof buffer, maxBytes - raw.size())), 0);
        if (n == 0) {
            ended = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            break;
        }
        raw.append(buffer, n);
    }

    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        reply.error = QStringLiteral("no complete answer from ") + socketPath;
        return reply;
    }
    const QList<QByteArray> head = raw.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = head.first().simplified().split(' ');
    // value(1) gives an empty text if the line has no second word, so the status becomes 0.
    reply.status = statusLine.value(1).toInt();
    bool chunked = false;
    for (const QByteArray& line : head.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (line.left(colon).trimmed().toLower() == "transfer-encoding")
            chunked = line.mid(colon + 1).trimmed().toLower().contains("chunked");
    }
    reply.body = raw.mid(headEnd + 4);
    // An unchunked body counts as complete once the server has closed; for a chunked one dechunk()
    // overwrites this, as the last chunk proves the end by itself.
    bool complete = ended;
    if (chunked)
        reply.body = dechunk(reply.body, complete);
    reply.truncated = !complete;
    return reply;
}

} // namespace kavrel::brain
