/*
 * Speaks HTTP/1.1 directly over a TCP or TLS socket, driven by socket signals and two timers.
 * open() connects and sends the request; arriving bytes collect in m_buffer, and parse() resumes
 * from the flags its last run left, so a head or body may be split anywhere. Body bytes pass
 * through takeBody() to the result or the sink. finish() stops the timers, drops the socket and
 * resolves the promise, and its first call wins; fail() also ends there, while destroying the
 * owner resolves through the destructor.
 */
#include "core/http.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

// A status line and headers beyond this are not an answer worth reading.
constexpr qsizetype maxHeadBytes = 64 * 1024;
// A chunk-size line is a hex number and maybe an extension.
constexpr qsizetype maxChunkLineBytes = 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request from its connection to its result. Each exchange opens its own socket (and a
// new one per redirect) and closes it at the end, so that no request depends on another's
// connection: Qt's network manager re-sends a GET when a connection closes unanswered and
// queues requests past six connections per host, which is what this replaces.
class Exchange : public QObject {
public:
    // The bounds start before open(), so resolving the name and connecting count towards both.
    // open() may fail at once, for instance on an ftp address; the result then waits in the
    // promise for a coroutine that awaits it later.
    Exchange(QObject* owner, HttpRequest request, Promise<HttpResult> result)
        : QObject(owner), m_request(std::move(request)), m_result(std::move(result)) {
        startBound(m_deadline, m_request.deadline, u"Timed out after %1 ms"_s);
        startBound(m_stall, m_request.stallTimeout, u"Nothing arrived for %1 ms"_s);
        open(m_request.url);
    }

    // Covers an owner destroyed midway. After finish() this changes nothing, since a Promise keeps
    // its first value.
    ~Exchange() override { m_result.resolve({0, {}, u"Request cancelled"_s}); }

private:
    void startBound(QTimer& timer, std::chrono::milliseconds after, const QString& why) {
        if (after.count() <= 0)
            return;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may give up 5 % early
        connect(&timer, &QTimer::timeout, this,
                [this, why, after] { fail(why.arg(after.count())); });
        timer.start(after);
    }

    // Runs for the first address and again for each redirect, so it clears what belongs to one
    // connection. The redirect count and both timers carry on, and m_received needs no reset
    // because a redirect is followed before any body is taken.
    void open(const QUrl& url) {
        m_url = url;
        m_buffer.clear();
        m_headDone = false;
        m_bodyStarted = false;
        m_sslErrors.clear();
        const bool secure = url.scheme() == u"https"_s;
        if (!secure && url.scheme() != u"http"_s) {
            fail(u"Not an HTTP address: %1"_s.arg(url.toString()));
            return;
        }
        QTcpSocket* socket = nullptr;
        if (secure) {
            auto* tls = new QSslSocket(this);
            QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
            if (!m_request.extraCaFile.isEmpty())
                trust.addCaCertificates(m_request.extraCaFile);
            tls->setSslConfiguration(trust);
            // Only the texts are kept here. Nothing ignores the errors, so the handshake fails and
            // the errorOccurred handler reports them in place of the socket's general message.
            connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
                for (const QSslError& error : errors)
                    m_sslErrors.append(error.errorString());
            });
            connect(tls, &QSslSocket::encrypted, this, [this] { m_socket->write(requestBytes()); });
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
            connect(socket, &QTcpSocket::connected, this,
                    [this] { m_socket->write(requestBytes()); });
        }
        m_socket = socket;
        // The Brain PC, the feed and the releases are reached directly; a proxy from the
        // environment must not see (or swallow) their traffic.
        socket->setProxy(QNetworkProxy::NoProxy);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            // An inactive timer means the bound is off. Otherwise each arrival restarts it in
            // full: with 5000 ms, bytes every 4 s keep the exchange going until the deadline.
            if (m_stall.isActive())
                m_stall.start();
            m_buffer += m_socket->readAll();
            parse();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::RemoteHostClosedError)
                        closed();
                    else if (!m_sslErrors.isEmpty())
                        fail(u"SSL handshake failed: "_s + m_sslErrors.join(u"; "_s));
                    else
                        fail(m_socket->errorString());
                });
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        if (secure)
            static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
        else
            socket->connectToHost(url.host(), port);
    }

    // Path /a with query x=1 gives the target /a?x=1; an empty path becomes /, as the request line
    // needs one. Host keeps an explicit port but drops user info. A method other than GET declares
    // a length of 0, so the server does not wait for a body.
    QByteArray requestBytes() const {
        QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (m_url.hasQuery())
            target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray head =
            m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " +
            m_url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() +
            "\r\nConnection: close\r\n";
        if (m_request.method != "GET")
            head += "Content-Length: 0\r\n";
        for (const auto& [name, value] : m_request.headers)
            head += name + ": " + value + "\r\n";
        return head + "\r\n";
    }

    // Status line and headers; false when they are not HTTP/1.x.
    bool readHead(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        bool ok = false;
        m_status = statusLine.value(1).toInt(&ok);
        if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || m_status < 100 || m_status > 599)
            return false;
        // Reset for each head, so that values from an interim 1xx head do not reach the final
        // answer.
        m_length = -1;
        m_chunked = false;
        m_location.clear();
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return false;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                m_length = value.toLongLong(&ok);
                if (!ok || m_length < 0)
                    return false;
            } else if (name == "transfer-encoding") {
                m_chunked = value.toLower().endsWith("chunked");
            } else if (name == "location") {
                m_location = value;
            }
        }
        if (m_status == 204)
            m_length = 0; // an answer without content, whatever it declares
        return true;
    }

    // Called after every arrival and once more at the close. The order matters: a redirect is
    // followed before its status can end the exchange, and a status-only or non-2xx answer ends
    // before onHead, the size limit or the sink sees it.
    void parse() {
        while (!m_headDone) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_buffer.size() > maxHeadBytes)
                    fail(u"Response head larger than %1 bytes"_s.arg(maxHeadBytes));
                return;
            }
            if (!readHead(m_buffer.left(end))) {
                fail(u"Malformed response head"_s);
                return;
            }
            m_buffer.remove(0, end + 4);
            m_headDone = m_status >= 200; // an interim 1xx head precedes the answer
        }
        if (m_request.maxRedirects > 0 && isRedirect(m_status) && !m_location.isEmpty()) {
            redirect();
            return;
        }
        if (m_request.statusOnly || m_status / 100 != 2) {
            finish({m_status, {}, {}});
            return;
        }
        if (!m_bodyStarted) {
            // Set before onHead is asked: it keeps the check to one per answer, and lets fail()
            // turn a refusal into the bare status when the body is optional.
            m_bodyStarted = true;
            if (m_request.onHead) {
                if (const QString why = m_request.onHead(m_length); !why.isEmpty()) {
                    fail(why);
                    return;
                }
            }
            if (m_length > m_request.maxBodyBytes) {
                fail(u"The answer declares %1 bytes, more than the %2 allowed"_s.arg(m_length).arg(
                    m_request.maxBodyBytes));
                return;
            }
        }
        if (m_chunked) {
            readChunks();
            return;
        }
        // Whatever comes after the declared length is not read.
        const qsizetype take =
            m_length < 0 ? m_buffer.size()
                         : qsizetype(qMin<qint64>(m_buffer.size(), m_length - m_received));
        // With 10 bytes declared, 7 received and 5 in the buffer, 3 are taken and the other 2
        // dropped.
        if (take > 0 && !takeBody(m_buffer.left(take)))
            return;
        m_buffer.clear();
        // A declared length of 0 ends here at once, without takeBody(). With no length, m_length
        // stays -1 and closed() ends the body.
        if (m_length >= 0 && m_received == m_length)
            finishBody();
    }

    // One piece of the body, kept or given to the sink; false when that ended the exchange.
    bool takeBody(const QByteArray& piece) {
        // Counted before the piece is kept or handed on, so the piece that crosses the limit
        // reaches neither m_body nor the sink.
        m_received += piece.size();
        QString why;
        if (m_received > m_request.maxBodyBytes)
            why = tooLarge();
        else if (m_request.sink)
            why = m_request.sink(piece);
        else
            m_body += piece;
        if (!why.isEmpty())
            fail(why);
        return !m_done;
    }

    void finishBody() { finish({m_status, std::exchange(m_body, {}), {}}); }

    void readChunks() {
        for (;;) {
            if (m_chunkLeft > 0) {
                const qsizetype take = qsizetype(qMin<qint64>(m_chunkLeft, m_buffer.size()));
                if (take > 0 && !takeBody(m_buffer.left(take)))
                    return;
                m_buffer.remove(0, take);
                m_chunkLeft -= take;
                if (m_chunkLeft > 0)
                    return;
                m_chunkEndPending = true;
            }
            if (m_chunkEndPending) {
                if (m_buffer.size() < 2)
                    return;
                if (!m_buffer.startsWith("\r\n")) {
                    fail(u"Malformed chunked body"_s);
                    return;
                }
                m_buffer.remove(0, 2);
                m_chunkEndPending = false;
            }
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0) {
                if (m_buffer.size() > maxChunkLineBytes)
                    fail(u"Malformed chunked body"_s);
                return;
            }
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (m_trailers) {
                if (line.isEmpty()) {
                    finishBody();
                    return;
                }
                continue;
            }
            bool ok = false;
            const qint64 size = line.split(';').constFirst().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(u"Malformed chunked body"_s);
                return;
            }
            // Subtracting avoids the overflow that adding a huge size to m_received could cause.
            // With 100 bytes allowed and 90 received, a size line of 10 is hex for 16, more than
            // the 10 left, and is refused before its data is read.
            if (size > m_request.maxBodyBytes - m_received) {
                fail(tooLarge());
                return;
            }
            m_trailers = size == 0;
            m_chunkLeft = size;
        }
    }

    // A relative Location is resolved against the current address. With maxRedirects at 5, the
    // sixth redirect fails. A target that is neither http nor https is refused too, here or in
    // open().
    void redirect() {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(m_location));
        if (++m_redirects > m_request.maxRedirects)
            fail(u"Too many redirects (more than %1)"_s.arg(m_request.maxRedirects));
        else if (m_url.scheme() == u"https"_s && next.scheme() != u"https"_s)
            fail(u"Redirect from HTTPS to a less safe address refused: %1"_s.arg(next.toString()));
        else {
            dropSocket();
            open(next);
        }
    }

    // The server closed the connection: the end of a body that runs until then, or an
    // answer cut short.
    void closed() {
        if (m_done)
            return;
        m_buffer += m_socket->readAll();
        parse();
        if (m_done)
            return;
        if (!m_headDone)
            fail(u"Connection closed without an answer"_s);
        else if (!m_chunked && m_length < 0)
            finishBody();
        else
            fail(u"Connection closed before the whole body arrived"_s);
    }

    QString tooLarge() const {
        return u"The answer goes on past the %1 bytes allowed"_s.arg(m_request.maxBodyBytes);
    }
    // With bodyOptional, a failure after a 2xx head keeps its status and loses the reason. Before
    // that, or without the flag, the status is 0 and the reason becomes the error.
    void fail(const QString& why) {
        if (m_request.bodyOptional && m_bodyStarted)
            finish({m_status, {}, {}});
        else
            finish({0, {}, why});
    }

    // Disconnecting first keeps abort() from calling closed() on this exchange. The socket is
    // deleted later because this can run inside one of its own signals.
    void dropSocket() {
        if (QTcpSocket* socket = std::exchange(m_socket, nullptr)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }

    // m_done is set first so that a later ending returns at once. The deletion is deferred because
    // parse() or a timer's signal may still be on the stack.
    void finish(HttpResult result) {
        if (m_done)
            return;
        m_done = true;
        m_deadline.stop();
        m_stall.stop();
        dropSocket();
        deleteLater();
        // Last: the waiting coroutine resumes inside this call.
        m_result.resolve(std::move(result));
    }

    HttpRequest m_request;
    Promise<HttpResult> m_result;
    QTimer m_deadline;
    QTimer m_stall;
    QUrl m_url;
    QTcpSocket* m_socket = nullptr;
    QStringList m_sslErrors;
    QByteArray m_buffer; // received and not yet read
    QByteArray m_body;   // kept when there is no sink
    qint64 m_received = 0;
    bool m_done = false;
    bool m_headDone = false;
    bool m_bodyStarted = false; // the answer's head has been judged
    int m_status = 0;
    qint64 m_length = -1; // Content-Length; -1: none
    bool m_chunked = false;
    QByteArray m_location;
    int m_redirects = 0;
    qint64 m_chunkLeft = 0;
    bool m_chunkEndPending = false;
    bool m_trailers = false;
};

} // namespace

// Both time bounds stay off and maxBodyBytes stays 0, so the caller sets them: at 0, even one body
// byte of a 2xx answer is refused unless statusOnly is set.
HttpRequest outsideRequest(const QUrl& url, const QString& extraCaFile) {
    HttpRequest request;
    request.url = url;
    request.maxRedirects = 5;
    request.extraCaFile = extraCaFile;
    return request;
}

// The exchange is a child of `owner` and deletes itself after finish(). The returned Promise
// shares its state with the exchange's copy, and may already be resolved on return.
Promise<HttpResult> sendRequest(QObject* owner, HttpRequest request) {
    Promise<HttpResult> result;
    new Exchange(owner, std::move(request), result);
    return result;
}

} // namespace kavrel
