#pragma once

#include "dev_addresses.h"
#include "fixture_server.h"

#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTextStream>

#include <optional>

namespace kavrel::sim {

using fixture::Reply;
using fixture::Request;

// Speaks TLS on a loopback port and passes the plain bytes to and from a fixture server,
// so every answer the fixture can give (statuses, redirects, delays, silence) is also
// given over HTTPS.
class TlsFront : public QObject {
public:
    // A certificate and key in PEM form; absent (with why in `error`) when either is unusable.
    static std::optional<QSslConfiguration> serverTls(const QString& certificateFile,
                                                      const QString& keyFile, QString* error);

    // Port 0: chosen by the system. isListening() tells whether the port could be had.
    TlsFront(quint16 backendPort, const QSslConfiguration& tls, quint16 port = 0,
             QObject* parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;

private:
    void pipe(QSslSocket* client);

    QSslServer m_server;
    quint16 m_backendPort;
};

// The release feed of the distribution repository over HTTPS: the latest-release JSON,
// the release page, and the release ZIP with its signature beside it, signed for whatever
// version the feed offers at the moment.
class ReleaseFeed : public QObject {
public:
    struct Options {
        quint16 port = dev::releasePort;
        QString owner = QStringLiteral("kavrel");
        QString version = QStringLiteral("1.1.0");
        QString zipFile;
        QString releaseKeyFile; // Ed25519 private key (PEM) that signs the release
        QString certificateFile;
        QString keyFile;
        // The genuine older release a replay passes off as the offered one.
        QString replayedVersion = QStringLiteral("1.0.0");
    };
    // What the feed can be told to get wrong.
    enum class Fault { None, Forbidden, BadJson, NoZipAsset, NoAddress, TamperedZip, Replayed };
    // "none", "403", "bad-json", "no-zip", "no-address", "tampered", "replayed"
    static std::optional<Fault> faultNamed(const QString& name);

    explicit ReleaseFeed(const Options& options, QObject* parent = nullptr);

    // Empty when the feed is being served, otherwise why not.
    QString error() const { return m_error; }
    quint16 port() const { return m_front ? m_front->port() : 0; }
    QString feedPath() const;

    void setVersion(const QString& version) { m_options.version = version; }
    void setFault(Fault fault) { m_fault = fault; }
    const QList<Request>& requests() const { return m_backend.requests(); }

    // POST /release {"version": "1.2.0", "fault": "403"} on the simulator's control API;
    // either member may be left out.
    void addControlRoute(fixture::FixtureServer& control);

private:
    Reply answer(const Request& request) const;
    Reply latestRelease() const;
    Reply releaseFile(const QString& name) const;
    Reply signatureOf(const QByteArray& zip) const;

    Options m_options;
    Fault m_fault = Fault::None;
    QString m_error;
    fixture::FixtureServer m_backend;
    std::unique_ptr<TlsFront> m_front;
    QTextStream m_out;
};

} // namespace kavrel::sim
