// The service over TLS on real sockets on 127.0.0.1: what it offers and refuses, plain HTTP on
// its TLS port, handshakes that never end beside the dashboard's health checks, and a key
// replaced while it serves.
#include "agent_fixture.h"
#include "holding_peers.h"
#include "http_exchange.h"
#include "http_server.h"
#include "tls_client.h"

#include <QElapsedTimer>
#include <QTest>

#include <openssl/bio.h>

using namespace kavrel::brain;
using namespace Qt::StringLiterals;

namespace {

const QList<Subnet> wholeLoopback{QHostAddress::parseSubnet(u"127.0.0.0/8"_s)};
const QByteArray token(64, 'a');
const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          token + "\r\nConnection: close\r\n\r\n";

std::shared_ptr<const ServerTls> newServerTls() {
    const std::optional<TlsIdentity> identity = newTlsIdentity({u"brain-pc"_s, u"localhost"_s});
    if (!identity)
        qFatal("no key made");
    auto tls = ServerTls::make(identity->certificatePem, identity->keyPem);
    if (const QString* problem = std::get_if<QString>(&tls))
        qFatal("the key made is refused: %s", qPrintable(*problem));
    return std::get<std::shared_ptr<const ServerTls>>(tls);
}

// The first bytes a TLS client sends (its ClientHello), taken from a client that has no peer.
QByteArray clientHello() {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_connect(ssl.get()); // wants the server's answer
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    return QByteArray(data, qsizetype(length));
}

QList<QHostAddress> neighbours(int count) {
    QList<QHostAddress> out;
    for (int i = 0; i < count; ++i)
        out << QHostAddress(0x7f000002 + quint32(i));
    return out;
}

} // namespace

class TestBrainTls : public QObject {
    Q_OBJECT

    std::unique_ptr<AgentFixture> m_fixture;
    std::shared_ptr<const ServerTls> m_tls;
    std::unique_ptr<AgentServer> m_server;
    quint16 m_port = 0;

    // Empty when the dashboard's health check over TLS is answered within a second, else
    // what happened instead.
    QString healthCheck() const {
        QElapsedTimer clock;
        clock.start();
        const TlsExchange exchange = tlsExchange(m_port, health);
        return statusOf(exchange.answer) == 200 && clock.elapsed() < 1000
                   ? QString()
                   : u"health check: %1 after %2 ms (%3)"_s.arg(statusOf(exchange.answer))
                         .arg(clock.elapsed())
                         .arg(exchange.error);
    }

private slots:
    void initTestCase() {
        m_fixture = std::make_unique<AgentFixture>(30);
        m_tls = newServerTls();
        m_server = std::make_unique<AgentServer>(ServerLimits{}, wholeLoopback,
                                                 QList<AgentRoutes*>{&m_fixture->reads},
                                                 RequestRules{token, {}});
        m_server->setTls(m_tls);
        const auto bound = m_server->start(QHostAddress::LocalHost, 0);
        QVERIFY(std::holds_alternative<quint16>(bound));
        m_port = std::get<quint16>(bound);
    }

    void versions_data() {
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("highest");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.0") << TLS1_VERSION << TLS1_VERSION << false;
        QTest::newRow("TLS 1.1") << TLS1_1_VERSION << TLS1_1_VERSION << false;
        QTest::newRow("SSL 3 to TLS 1.1") << SSL3_VERSION << TLS1_1_VERSION << false;
        QTest::newRow("TLS 1.2") << TLS1_2_VERSION << TLS1_2_VERSION << true;
        QTest::newRow("TLS 1.3") << TLS1_3_VERSION << TLS1_3_VERSION << true;
        QTest::newRow("TLS 1.0 to 1.3: the highest") << TLS1_VERSION << TLS1_3_VERSION << true;
    }
    // The versions offered: 1.2 and 1.3 answered, without compression, with the key served;
    // anything older refused at the handshake.
    void versions() {
        QFETCH(int, lowest);
        QFETCH(int, highest);
        QFETCH(bool, accepted);
        const TlsExchange exchange = tlsExchange(m_port, health, {lowest, highest});
        QCOMPARE(exchange.handshaken, accepted);
        if (!accepted) {
            QVERIFY2(exchange.answer.isEmpty(), exchange.answer.constData());
            return;
        }
        QCOMPARE(exchange.version, highest);
        QVERIFY(!exchange.compressed);
        QCOMPARE(exchange.pin, m_tls->pin());
        QCOMPARE(statusOf(exchange.answer), 200);
        QVERIFY(exchange.answer.contains("\"status\""));
    }

    // TLS 1.2's suites: forward-secret AEAD ones only (TLS 1.3 has no others).
    void tls12Ciphers_data() {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ECDHE-ECDSA AES-GCM") << QByteArray("ECDHE-ECDSA-AES128-GCM-SHA256") << true;
        QTest::newRow("ECDHE-ECDSA ChaCha20")
            << QByteArray("ECDHE-ECDSA-CHACHA20-POLY1305") << true;
        QTest::newRow("ECDHE-ECDSA AES-CBC, SHA-1")
            << QByteArray("ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0") << false;
        QTest::newRow("ECDHE-ECDSA AES-CBC, SHA-256")
            << QByteArray("ECDHE-ECDSA-AES128-SHA256:@SECLEVEL=0") << false;
        QTest::newRow("no forward secrecy: RSA key exchange")
            << QByteArray("AES128-GCM-SHA256:AES256-SHA:@SECLEVEL=0") << false;
        QTest::newRow("no authentication") << QByteArray("aNULL:@SECLEVEL=0") << false;
    }
    void tls12Ciphers() {
        QFETCH(QByteArray, offered);
        QFETCH(bool, accepted);
        TlsOffer offer{TLS1_2_VERSION, TLS1_2_VERSION};
        offer.ciphers = offered.constData();
        const TlsExchange exchange = tlsExchange(m_port, health, offer);
        QCOMPARE(exchange.handshaken, accepted);
        if (accepted) {
            QCOMPARE(exchange.cipher, offered);
            QCOMPARE(statusOf(exchange.answer), 200);
        }
    }

    // A TLS 1.2 client asking for a new handshake is refused it.
    void noRenegotiation() {
        const TlsExchange exchange =
            tlsExchange(m_port, health, {TLS1_2_VERSION, TLS1_2_VERSION, nullptr, true});
        QVERIFY(exchange.handshaken);
        QVERIFY(!exchange.renegotiated);
    }

    // The key exchange is the service's choice of the cheap ones, whatever the client puts
    // first (a system-wide setting may put P-384 there, ten times the CPU of each handshake).
    void keyExchange_data() {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<int>("group");
        QTest::newRow("X25519 first") << QByteArray("X25519:P-256") << NID_X25519;
        QTest::newRow("P-384 first, as a system may set it")
            << QByteArray("P-384:P-521:P-256:X25519") << NID_X25519;
        QTest::newRow("P-256 only") << QByteArray("P-256") << NID_X9_62_prime256v1;
    }
    void keyExchange() {
        QFETCH(QByteArray, offered);
        QFETCH(int, group);
        for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            const TlsExchange exchange =
                tlsExchange(m_port, health, {version, version, offered.constData()});
            QVERIFY2(exchange.handshaken, qPrintable(exchange.error));
            QCOMPARE(exchange.group, group);
            QCOMPARE(statusOf(exchange.answer), 200);
        }
    }

    // Plain HTTP on the TLS port: a bare 400 in the clear, no route reached, then the close.
    void plainHttpRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("health") << health;
        QTest::newRow("metrics") << get("/metrics/hardware/current");
        QTest::newRow("a POST") << get("/system/reboot", "POST");
    }
    void plainHttpRefused() {
        QFETCH(QByteArray, request);
        const QByteArray answer = exchange(m_port, request);
        QCOMPARE(answer,
                 "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    // Neighbours whose handshakes never end, each connection opened again as the service closes
    // it: the dashboard's health checks over TLS are all answered, each within a second.
    void unfinishedHandshakes_data() {
        QTest::addColumn<QByteArray>("sent");
        const QByteArray hello = clientHello();
        QTest::newRow("half a ClientHello") << hello.left(hello.size() / 2);
        QTest::newRow("a ClientHello, never the Finished") << hello;
        QTest::newRow("nothing") << QByteArray();
    }
    void unfinishedHandshakes() {
        QFETCH(QByteArray, sent);
        const HoldingPeers peers(neighbours(8), 8,
                                 sent.isEmpty() ? HoldingPeers::Pace::Idle
                                                : HoldingPeers::Pace::WholeHeads,
                                 m_port, sent);
        QTRY_VERIFY_WITH_TIMEOUT(peers.opened() > 64, 5000);
        QStringList failed;
        for (int i = 0; i < 20; ++i) {
            if (const QString check = healthCheck(); !check.isEmpty())
                failed << check;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u"; "_s)));
    }

    // A new key served from the next connection on (as on SIGHUP), the old one no more.
    void keyReplaced() {
        const std::shared_ptr<const ServerTls> renewed = newServerTls();
        QVERIFY(renewed->pin() != m_tls->pin());
        m_server->setTls(renewed);
        const TlsExchange exchange = tlsExchange(m_port, health);
        QCOMPARE(exchange.pin, renewed->pin());
        QCOMPARE(statusOf(exchange.answer), 200);
        m_server->setTls(m_tls);
        QCOMPARE(tlsExchange(m_port, health).pin, m_tls->pin());
    }
};

QTEST_GUILESS_MAIN(TestBrainTls)
#include "test_brain_tls.moc"
