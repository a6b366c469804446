#include "core/http.h"

#include "brain_pairing.h"
#include "core/extra_ca.h"
#include "http_response_reader.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslEllipticCurve>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace kavrel {

using namespace Qt::StringLiterals;

namespace {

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

    ~Exchange() override { m_result.resolve(HttpResult::failed(u"Request cancelled"_s)); }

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

    void open(const QUrl& url) {
        m_url = url;
        m_reader = HttpResponseReader(m_request.maxBodyBytes);
        m_bodyStarted = false;
        m_sslErrors.clear();
        const bool secure = url.scheme() == u"https"_s;
        if (!secure && url.scheme() != u"http"_s) {
            fail(u"Not an HTTP address: %1"_s.arg(url.toString()));
            return;
        }
        if (!secure && !m_request.pinnedKey.isEmpty()) {
            fail(u"A paired server is spoken to over TLS only, not at %1"_s.arg(url.toString()));
            return;
        }
        QTcpSocket* socket = nullptr;
        if (secure) {
            auto* tls = new QSslSocket(this);
            QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
            trust.setProtocol(QSsl::TlsV1_2OrLater);
            if (!m_request.extraCaFile.isEmpty())
                trust.addCaCertificates(m_request.extraCaFile);
            // A pinned server is judged by its key alone, below, once the handshake is done.
            if (!m_request.pinnedKey.isEmpty()) {
                trust.setPeerVerifyMode(QSslSocket::VerifyNone);
                // The Brain PC's key exchanges, offered first whatever the system prefers: a
                // first offer of P-384 (a system-wide setting may make it so) costs both sides
                // a round trip and its CPU in every poll. Where the backend names no curves
                // (schannel), it chooses.
                const QList<QSslEllipticCurve> curves{
                    QSslEllipticCurve::fromShortName(u"X25519"_s),
                    QSslEllipticCurve::fromShortName(u"prime256v1"_s)};
                if (std::all_of(curves.begin(), curves.end(),
                                [](const QSslEllipticCurve& c) { return c.isValid(); }))
                    trust.setEllipticCurves(curves);
            }
            tls->setSslConfiguration(trust);
            connect(tls, &QSslSocket::sslErrors, this, [this, tls](const QList<QSslError>& errors) {
                // The backend's own chain may stop short of the extra CA (schannel's does).
                if (!m_request.extraCaFile.isEmpty() && onlyUntrustedRoot(errors) &&
                    chainLeadsTo(tls->peerCertificateChain(), m_url.host(),
                                 m_request.extraCaFile)) {
                    tls->ignoreSslErrors(errors);
                    return;
                }
                for (const QSslError& error : errors)
                    m_sslErrors.append(error.errorString());
            });
            connect(tls, &QSslSocket::encrypted, this, [this, tls] {
                if (keyMatchesPin(*tls))
                    m_socket->write(requestBytes());
            });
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
            if (m_stall.isActive())
                m_stall.start();
            m_reader.feed(m_socket->readAll());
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

    // True without a pin; otherwise whether the server's key is the pinned one, the
    // exchange failing (before a byte of the request) when it is not.
    bool keyMatchesPin(const QSslSocket& tls) {
        if (m_request.pinnedKey.isEmpty())
            return true;
        const QByteArray offered = publicKeyPin(tls.peerCertificate().toDer());
        if (offered == m_request.pinnedKey)
            return true;
        HttpResult mismatch = HttpResult::failed(
            u"The server's key is not the paired one (paired %1, offered %2)"_s.arg(
                pinFingerprint(m_request.pinnedKey), pinFingerprint(offered)));
        mismatch.offeredPin = offered;
        finish(std::move(mismatch));
        return false;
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

    // Everything the reader has from the bytes so far.
    void parse() {
        for (;;) {
            switch (m_reader.next()) {
            case HttpResponseReader::Step::NeedMore:
                return;
            case HttpResponseReader::Step::Head:
                if (!judgeHead())
                    return;
                break;
            case HttpResponseReader::Step::Body:
                if (!takeBody(m_reader.piece()))
                    return;
                break;
            case HttpResponseReader::Step::Done:
                finish(HttpResult::answered(m_reader.head().status, std::exchange(m_body, {})));
                return;
            case HttpResponseReader::Step::Cut:
                fail(m_bodyStarted ? u"Connection closed before the whole body arrived"_s
                                   : u"Connection closed without an answer"_s);
                return;
            case HttpResponseReader::Step::Failed:
                fail(m_reader.error());
                return;
            }
        }
    }

    // What the final head makes of the exchange; false when that ended it.
    bool judgeHead() {
        const HttpResponseHead& head = m_reader.head();
        if (m_request.maxRedirects > 0 && isRedirect(head.status) && !head.location.isEmpty()) {
            redirect(head.location);
            return false;
        }
        if (m_request.statusOnly || head.status / 100 != 2) {
            finish(HttpResult::answered(head.status));
            return false;
        }
        m_bodyStarted = true;
        if (m_request.onHead) {
            if (const QString why = m_request.onHead(head.length); !why.isEmpty()) {
                fail(why);
                return false;
            }
        }
        return true;
    }

    // One piece of the body, kept or given to the sink; false when that ended the exchange.
    bool takeBody(const QByteArray& piece) {
        if (!m_request.sink) {
            m_body += piece;
            return true;
        }
        if (const QString why = m_request.sink(piece); !why.isEmpty()) {
            fail(why);
            return false;
        }
        return true;
    }

    void redirect(QByteArray location) {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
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
        m_reader.feed(m_socket->readAll());
        m_reader.close();
        parse();
    }

    void fail(const QString& why) {
        if (m_request.bodyOptional && m_bodyStarted)
            finish(HttpResult::answered(m_reader.head().status));
        else
            finish(HttpResult::failed(why));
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
    HttpResponseReader m_reader; // of the answer on the current connection
    QByteArray m_body;           // kept when there is no sink
    bool m_done = false;
    bool m_bodyStarted = false; // the answer's head has been judged: a body is read
    int m_redirects = 0;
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
