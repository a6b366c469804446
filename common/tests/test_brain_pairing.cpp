// A Brain PC's pin and its pairing code: the pin follows the key and nothing else; a code
// is read back whole, and a damaged one is never half-read.
#include "brain_pairing.h"

#include <QtTest>

#include "test_certificates.h"

using namespace kavrel;
using namespace kavrel::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

QString goodCode() {
    return BrainPairing::format({u"brain-pc"_s, QByteArray(32, '\x5a'), token});
}

} // namespace

class TestBrainPairing : public QObject {
    Q_OBJECT
private slots:
    void pinIsTheKeysAlone();
    void codeReadBack_data();
    void codeReadBack();
};

void TestBrainPairing::pinIsTheKeysAlone() {
    const Key key = newKey(), other = newKey();
    const QByteArray pin = publicKeyPin(selfSignedCertificate(key.get(), "brain-pc", 0, 3650));
    QCOMPARE(pin.size(), 32);
    // Another name, long expired: the same key, the same pin.
    QCOMPARE(publicKeyPin(selfSignedCertificate(key.get(), "elsewhere", -20, -10)), pin);
    // The same name and dates with another key: another pin.
    QVERIFY(publicKeyPin(selfSignedCertificate(other.get(), "brain-pc", 0, 3650)) != pin);
    QVERIFY(publicKeyPin("not a certificate").isEmpty());
    QVERIFY(publicKeyPin({}).isEmpty());
    QVERIFY(pinFingerprint(pin).startsWith(u"SHA256:"_s));
    QCOMPARE(pinFingerprint(pin).size(), 7 + 43);
}

void TestBrainPairing::codeReadBack_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("problem");
    const QString good = goodCode();
    const auto typo = [&](qsizetype at) {
        QString text = good;
        text[at] = text[at] == u'0' ? u'1' : u'0';
        return text;
    };
    using P = BrainPairing::Problem;
    QTest::newRow("as printed") << good << int(P::None);
    QTest::newRow("pasted with a line break and spaces")
        << u"  "_s + good + u"\n"_s << int(P::None);
    QTest::newRow("a digit of the pin mistyped")
        << typo(good.indexOf(u"5a5a"_s)) << int(P::Damaged);
    QTest::newRow("a digit of the token mistyped")
        << typo(good.indexOf(token) + 10) << int(P::Damaged);
    QTest::newRow("a digit of the check mistyped") << typo(good.size() - 1) << int(P::Damaged);
    QTest::newRow("the name changed")
        << QString(good).replace(u"brain-pc"_s, u"brain-px"_s) << int(P::Damaged);
    QTest::newRow("cut short") << good.left(good.size() - 3) << int(P::Damaged);
    QTest::newRow("only its start") << good.left(40) << int(P::Damaged);
    QTest::newRow("a field added") << good + u":00"_s << int(P::Damaged);
    QTest::newRow("a token instead of a code") << QString::fromLatin1(token) << int(P::NotACode);
    QTest::newRow("empty") << QString() << int(P::NotACode);
    QTest::newRow("a name that is not a host name")
        << BrainPairing::format({u"brain pc;rm"_s, QByteArray(32, 'x'), token}) << int(P::Damaged);
}

void TestBrainPairing::codeReadBack() {
    QFETCH(QString, code);
    QFETCH(int, problem);
    BrainPairing::Problem why = BrainPairing::Problem::NotACode;
    const std::optional<BrainPairing> read = BrainPairing::parse(code, &why);
    QCOMPARE(int(why), problem);
    QCOMPARE(read.has_value(), problem == int(BrainPairing::Problem::None));
    if (read) {
        QCOMPARE(read->name, u"brain-pc"_s);
        QCOMPARE(read->pin, QByteArray(32, '\x5a'));
        QCOMPARE(read->token, token);
    }
}

QTEST_APPLESS_MAIN(TestBrainPairing)
#include "test_brain_pairing.moc"
