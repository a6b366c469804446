// The paired Brain PC is known by its key: a server with another key, whatever names it
// shows, is refused before a byte of the request (so the token never reaches it); the right
// key is accepted whatever its certificate's names and dates say; and a paired address is
// never spoken to in the clear.
#include "brain/brain_api.h"
#include "brain_pairing.h"
#include "fixture_server.h"
#include "release_feed.h"
#include "support/test_env.h"
#include "support/tls_brain.h"

#include <QtTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A Brain API stand-in on loopback behind TLS with the given certificate.
struct TlsBrain {
    TlsBrain(EVP_PKEY* key, const QByteArray& certificateDer)
        : front(fixture.port(), serverTls(key, certificateDer)) {
        fixture.on("GET", "/health", fixture::Reply::json(R"({"status":"ok"})"));
    }
    QString plainBase() const { return u"http://127.0.0.1:%1"_s.arg(front.port()); }
    bool sawToken() const {
        return std::any_of(
            fixture.requests().cbegin(), fixture.requests().cend(),
            [](const fixture::Request& r) { return r.headers.contains("authorization"); });
    }
    fixture::FixtureServer fixture;
    sim::TlsFront front;
};

ApiResult health(BrainApi& api, const QString& base) {
    return resultOf(api.send(Method::Get, BrainApi::url(base, {u"health"_s}), 3s, Answer::Body));
}

} // namespace

class TestBrainPin : public QObject {
    Q_OBJECT
private slots:
    void theKeyDecides_data();
    void theKeyDecides();
    void pairedNeverInTheClear();
    void unpairedTrustsTheStoreAlone();
};

void TestBrainPin::theKeyDecides_data() {
    QTest::addColumn<bool>("sameKey");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("fromDays");
    QTest::addColumn<int>("toDays");
    QTest::newRow("its own key") << true << QByteArray("127.0.0.1") << 0 << 3650;
    QTest::newRow("its own key, expired, another name")
        << true << QByteArray("elsewhere") << -30 << -1;
    QTest::newRow("its own key, not yet valid") << true << QByteArray("127.0.0.1") << 10 << 20;
    QTest::newRow("another key with the same name")
        << false << QByteArray("127.0.0.1") << 0 << 3650;
}

void TestBrainPin::theKeyDecides() {
    QFETCH(bool, sameKey);
    QFETCH(QByteArray, name);
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    const Key paired = newKey(), other = newKey();
    const QByteArray pin = publicKeyPin(selfSignedCertificate(paired.get(), "127.0.0.1", 0, 3650));
    EVP_PKEY* serving = sameKey ? paired.get() : other.get();
    const QByteArray served = selfSignedCertificate(serving, name.constData(), fromDays, toDays);
    TlsBrain brain(serving, served);
    QVERIFY(brain.front.isListening());

    BrainApi api({brain.plainBase()});
    api.setToken(token);
    api.setPin(pin);
    const ApiResult result = health(api, BrainApi::overTls(brain.plainBase()));
    if (sameKey) {
        QCOMPARE(result.status, 200);
        QVERIFY(brain.sawToken());
        return;
    }
    QCOMPARE(result.status, 0);
    QCOMPARE(result.offeredPin, publicKeyPin(served));
    QVERIFY2(result.error.contains(pinFingerprint(pin)) &&
                 result.error.contains(pinFingerprint(result.offeredPin)),
             qPrintable(result.error));
    QCOMPARE(brain.fixture.requestCount(), 0); // not a byte of the request, so no token
}

void TestBrainPin::pairedNeverInTheClear() {
    fixture::FixtureServer plain;
    plain.on("GET", "/health", fixture::Reply::json(R"({"status":"ok"})"));
    BrainApi api({plain.baseUrl()});
    api.setToken(token);
    api.setPin(QByteArray(32, 'p'));
    const ApiResult result = health(api, plain.baseUrl());
    QCOMPARE(result.status, 0);
    QVERIFY2(result.error.contains(u"TLS"_s), qPrintable(result.error));
    QCOMPARE(plain.connections(), 0);
    QCOMPARE(BrainApi::overTls(u"http://brain.local:8080"_s), u"https://brain.local:8080"_s);
    QCOMPARE(BrainApi::overTls(u"http://brain.local"_s), u"https://brain.local:80"_s);
}

void TestBrainPin::unpairedTrustsTheStoreAlone() {
    const Key key = newKey();
    TlsBrain brain(key.get(), selfSignedCertificate(key.get(), "127.0.0.1", 0, 3650));
    BrainApi api({brain.plainBase()});
    api.setToken(token);
    const ApiResult result = health(api, BrainApi::overTls(brain.plainBase()));
    QCOMPARE(result.status, 0); // a self-signed certificate no CA vouches for
    QVERIFY(!brain.sawToken());
}

QTEST_GUILESS_MAIN(TestBrainPin)
#include "test_brain_pin.moc"
