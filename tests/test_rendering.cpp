// How the windows are drawn: which renderer a process gets, and the shadow images that
// look the same under every renderer.
#include "controls/soft_shadow.h"
#include "platform/renderer_choice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using kavrel::Renderer;
using kavrel::SoftShadow;
// Table cells are kept as QVariants, so addColumn and QFETCH need this enum registered as a
// metatype.
Q_DECLARE_METATYPE(Renderer)

class TestRendering : public QObject {
    Q_OBJECT

private slots:
    void rendererChoice_data();
    void rendererChoice();
    void shadowImage();
    void shadowRefusesWhatIsNoShadow_data();
    void shadowRefusesWhatIsNoShadow();
};

void TestRendering::rendererChoice_data() {
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QStringList>("devices");   // files in the device directory
    QTest::addColumn<Renderer>("expected");

    const QStringList none;
    const QStringList gpu{QStringLiteral("card0"), QStringLiteral("renderD128")};
    QTest::newRow("no GPU") << none << none << Renderer::Software;
    QTest::newRow("a display card without a render node")
        << none << QStringList{QStringLiteral("card0")} << Renderer::Software;
    QTest::newRow("a render node") << none << gpu << Renderer::QtDefault;
    // Whatever the user asked Qt for, Qt does.
    for (const char* variable : {"QT_QUICK_BACKEND=rhi", "QT_QUICK_BACKEND=software",
                                 "QMLSCENE_DEVICE=softwarecontext", "QSG_RHI_BACKEND=opengl"})
        QTest::addRow("no GPU, %s", variable)
            << QStringList{QString::fromLatin1(variable)} << none << Renderer::QtDefault;
    // The text after "=" is empty, so the variable is set but has no value. The expected result is
    // the same as with no variable at all.
    QTest::newRow("an empty variable asks nothing")
        << QStringList{QStringLiteral("QT_QUICK_BACKEND=")} << none << Renderer::Software;
}

void TestRendering::rendererChoice() {
    QFETCH(QStringList, variables);
    QFETCH(QStringList, devices);
    QFETCH(Renderer, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& name : devices) {
        // These are empty ordinary files, so the choice can rest only on their names.
        QFile device(dir.filePath(name));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment;
    // Splits at the first "=": "QT_QUICK_BACKEND=rhi" gives the name "QT_QUICK_BACKEND" and the
    // value "rhi". The second call has no end field, so a value that itself holds "=" stays whole.
    for (const QString& variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0),
                           variable.section(QLatin1Char('='), 1));

    QCOMPARE(kavrel::chooseRenderer(environment, dir.path()), expected);
}

// A card's shadow: opaque inside (times its alpha), nothing in the corners, fading from the
// middle outwards, and the same on every side.
void TestRendering::shadowImage() {
    // The side is odd, so pixel 26 is the exact middle with 26 pixels on either side; the loops
    // below rely on that.
    const QImage image = SoftShadow::image(53, 5, 16, 5, 0.2);
    QCOMPARE(image.size(), QSize(53, 53));

    const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    QCOMPARE(alpha(26, 26), 51); // 0.2 of 255
    QCOMPARE(alpha(0, 0), 0);
    QCOMPARE(alpha(52, 52), 0);
    // Walks the middle row from the left edge to the centre. Equal neighbours are allowed, because
    // the opaque inside is flat.
    for (int x = 1; x <= 26; ++x)
        QVERIFY2(alpha(x - 1, 26) <= alpha(x, 26), qPrintable(QString::number(x)));
    QVERIFY(alpha(0, 26) < 5);
    // The first comparison mirrors the row left to right, the second swaps the axes. Together they
    // make all four sides alike.
    for (int at = 0; at < 53; ++at) {
        QCOMPARE(alpha(at, 26), alpha(52 - at, 26));
        QCOMPARE(alpha(at, 26), alpha(26, at));
    }
    // No channel can be negative, so a sum of 0 means pure black.
    QCOMPARE(qRed(image.pixel(26, 26)) + qGreen(image.pixel(26, 26)) + qBlue(image.pixel(26, 26)),
             0);
}

void TestRendering::shadowRefusesWhatIsNoShadow_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("inset");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("blur");
    QTest::addColumn<double>("alpha");
    // NaN compares false with every number, so a plain range test such as "blur < 0" would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("no side") << 0 << 0.0 << 0.0 << 0.0 << 0.2;
    QTest::newRow("huge") << 100000 << 5.0 << 16.0 << 5.0 << 0.2;
    // Half of 53 is 26.5, so an inset of 27 leaves no square.
    QTest::newRow("inset past the middle") << 53 << 27.0 << 0.0 << 5.0 << 0.2;
    // An inset of 5 leaves a square 43 wide, whose corners can be at most 21.5.
    QTest::newRow("corner wider than the square") << 53 << 5.0 << 30.0 << 5.0 << 0.2;
    QTest::newRow("negative blur") << 53 << 5.0 << 16.0 << -1.0 << 0.2;
    QTest::newRow("blur not a number") << 53 << 5.0 << 16.0 << nan << 0.2;
    QTest::newRow("alpha above one") << 53 << 5.0 << 16.0 << 5.0 << 2.0;
    QTest::newRow("alpha not a number") << 53 << 5.0 << 16.0 << 5.0 << nan;
}

void TestRendering::shadowRefusesWhatIsNoShadow() {
    QFETCH(int, side);
    QFETCH(double, inset);
    QFETCH(double, radius);
    QFETCH(double, blur);
    QFETCH(double, alpha);
    // A refusal shows as a null image.
    QVERIFY(SoftShadow::image(side, inset, radius, blur, alpha).isNull());
}

QTEST_MAIN(TestRendering)
#include "test_rendering.moc"
