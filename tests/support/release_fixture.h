#pragma once

#include "core/settings.h"
#include "fixture_server.h"
#include "release_feed.h"
#include "release_packing.h"
#include "support/test_env.h"
#include "updates/release_statement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// This build tree's development trust material (CA, server certificate, release key),
// made when the build was configured.
#ifndef KAVREL_DEV_TRUST_DIR
#error "tests of the release check need KAVREL_DEV_TRUST_DIR"
#endif

namespace kavrel::test {

inline QString devTrustFile(const QString& name) {
    return QStringLiteral(KAVREL_DEV_TRUST_DIR "/") + name;
}

// An HTTPS server on 127.0.0.1 with a port chosen by the system, answering as the fixture
// server behind it is told to, with the certificate the build's settings trust.
class HttpsServer {
public:
    HttpsServer() : m_front(plain.port(), serverTls()) {}

    fixture::FixtureServer plain;

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_front.port()); }
    QString url(const QString& path) const { return m_front.baseUrl() + path; }

private:
    static QSslConfiguration serverTls() {
        QString error;
        const auto tls =
            sim::TlsFront::serverTls(devTrustFile(QStringLiteral("server.pem")),
                                     devTrustFile(QStringLiteral("server.key")), &error);
        if (!tls)
            qFatal("%s", qPrintable(error));
        return *tls;
    }

    sim::TlsFront m_front;
};

inline const QString feedPath = QStringLiteral("/repos/kavrel/kavrel-distribution/releases/latest");

// Loopback settings whose release feed is `server`, trusting what the build trusts.
inline BuiltInSettings feedSettings(const HttpsServer& server) {
    BuiltInSettings s = loopbackSettings();
    s.releaseHost = server.host();
    s.releaseOwner = QStringLiteral("kavrel");
    s.releasePublicKeyHex = builtInSettings().releasePublicKeyHex;
    s.extraCaFile = builtInSettings().extraCaFile;
    return s;
}

// A release ZIP of `files` (relative path → content) signed with the build's release key
// as `version`.
struct SignedRelease {
    QByteArray zip;
    QByteArray signature;
};

inline SignedRelease signedRelease(const QList<std::pair<QString, QByteArray>>& files,
                                   const QString& version = QStringLiteral("2.0.0")) {
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("app"));
    for (const auto& [path, content] : files) {
        const QString target = root + u'/' + path;
        QDir().mkpath(QFileInfo(target).path());
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(target));
    }
    const QString zipPath = work.filePath(QStringLiteral("release.zip"));
    if (const QString error = release::packDirectory(root, zipPath); !error.isEmpty())
        qFatal("%s", qPrintable(error));
    QFile zip(zipPath);
    QFile key(devTrustFile(QStringLiteral("release-key.pem")));
    if (!zip.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("cannot read the release or the release key");
    SignedRelease made{zip.readAll(), {}};
    made.signature = signatureFile(
        {version, QCryptographicHash::hash(made.zip, QCryptographicHash::Sha256)}, key.readAll());
    return made;
}

} // namespace kavrel::test
