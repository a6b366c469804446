/*
 * Serves a release feed over HTTPS on loopback by putting a TLS front before a plain HTTP fixture.
 * A client's bytes are decrypted, copied to a backend socket of their own, and answered through
 * the fixture's unmatched-request hook; the reply travels back along the same pair. The version
 * and fault are shared state read anew for each request, so a change made on the control route
 * shows from the next request on. Without a usable certificate and key the constructor stops
 * before building the front, leaving the reason in error() and port() at 0.
 */
#include "release_feed.h"

#include "updates/release_statement.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslKey>
#include <QTcpSocket>

namespace kavrel::sim {

using namespace Qt::StringLiterals;

std::optional<QSslConfiguration> TlsFront::serverTls(const QString& certificateFile,
                                                     const QString& keyFile, QString* error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile);
    QFile keyPem(keyFile);
    // The key is parsed as an elliptic-curve PEM key, so an RSA key comes out null and is refused
    // just like a file that cannot be opened.
    const QSslKey key = keyPem.open(QIODevice::ReadOnly)
                            ? QSslKey(keyPem.readAll(), QSsl::Ec, QSsl::Pem)
                            : QSslKey();
    // `error` is written without a null check, so callers must pass a valid pointer; it stays
    // untouched on success.
    if (chain.isEmpty() || key.isNull()) {
        *error = u"No usable certificate in %1 or EC key in %2"_s.arg(certificateFile, keyFile);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    return tls;
}

TlsFront::TlsFront(quint16 backendPort, const QSslConfiguration& tls, quint16 port, QObject* parent)
    : QObject(parent), m_backendPort(backendPort) {
    // The configuration has to be in place before listen(), because the server uses it for the
    // handshake of each incoming connection.
    m_server.setSslConfiguration(tls);
    // The result is not checked here: whoever builds the front asks isListening() and takes the
    // reason from errorString().
    m_server.listen(QHostAddress::LocalHost, port);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        // QSslServer queues QSslSocket objects, which is what makes the downcast valid.
        while (QTcpSocket* client = m_server.nextPendingConnection())
            pipe(static_cast<QSslSocket*>(client));
    });
}

QString TlsFront::baseUrl() const {
    return u"https://127.0.0.1:%1"_s.arg(port());
}

void TlsFront::pipe(QSslSocket* client) {
    // The front takes the socket over from the server, and the backend socket is a child of the
    // client, so deleting the client frees the pair.
    client->setParent(this);
    auto* backend = new QTcpSocket(client);
    // The other socket is the context object, so the connection ends with it and the lambda cannot
    // write to a destroyed socket.
    connect(client, &QIODevice::readyRead, backend,
            [client, backend] { backend->write(client->readAll()); });
    connect(backend, &QIODevice::readyRead, client,
            [client, backend] { client->write(backend->readAll()); });
    // The fixture answers once and closes (or drops the connection): so does the front.
    connect(backend, &QAbstractSocket::disconnected, client, [client, backend] {
        // Bytes still unread are passed on first; disconnectFromHost() then waits for pending
        // writes, so the end of a reply is not cut off.
        client->write(backend->readAll());
        client->disconnectFromHost();
    });
    connect(client, &QAbstractSocket::disconnected, client, &QObject::deleteLater);
    backend->connectToHost(QHostAddress::LocalHost, m_backendPort);
    // Bytes that came in before readyRead was connected would raise no signal of their own. The
    // write must follow connectToHost(), which opens the socket and lets it buffer until the
    // connection stands.
    if (client->bytesAvailable() > 0)
        backend->write(client->readAll());
}

std::optional<ReleaseFeed::Fault> ReleaseFeed::faultNamed(const QString& name) {
    static const QHash<QString, Fault> names{
        {u"none"_s, Fault::None},
        {u"403"_s, Fault::Forbidden},
        {u"bad-json"_s, Fault::BadJson},
        {u"no-zip"_s, Fault::NoZipAsset},
        {u"no-address"_s, Fault::NoAddress},
        {u"tampered"_s, Fault::TamperedZip},
        {u"replayed"_s, Fault::Replayed},
    };
    const auto fault = names.constFind(name);
    // An unknown name gives no value rather than Fault::None, so a misspelt fault can be refused
    // instead of quietly serving a healthy feed.
    return fault == names.cend() ? std::nullopt : std::optional(*fault);
}

ReleaseFeed::ReleaseFeed(const Options& options, QObject* parent)
    : QObject(parent), m_options(options), m_out(stdout) {
    const std::optional<QSslConfiguration> tls =
        TlsFront::serverTls(options.certificateFile, options.keyFile, &m_error);
    if (!tls)
        return;
    m_backend.onUnmatched([this](const Request& request) { return answer(request); });
    // Qt::endl flushes after each request, so the log line appears at once even when stdout is a
    // pipe.
    m_backend.observe([this](const Request& request, const Reply& reply) {
        m_out << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << " release feed "
              << request.method << ' ' << request.target << " -> " << reply.status << Qt::endl;
    });
    m_front = std::make_unique<TlsFront>(m_backend.port(), *tls, options.port);
    if (!m_front->isListening())
        m_error =
            u"Cannot listen on 127.0.0.1:%1: %2"_s.arg(options.port).arg(m_front->errorString());
}

QString ReleaseFeed::feedPath() const {
    return u"/repos/%1/kavrel-distribution/releases/latest"_s.arg(m_options.owner);
}

void ReleaseFeed::addControlRoute(fixture::FixtureServer& control) {
    control.on("POST", "/release", [this](const Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // A missing fault counts as "none", so posting only {"version": "1.2.0"} after a "403"
        // changes the version and also clears the fault.
        const std::optional<Fault> fault = faultNamed(body.value(u"fault"_s).toString(u"none"_s));
        const QString version = body.value(u"version"_s).toString(m_options.version);
        if (!fault || version.isEmpty())
            return Reply::json(
                R"({"error":"fault is one of none, 403, bad-json, no-zip, no-address, tampered, replayed"})",
                400);
        // Both values are checked before either is stored, so a refused request leaves the feed as
        // it was.
        setFault(*fault);
        setVersion(version);
        return Reply::json(QJsonDocument(QJsonObject{{u"version"_s, version}}).toJson());
    });
}

Reply ReleaseFeed::answer(const Request& request) const {
    const QString path = QString::fromUtf8(request.path);
    const QString downloads = u"/%1/kavrel-distribution/releases/download/"_s.arg(m_options.owner);
    if (request.method != "GET")
        return Reply::withStatus(405);
    if (path == feedPath())
        return latestRelease();
    // Only the last path segment is looked at: a download under another tag still gets the ZIP
    // currently configured.
    if (path.startsWith(downloads))
        return releaseFile(path.section(u'/', -1));
    if (path.startsWith(u"/%1/kavrel-distribution/releases/tag/"_s.arg(m_options.owner))) {
        Reply page = Reply::json("<html><body><h1>Kavrel Admin release</h1></body></html>");
        page.contentType = "text/html";
        return page;
    }
    return Reply::json(R"({"message":"Not Found"})", 404);
}

Reply ReleaseFeed::latestRelease() const {
    if (m_fault == Fault::Forbidden)
        return Reply::json(R"({"message":"API rate limit exceeded"})", 403);
    if (m_fault == Fault::BadJson)
        return Reply::json(R"({"tag_name":"v)" + m_options.version.toUtf8() + R"(","assets":[)");

    // port() is the TLS front's port, so the addresses in the JSON lead clients back through HTTPS
    // and not to the plain backend.
    const QString base =
        u"https://127.0.0.1:%1/%2/kavrel-distribution/releases/"_s.arg(port()).arg(m_options.owner);
    const QString tag = u"v"_s + m_options.version;
    const QString zipName = u"kavrel-admin-%1.zip"_s.arg(m_options.version);
    const auto asset = [&](const QString& name) {
        return QJsonObject{{u"name"_s, name},
                           {u"browser_download_url"_s, base + u"download/"_s + tag + u'/' + name}};
    };
    // NoZipAsset and NoAddress keep this list with the notes alone; the remaining faults that get
    // this far need the ZIP and its signature.
    QJsonArray assets{asset(u"RELEASE-NOTES.txt"_s)};
    if (m_fault == Fault::None || m_fault == Fault::TamperedZip || m_fault == Fault::Replayed)
        assets = {asset(zipName), asset(zipName + u".sig"_s), asset(u"RELEASE-NOTES.txt"_s)};
    QJsonObject release{{u"tag_name"_s, tag},
                        {u"name"_s, u"Kavrel Admin "_s + m_options.version},
                        {u"assets"_s, assets}};
    if (m_fault != Fault::NoAddress)
        release.insert(u"html_url"_s, base + u"tag/"_s + tag);
    return Reply::json(QJsonDocument(release).toJson(QJsonDocument::Compact));
}

Reply ReleaseFeed::releaseFile(const QString& name) const {
    const bool signature = name.endsWith(u".zip.sig"_s);
    if (!signature && !name.endsWith(u".zip"_s)) {
        Reply notes = Reply::json("Kavrel Admin " + m_options.version.toUtf8() + "\n");
        notes.contentType = "text/plain";
        return notes;
    }
    // The ZIP is read again for each request, for the download and for its signature alike, so
    // both follow the file on disk.
    QFile file(m_options.zipFile);
    if (!file.open(QIODevice::ReadOnly))
        return Reply::json(R"({"message":"Not Found"})", 404);
    Reply reply = signature ? signatureOf(file.readAll()) : Reply::json(file.readAll());
    reply.contentType = "application/octet-stream";
    // One bit of the middle byte is flipped, byte 500 of a 1000-byte file, so the size stays right
    // and only the digest differs. The signature is still made over the untouched file.
    if (!signature && m_fault == Fault::TamperedZip && !reply.body.isEmpty())
        reply.body[reply.body.size() / 2] = char(reply.body.at(reply.body.size() / 2) ^ 0x01);
    return reply;
}

// Signed as the version on offer, or, in a replay, as the older release it really is.
Reply ReleaseFeed::signatureOf(const QByteArray& zip) const {
    QFile key(m_options.releaseKeyFile);
    // In a replay the signature covers the real digest but names the older version, while the JSON
    // goes on offering the newer one.
    const QString version =
        m_fault == Fault::Replayed ? m_options.replayedVersion : m_options.version;
    const QByteArray file =
        key.open(QIODevice::ReadOnly)
            ? signatureFile({version, QCryptographicHash::hash(zip, QCryptographicHash::Sha256)},
                            key.readAll())
            : QByteArray();
    // A key file that cannot be opened and an empty result from signatureFile() both end here.
    if (file.isEmpty())
        return Reply::json(R"({"message":"No release key to sign with"})", 404);
    return Reply::json(file);
}

} // namespace kavrel::sim
