// brain-sim: a Brain PC on loopback for running and testing the dashboard.
#include "brain_pairing.h"
#include "brain_sim.h"
#include "brain_token.h"
#include "release_feed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

using kavrel::sim::BrainSim;
using kavrel::sim::ReleaseFeed;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brain-sim"));

    BrainSim::Options defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a Brain PC on 127.0.0.1: the Brain API, a control API for faults "
        "(POST /fault {path, method, mode, status, delay_ms, count}, POST /clear, "
        "POST /power/off, POST /power/on, GET /state; alerts: POST /alerts/fire {rule, message, "
        "value}, POST /alerts/resolve {rule, message, value}, POST /alerts/channel "
        "{configured}) and a Wake-on-LAN listener."));
    parser.addHelpOption();
    const QCommandLineOption port({"p", "port"}, "Brain API port.", "port",
                                  QString::number(defaults.apiPort));
    const QCommandLineOption controlPort("control-port", "Control API port.", "port",
                                         QString::number(defaults.controlPort));
    const QCommandLineOption wolAddress("wol-address",
                                        "Loopback address the Wake-on-LAN listener binds.",
                                        "address", defaults.wakeOnLanAddress);
    const QCommandLineOption wolPort("wol-port", "Wake-on-LAN UDP port.", "port",
                                     QString::number(defaults.wakeOnLanPort));
    const QCommandLineOption mac("mac", "MAC address the machine wakes for.", "mac",
                                 defaults.macAddress);
    const QCommandLineOption reboot("reboot-seconds", "How long a reboot keeps the API down.",
                                    "seconds", QString::number(defaults.rebootSeconds));
    const QCommandLineOption outdated("outdated-api",
                                      "Play a Brain API without the metrics endpoints: "
                                      "404 answers them with 404, html with a web page.",
                                      "404|html");
    const QCommandLineOption chaos("chaos",
                                   "Chaos with this random seed: a share of the requests fail "
                                   "(error, no answer, dropped, garbage, huge, late) and the "
                                   "power goes off and on now and then.",
                                   "seed");
    const QCommandLineOption chaosShare("chaos-share", "Share of requests that fail in chaos.",
                                        "0..1",
                                        QString::number(kavrel::sim::Chaos::Options().faultShare));
    const QCommandLineOption tokenFile(
        "token-file",
        "Ask every request but GET /health for the access token in this file (64 hex digits, "
        "the user's own, mode 600), as \"Authorization: Bearer\".",
        "path");
    const QCommandLineOption tls(
        "tls", "Serve the Brain API over TLS with the certificate of --tls-certificate and print a "
               "pairing code for it, with the token of --token-file or one made for this run.");
    const QCommandLineOption pairingCodeFile(
        "pairing-code-file", "With --tls: write the pairing code to this file too (mode 600).",
        "path");
    ReleaseFeed::Options release;
    const QCommandLineOption releasePort("release-port", "HTTPS port of the release feed.", "port",
                                         QString::number(release.port));
    const QCommandLineOption releaseVersion(
        "release-version",
        "Version the release feed offers (POST /release {version, fault} changes it).", "version",
        release.version);
    const QCommandLineOption releaseZip("release-zip", "Release ZIP the feed offers.", "file",
                                        QStringLiteral(KAVREL_SIM_RELEASE_ZIP));
    const QCommandLineOption releaseKey("release-key",
                                        "Ed25519 private key (PEM) that signs the release for the "
                                        "version on offer.",
                                        "file", QStringLiteral(KAVREL_SIM_RELEASE_KEY));
    const QCommandLineOption releaseOwner("release-owner", "Owner of the distribution repository.",
                                          "owner", QStringLiteral(KAVREL_SIM_RELEASE_OWNER));
    const QCommandLineOption tlsCertificate(
        "tls-certificate", "PEM certificate the feed (and with --tls the API) serves.", "file",
        QStringLiteral(KAVREL_SIM_TLS_CERTIFICATE));
    const QCommandLineOption tlsKey("tls-key", "PEM key of that certificate.", "file",
                                    QStringLiteral(KAVREL_SIM_TLS_KEY));
    parser.addOptions({port, controlPort, wolAddress, wolPort, mac, reboot, outdated, chaos,
                       chaosShare, tokenFile, tls, pairingCodeFile, releasePort, releaseVersion,
                       releaseZip, releaseKey, releaseOwner, tlsCertificate, tlsKey});
    parser.process(app);

    BrainSim::Options options;
    options.apiPort = quint16(parser.value(port).toUInt());
    options.controlPort = quint16(parser.value(controlPort).toUInt());
    options.wakeOnLanAddress = parser.value(wolAddress);
    options.wakeOnLanPort = quint16(parser.value(wolPort).toUInt());
    options.macAddress = parser.value(mac);
    options.rebootSeconds = parser.value(reboot).toInt();
    release.port = quint16(parser.value(releasePort).toUInt());
    release.version = parser.value(releaseVersion);
    release.zipFile = parser.value(releaseZip);
    release.releaseKeyFile = parser.value(releaseKey);
    release.owner = parser.value(releaseOwner);
    release.certificateFile = parser.value(tlsCertificate);
    release.keyFile = parser.value(tlsKey);
    if (!QHostAddress(options.wakeOnLanAddress).isLoopback()) {
        qCritical("The simulator listens on loopback only; %s is not.",
                  qPrintable(options.wakeOnLanAddress));
        return 2;
    }

    if (parser.isSet(tokenFile)) {
        const kavrel::BrainToken token = kavrel::readBrainToken(parser.value(tokenFile));
        if (token.problem != kavrel::BrainToken::Problem::None) {
            qCritical("--token-file %s holds no token this simulator may use: it must be the "
                      "user's own regular file, mode 600, of 64 hex digits.",
                      qPrintable(parser.value(tokenFile)));
            return 2;
        }
        options.token = token.value;
    }

    // A pairing carries a token: a run over TLS without one of its own makes one.
    if (parser.isSet(tls) && options.token.isEmpty()) {
        quint32 random[8];
        QRandomGenerator::system()->fillRange(random);
        options.token = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    }
    // Over TLS the API's own port is the TLS front's; the plain server behind it takes any.
    const quint16 apiPort = options.apiPort;
    if (parser.isSet(tls))
        options.apiPort = 0;

    const QString outdatedMode = parser.value(outdated);
    if (!outdatedMode.isEmpty() && outdatedMode != u"404" && outdatedMode != u"html") {
        qCritical("--outdated-api takes 404 or html, not %s.", qPrintable(outdatedMode));
        return 2;
    }

    BrainSim sim(options);
    kavrel::sim::addAllRoutes(sim, outdatedMode == u"404"    ? kavrel::sim::OutdatedApi::NotFound
                                   : outdatedMode == u"html" ? kavrel::sim::OutdatedApi::Html
                                                             : kavrel::sim::OutdatedApi::No);
    std::optional<kavrel::sim::TlsFront> front;
    if (parser.isSet(tls)) {
        QString error;
        const std::optional<QSslConfiguration> served =
            kavrel::sim::TlsFront::serverTls(release.certificateFile, release.keyFile, &error);
        if (!served) {
            qCritical("--tls: %s", qPrintable(error));
            return 2;
        }
        front.emplace(sim.apiPort(), *served, apiPort);
        if (!front->isListening()) {
            qCritical("--tls: port %d: %s", apiPort, qPrintable(front->errorString()));
            return 2;
        }
        const QString code = kavrel::BrainPairing::format(
            {QStringLiteral("brain-sim"), kavrel::publicKeyPin(served->localCertificate().toDer()),
             options.token});
        qInfo("brain-sim: pairing code (paste it into \"Pair with Brain PC\"): %s",
              qPrintable(code));
        if (parser.isSet(pairingCodeFile)) {
            QSaveFile file(parser.value(pairingCodeFile));
            if (!file.open(QIODevice::WriteOnly) ||
                !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
                file.write(code.toLatin1() + '\n') < 0 || !file.commit()) {
                qCritical("--pairing-code-file: %s", qPrintable(file.errorString()));
                return 2;
            }
        }
    }
    qInfo("brain-sim: Brain API on %s://127.0.0.1:%d, control on http://127.0.0.1:%d, "
          "Wake-on-LAN on %s:%d",
          front ? "https" : "http", front ? front->port() : sim.apiPort(), sim.controlPort(),
          qPrintable(options.wakeOnLanAddress), options.wakeOnLanPort);
    std::optional<kavrel::sim::Chaos> chaotic;
    if (parser.isSet(chaos)) {
        kavrel::sim::Chaos::Options chaosOptions;
        chaosOptions.seed = parser.value(chaos).toUInt();
        chaosOptions.faultShare = parser.value(chaosShare).toDouble();
        chaotic.emplace(sim, chaosOptions);
        qInfo("brain-sim: chaos with seed %u, %g of the requests fail", chaosOptions.seed,
              chaosOptions.faultShare);
    }
    ReleaseFeed feed(release);
    if (feed.error().isEmpty()) {
        feed.addControlRoute(sim.controlServer());
        qInfo("brain-sim: release feed on https://127.0.0.1:%d%s offering %s", feed.port(),
              qPrintable(feed.feedPath()), qPrintable(release.version));
    } else {
        qWarning("brain-sim: no release feed: %s", qPrintable(feed.error()));
    }
    return QCoreApplication::exec();
}
