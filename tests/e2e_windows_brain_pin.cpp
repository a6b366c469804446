// The paired Brain PC's key as the Windows build checks it, with its own TLS backend
// (schannel) under Wine: the Windows probe (wine/brain_pin_probe.cpp) asks servers of this
// Linux program on loopback, as schannel under Wine cannot serve TLS. The right key is
// accepted whatever the certificate's names and dates (and only then the request and its
// token are sent); another key is refused before a byte of the request, naming both keys; a
// paired address is never spoken to in the clear. The Windows tree's ctest runs it with
//   KAVREL_WINE_RUN         the tree's wine-run
//   KAVREL_BRAIN_PIN_PROBE  the probe built for Windows
#include "brain/brain_api.h"
#include "brain_pairing.h"
#include "fixture_server.h"
#include "tls_server.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A Brain PC stand-in behind TLS: the health answer to any request.
struct TlsBrain {
    TlsBrain(EVP_PKEY* key, const QByteArray& certificateDer)
        : server(key, certificateDer,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
                 "Connection: close\r\n\r\n{\"status\":\"ok\"}") {}
    QString plainBase() const { return u"http://127.0.0.1:%1"_s.arg(server.port()); }
    RecordingTlsServer server;
};

struct ProbeResult {
    QString backend;
    int status = -1;
    QString error;
    QByteArray offeredPin;
};

// The Windows probe's answer to GET <url> with the token, the audience being `base`; the
// event loop runs meanwhile, so that this process's servers answer it.
ProbeResult probe(const QString& base, const QString& url, const QByteArray& pin) {
    QProcess wine;
    wine.start(qEnvironmentVariable("KAVREL_WINE_RUN"),
               {qEnvironmentVariable("KAVREL_BRAIN_PIN_PROBE"), base, url,
                pin.isEmpty() ? u"-"_s : QString::fromLatin1(pin.toHex()),
                QString::fromLatin1(token)});
    // A Wine program's start, and its first handshake, on a loaded machine.
    if (!QTest::qWaitFor([&] { return wine.state() == QProcess::NotRunning; }, 180000)) {
        wine.kill();
        wine.waitForFinished(5000);
        qWarning("the probe did not end");
        return {};
    }
    const QList<QByteArray> lines = wine.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject answer = QJsonDocument::fromJson(lines.last()).object();
    if (wine.exitCode() != 0 || answer.isEmpty()) {
        qWarning("the probe ended with %d: %s %s", wine.exitCode(), lines.last().constData(),
                 wine.readAllStandardError().constData());
        return {};
    }
    return {answer.value(u"backend"_s).toString(), answer.value(u"status"_s).toInt(),
            answer.value(u"error"_s).toString(),
            QByteArray::fromHex(answer.value(u"offeredPin"_s).toString().toLatin1())};
}

} // namespace

class WindowsBrainPinE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theKeyDecides_data();
    void theKeyDecides();
    void pairedNeverInTheClear();
};

void WindowsBrainPinE2E::initTestCase() {
    for (const char* name : {"KAVREL_WINE_RUN", "KAVREL_BRAIN_PIN_PROBE"})
        QVERIFY2(QFileInfo(qEnvironmentVariable(name)).isFile(), name);
}

void WindowsBrainPinE2E::theKeyDecides_data() {
    QTest::addColumn<bool>("paired");
    QTest::addColumn<bool>("sameKey");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("fromDays");
    QTest::addColumn<int>("toDays");
    QTest::newRow("its own key") << true << true << QByteArray("127.0.0.1") << 0 << 3650;
    QTest::newRow("its own key, expired, another name")
        << true << true << QByteArray("elsewhere") << -30 << -1;
    QTest::newRow("another key with the same name")
        << true << false << QByteArray("127.0.0.1") << 0 << 3650;
    // Unpaired, the system's store judges: a self-signed certificate none of its CAs vouch for.
    QTest::newRow("unpaired, self-signed") << false << true << QByteArray("127.0.0.1") << 0 << 3650;
}

void WindowsBrainPinE2E::theKeyDecides() {
    QFETCH(bool, paired);
    QFETCH(bool, sameKey);
    QFETCH(QByteArray, name);
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    const Key own = newKey(), other = newKey();
    const QByteArray pin = publicKeyPin(selfSignedCertificate(own.get(), "127.0.0.1", 0, 3650));
    EVP_PKEY* serving = sameKey ? own.get() : other.get();
    const QByteArray served = selfSignedCertificate(serving, name.constData(), fromDays, toDays);
    const TlsBrain brain(serving, served);
    QVERIFY(brain.server.isListening());

    const ProbeResult result =
        probe(brain.plainBase(), BrainApi::overTls(brain.plainBase()) + u"/health"_s,
              paired ? pin : QByteArray());
    QCOMPARE(result.backend, u"schannel"_s);
    if (paired && sameKey) {
        QCOMPARE(result.status, 200);
        QVERIFY2(
            brain.server.received().startsWith("GET /health HTTP/1.1\r\n") &&
                brain.server.received().contains("\r\nAuthorization: Bearer " + token + "\r\n"),
            brain.server.received().constData());
        return;
    }
    QCOMPARE(result.status, 0);
    QCOMPARE(brain.server.received(), QByteArray()); // not a byte of the request, so no token
    if (!paired)
        return;
    QCOMPARE(result.offeredPin, publicKeyPin(served));
    QVERIFY2(result.error.contains(pinFingerprint(pin)) &&
                 result.error.contains(pinFingerprint(result.offeredPin)),
             qPrintable(result.error));
}

void WindowsBrainPinE2E::pairedNeverInTheClear() {
    fixture::FixtureServer plain;
    plain.on("GET", "/health", fixture::Reply::json(R"({"status":"ok"})"));
    const ProbeResult result =
        probe(plain.baseUrl(), plain.baseUrl() + u"/health"_s, QByteArray(32, 'p'));
    QCOMPARE(result.backend, u"schannel"_s);
    QCOMPARE(result.status, 0);
    QVERIFY2(result.error.contains(u"TLS"_s), qPrintable(result.error));
    QCOMPARE(plain.connections(), 0);
}

QTEST_GUILESS_MAIN(WindowsBrainPinE2E)
#include "e2e_windows_brain_pin.moc"
