// Pairing in one paste: the dashboard takes a code only when its Brain PC answers over TLS
// with the code's key and takes its token; only then are the pin and the token kept (the
// user's alone), and from then on the Brain PC is spoken to over TLS with that key, a server
// of another key being refused before it sees a byte.
#include "connection/pairing_store.h"
#include "support/noted_dashboard.h"
#include "support/test_env.h"
#include "support/tls_brain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;
using Kind = AdminDashboardState::Notification;

namespace {

const QByteArray token = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
const QByteArray otherToken = "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";

// The user's configuration place, empty at first.
struct UserPlace {
    QTemporaryDir dir;
    QString tokenFile() const { return dir.filePath(u"kavrel-admin/brain-token"_s); }
    QString pinFile() const { return pinFileBeside(tokenFile()); }
    bool holdsPairing() const { return QFile::exists(tokenFile()) || QFile::exists(pinFile()); }
};

BuiltInSettings settingsFor(const QString& base, const UserPlace& place) {
    BuiltInSettings settings = loopbackSettings(base, base);
    settings.brainTokenFile = place.tokenFile();
    return settings;
}

// Pairs and waits for the outcome: true when the pairing was kept.
bool pair(NotedDashboard& d, const QString& code) {
    QSignalSpy paired(&d.state, &AdminDashboardState::paired);
    d.state.pairWithBrainPC(code);
    return QTest::qWaitFor([&] { return !d.state.isPairing(); }, 5000) && !paired.isEmpty();
}

} // namespace

class TestPairing : public QObject {
    Q_OBJECT
private slots:
    void pairedCodeIsKeptAndUsed();
    void refusedCodesKeepNothing_data();
    void refusedCodesKeepNothing();
    void anotherKeyLaterIsRefusedUnsent();
    void aPinFileOthersCanReadStopsTheConnect();
};

// A good code: kept the user's alone, then the connection is made over TLS with it.
void TestPairing::pairedCodeIsKeptAndUsed() {
    TlsBrainPc brain(token);
    UserPlace place;
    NotedDashboard d(settingsFor(brain.plainBase(), place));
    QVERIFY(pair(d, u"  "_s + brain.code() + u"\n"_s));
    QCOMPARE(d.state.pairingError(), QString());

    // 0600 (Qt's "user" flags repeat the owner's for the user running this).
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadUser | QFileDevice::WriteUser;
    for (const QString& file : {place.tokenFile(), place.pinFile()})
        QCOMPARE(QFile::permissions(file), ownerOnly);
    QCOMPARE(QFileInfo(place.tokenFile()).dir().path(), QFileInfo(place.pinFile()).dir().path());
    QCOMPARE(readBrainPin(place.pinFile()).value, brain.pin());
    QCOMPARE(readBrainToken(place.tokenFile()).value, token);

    QVERIFY(QTest::qWaitFor([&] { return d.state.isConnected(); }, 5000));
    QVERIFY2(d.state.brainApiUrl().startsWith(u"https://127.0.0.1:"_s),
             qPrintable(d.state.brainApiUrl()));
    const auto said = d.notifications();
    QVERIFY(std::any_of(said.cbegin(), said.cend(), [&](const auto& n) {
        return n.first == Kind::Success && n.second.contains(pinFingerprint(brain.pin()));
    }));
}

void TestPairing::refusedCodesKeepNothing_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("error"); // a part of what the dialog says
    QTest::newRow("mistyped") << "mistyped"
                              << "damaged";
    QTest::newRow("truncated") << "truncated"
                               << "damaged";
    QTest::newRow("not a code") << "token"
                                << "not a pairing code";
    QTest::newRow("another Brain PC's") << "other key"
                                        << "is not the one of this code";
    QTest::newRow("an old token") << "old token"
                                  << "refused this code's token";
}

// Nothing is kept, and a code whose key is not the one answering never sends its token.
void TestPairing::refusedCodesKeepNothing() {
    QFETCH(QString, which);
    QFETCH(QString, error);
    TlsBrainPc brain(token);
    UserPlace place;
    NotedDashboard d(settingsFor(brain.plainBase(), place));
    QString code = brain.code();
    if (which == u"mistyped")
        code[code.indexOf(u':', 20) + 5] = code[code.indexOf(u':', 20) + 5] == u'a' ? u'b' : u'a';
    else if (which == u"truncated")
        code.chop(1);
    else if (which == u"token")
        code = QString::fromLatin1(token);
    else if (which == u"other key")
        code = BrainPairing::format({u"brain-pc"_s, QByteArray(32, '\x11'), token});
    else if (which == u"old token")
        code = brain.codeWith(otherToken);
    QVERIFY(!pair(d, code));
    QVERIFY2(d.state.pairingError().contains(error), qPrintable(d.state.pairingError()));
    QVERIFY(!place.holdsPairing());
    if (which == u"other key") {
        QVERIFY(d.state.pairingError().contains(pinFingerprint(brain.pin())));
        QCOMPARE(brain.requests, 0); // the code's token went nowhere
    }
}

// Paired, then something of another key answers at the Brain PC's address: refused before a
// byte of a request, said with both keys, never retried in the clear.
void TestPairing::anotherKeyLaterIsRefusedUnsent() {
    UserPlace place;
    quint16 port = 0;
    QByteArray pairedPin;
    {
        TlsBrainPc brain(token);
        NotedDashboard d(settingsFor(brain.plainBase(), place));
        QVERIFY(pair(d, brain.code()));
        port = brain.front.port();
        pairedPin = brain.pin();
    }
    fixture::FixtureServer behind;
    behind.on("GET", "/health", fixture::Reply::json(R"({"status":"ok"})"));
    const Key impostor = newKey();
    sim::TlsFront front(
        behind.port(),
        serverTls(impostor.get(), selfSignedCertificate(impostor.get(), "brain-pc", 0, 3650)),
        port);
    QVERIFY(front.isListening());
    NotedDashboard d(settingsFor(u"http://127.0.0.1:%1"_s.arg(port), place));
    QVERIFY(!d.connect());
    QCOMPARE(behind.requestCount(), 0);
    const QString said = d.notifications().value(0).second;
    QVERIFY2(said.contains(pinFingerprint(pairedPin)) && said.contains(u"pair again"_s),
             qPrintable(said));
}

// The pin file is held to the token file's rules: one others can read is not used, and
// without it the dashboard does not fall back to speaking in the clear.
void TestPairing::aPinFileOthersCanReadStopsTheConnect() {
    TlsBrainPc brain(token);
    UserPlace place;
    QCOMPARE(storePairing(place.tokenFile(), brain.pin(), token), QString());
    QFile::setPermissions(place.pinFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadOther);
    fixture::FixtureServer plain;
    NotedDashboard d(settingsFor(plain.baseUrl(), place));
    QVERIFY(!d.connect());
    QCOMPARE(plain.connections(), 0);
    QVERIFY2(d.notifications().value(0).second.contains(u"pin file can be read by other users"_s),
             qPrintable(d.notifications().value(0).second));
}

QTEST_GUILESS_MAIN(TestPairing)
#include "test_pairing.moc"
