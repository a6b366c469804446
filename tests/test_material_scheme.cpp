#include "theme/material_scheme.h"

#include <QStringList>
#include <QTest>

#include <initializer_list>

using kavrel::MaterialScheme;
using Role = QColor MaterialScheme::*;
Q_DECLARE_METATYPE(Role)

namespace {

QString hex(const QColor& colour) {
    return colour.name().toUpper();
}

QStringList hexes(std::initializer_list<QColor> colours) {
    QStringList out;
    for (const QColor& colour : colours)
        out << hex(colour);
    return out;
}

} // namespace

class TestMaterialScheme : public QObject {
    Q_OBJECT

private slots:
    void matchesMaterialReference_data();
    void matchesMaterialReference();
    void extremeTonesAreWhiteAndBlack_data();
    void extremeTonesAreWhiteAndBlack();
};

// Reference colours produced by Material's own tonal-palette implementation.
void TestMaterialScheme::matchesMaterialReference_data() {
    QTest::addColumn<QRgb>("seed");
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("expected");

#define ROW(seed, role, expected)                                                                  \
    QTest::addRow("%06X %s", seed, #role)                                                          \
        << QRgb(seed) << &MaterialScheme::role << QStringLiteral(expected)

    // A light, fairly saturated blue: primary chroma comes from the seed.
    ROW(0x667EEA, primary, "#3C55BF");
    ROW(0x667EEA, onPrimary, "#FFFFFF");
    ROW(0x667EEA, primaryContainer, "#DDE1FF");
    ROW(0x667EEA, onPrimaryContainer, "#001356");
    ROW(0x667EEA, secondary, "#5A5D72");
    ROW(0x667EEA, secondaryContainer, "#DFE1F9");
    ROW(0x667EEA, tertiary, "#76546E");
    ROW(0x667EEA, outline, "#767680");

    // Material's baseline purple sits at tone 40, so primary reproduces the seed.
    ROW(0x6750A4, primary, "#6750A4");
    ROW(0x6750A4, primaryContainer, "#E9DDFF");
    ROW(0x6750A4, secondary, "#625B71");
    ROW(0x6750A4, tertiary, "#7E5260");

    // A magenta too vivid for sRGB at tone 40; also covers the roles the rows above leave out.
    ROW(0xFA2BEC, primary, "#AB00A2");
    ROW(0xFA2BEC, inversePrimary, "#FFABEE");
    ROW(0xFA2BEC, onSecondaryContainer, "#271624");
    ROW(0xFA2BEC, tertiaryContainer, "#FFDBD0");
    ROW(0xFA2BEC, onTertiaryContainer, "#321207");
    ROW(0xFA2BEC, error, "#BA1A1A");
    ROW(0xFA2BEC, errorContainer, "#FFDAD6");
    ROW(0xFA2BEC, onErrorContainer, "#410002");
    ROW(0xFA2BEC, background, "#FFFBFF");
    ROW(0xFA2BEC, onBackground, "#1F1A1D");
    ROW(0xFA2BEC, surface, "#FFFBFF");
    ROW(0xFA2BEC, onSurface, "#1F1A1D");
    ROW(0xFA2BEC, surfaceVariant, "#EEDEE7");
    ROW(0xFA2BEC, onSurfaceVariant, "#4E444B");
    ROW(0xFA2BEC, outlineVariant, "#D2C2CB");
    ROW(0xFA2BEC, inverseSurface, "#342F32");
    ROW(0xFA2BEC, inverseOnSurface, "#F8EEF2");

#undef ROW
}

void TestMaterialScheme::matchesMaterialReference() {
    QFETCH(QRgb, seed);
    QFETCH(Role, role);
    QFETCH(QString, expected);

    QCOMPARE(hex(kavrel::lightSchemeFromSeed(seed).*role), expected);
}

// Tones 0 and 100 must not depend on hue or chroma, including greys and gamut corners.
void TestMaterialScheme::extremeTonesAreWhiteAndBlack_data() {
    QTest::addColumn<QRgb>("seed");

    QTest::newRow("black") << QRgb(0x000000);
    QTest::newRow("white") << QRgb(0xFFFFFF);
    QTest::newRow("grey") << QRgb(0x808080);
    QTest::newRow("red") << QRgb(0xFF0000);
    QTest::newRow("yellow") << QRgb(0xFFFF00);
    QTest::newRow("blue") << QRgb(0x0000FF);
}

void TestMaterialScheme::extremeTonesAreWhiteAndBlack() {
    QFETCH(QRgb, seed);

    const MaterialScheme scheme = kavrel::lightSchemeFromSeed(seed);
    QCOMPARE(hexes({scheme.onPrimary, scheme.onSecondary, scheme.onTertiary, scheme.onError}),
             QStringList(4, QStringLiteral("#FFFFFF")));
    QCOMPARE(hexes({scheme.shadow, scheme.scrim}), QStringList(2, QStringLiteral("#000000")));
}

QTEST_APPLESS_MAIN(TestMaterialScheme)

#include "test_material_scheme.moc"
