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
    void gpuOffered_data();
    void gpuOffered();
    void shadowImage();
    void shadowRefusesWhatIsNoShadow_data();
    void shadowRefusesWhatIsNoShadow();
};

void TestRendering::rendererChoice_data() {
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<bool>("gpu");
    QTest::addColumn<bool>("wine");
    QTest::addColumn<Renderer>("expected");

    const QStringList none;
    QTest::newRow("no GPU") << none << false << false << Renderer::Software;
    QTest::newRow("a GPU") << none << true << false << Renderer::QtDefault;
    // Wine's Direct3D draws nothing of Qt Quick's, so its GPU is not Qt's default's.
    QTest::newRow("Wine") << none << true << true << Renderer::OpenGL;
    // Whatever the user asked Qt for, Qt does.
    for (const char* variable : {"QT_QUICK_BACKEND=rhi", "QT_QUICK_BACKEND=software",
                                 "QMLSCENE_DEVICE=softwarecontext", "QSG_RHI_BACKEND=opengl"}) {
        QTest::addRow("no GPU, %s", variable)
            << QStringList{QString::fromLatin1(variable)} << false << false << Renderer::QtDefault;
        QTest::addRow("Wine, %s", variable)
            << QStringList{QString::fromLatin1(variable)} << true << true << Renderer::QtDefault;
    }
    QTest::newRow("an empty variable asks nothing")
        << QStringList{QStringLiteral("QT_QUICK_BACKEND=")} << false << false << Renderer::Software;
}

void TestRendering::rendererChoice() {
    QFETCH(QStringList, variables);
    QFETCH(bool, gpu);
    QFETCH(bool, wine);
    QFETCH(Renderer, expected);

    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0),
                           variable.section(QLatin1Char('='), 1));
    QCOMPARE(kavrel::chooseRenderer(environment, {gpu, wine}), expected);
}

void TestRendering::gpuOffered_data() {
    QTest::addColumn<QStringList>("devices"); // files in the device directory
    QTest::addColumn<bool>("gpu");
#ifdef Q_OS_WIN
    // Direct3D is always there, whatever a folder holds.
    QTest::newRow("Direct3D") << QStringList{} << true;
#else
    QTest::newRow("no device") << QStringList{} << false;
    QTest::newRow("a display card without a render node")
        << QStringList{QStringLiteral("card0")} << false;
    QTest::newRow("a render node")
        << QStringList{QStringLiteral("card0"), QStringLiteral("renderD128")} << true;
#endif
}

void TestRendering::gpuOffered() {
    QFETCH(QStringList, devices);
    QFETCH(bool, gpu);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& name : devices) {
        QFile device(dir.filePath(name));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    QCOMPARE(kavrel::thisMachine(dir.path()).gpu, gpu);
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
