/*
 * Checks the colour scheme derived from a seed, the contrast arithmetic, and the text colours of
 * the theme. Slots ending in _data fill a table, and Qt Test then runs the slot without that
 * suffix once per row, so such a pair shares nothing but column names and types. Colours are
 * compared as upper-case hex text, which keeps failure output readable. Scheme roles are picked by
 * pointer to member, so a misspelt role does not compile; theme colours are looked up by property
 * name, so a misspelt one aborts the run.
 */
#include "theme/material_scheme.h"
#include "theme/theme.h"

#include <QStringList>
#include <QTest>

#include <cmath>
#include <initializer_list>

using kavrel::MaterialScheme;
using Role = QColor MaterialScheme::*;
// A pointer to member can be a test column only once it is a declared metatype. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Role)

namespace {

// QColor::name() gives "#rrggbb" in lower case and leaves alpha out, so two colours that differ
// only in alpha compare equal here.
QString hex(const QColor& colour) {
    return colour.name().toUpper();
}

// Keeps the order of the arguments, so the index reported by a failed list comparison points at
// the role that differs.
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
    void contrastRatioOfKnownPairs_data();
    void contrastRatioOfKnownPairs();
    void nearestReadableTone_data();
    void nearestReadableTone();
    void themeTextIsReadable_data();
    void themeTextIsReadable();
};

// Reference colours produced by Material's own tonal-palette implementation.
void TestMaterialScheme::matchesMaterialReference_data() {
    QTest::addColumn<QRgb>("seed");
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("expected");

// Row name and member pointer come from the same token, so the label cannot disagree with the role
// under test: the first row is called "667EEA primary". QStringLiteral needs `expected` to be a
// string literal.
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

    // The scheme is a temporary; `.*role` selects one of its colours and hex() turns it into text
    // before the statement ends.
    QCOMPARE(hex(kavrel::lightSchemeFromSeed(seed).*role), expected);
}

// Tones 0 and 100 must not depend on hue or chroma, including greys and gamut corners.
void TestMaterialScheme::extremeTonesAreWhiteAndBlack_data() {
    QTest::addColumn<QRgb>("seed");

    // The first three seeds have no chroma, hence no meaningful hue; the last three are corners of
    // the sRGB cube.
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
    // The count given to QStringList has to follow the number of roles listed, or the comparison
    // fails on length alone.
    QCOMPARE(hexes({scheme.onPrimary, scheme.onSecondary, scheme.onTertiary, scheme.onError}),
             QStringList(4, QStringLiteral("#FFFFFF")));
    QCOMPARE(hexes({scheme.shadow, scheme.scrim}), QStringList(2, QStringLiteral("#000000")));
}

void TestMaterialScheme::contrastRatioOfKnownPairs_data() {
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The largest possible ratio: (1.0 + 0.05) / (0.0 + 0.05) = 21.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << QColor(0x767680) << QColor(0x767680) << 1.0;
    // One grey step separates this row from the next, and the two straddle the 4.5 limit: 0x77
    // misses it with 4.48, 0x76 passes with 4.54. White comes first here and second there, so the
    // order of arguments must not matter.
    QTest::newRow("either order") << QColor(Qt::white) << QColor(0x777777) << 4.48;
    QTest::newRow("grey on white") << QColor(0x767676) << QColor(Qt::white) << 4.54;
}

void TestMaterialScheme::contrastRatioOfKnownPairs() {
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The table holds ratios to two decimals, so the measured one is rounded alike: about 4.478
    // becomes 447.8, then 448, then 4.48.
    QCOMPARE(std::round(kavrel::contrastRatio(a, b) * 100) / 100, ratio);
}

// A colour that passes is kept; one that does not moves to the nearest tone that does,
// keeping its hue.
void TestMaterialScheme::nearestReadableTone_data() {
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("ratio");
    // About 5.1:1 on white, so the colour has to come back unchanged.
    QTest::newRow("passes already") << QColor(0x2E7D32) << QColor(Qt::white) << 4.5;
    QTest::newRow("orange on white") << QColor(0xFB8C00) << QColor(Qt::white) << 4.5;
    // About 3.2:1, which is enough for the 3.0 asked here but would not be for 4.5, so this row
    // also expects the colour to be kept.
    QTest::newRow("blue on light blue, large") << QColor(0x1E88E5) << QColor(0xE3F2FD) << 3.0;
    // Starts at about 1.6:1 and has to become lighter, whereas the orange on white has to become
    // darker.
    QTest::newRow("light text on black") << QColor(0x303030) << QColor(Qt::black) << 4.5;
}

void TestMaterialScheme::nearestReadableTone() {
    QFETCH(QColor, colour);
    QFETCH(QColor, background);
    QFETCH(double, ratio);

    const QColor tone = kavrel::nearestReadableTone(colour, background, ratio);
    // Meeting the ratio is not enough by itself, since plain black would do so on white. The
    // branches below therefore demand the unchanged colour where it already passed, and otherwise
    // a ratio less than 0.25 above the limit.
    QVERIFY2(kavrel::contrastRatio(tone, background) >= ratio, qPrintable(hex(tone)));
    if (kavrel::contrastRatio(colour, background) >= ratio)
        QCOMPARE(hex(tone), hex(colour));
    else
        QVERIFY2(kavrel::contrastRatio(tone, background) < ratio + 0.25,
                 qPrintable(hex(tone) + " went further than it needed"));
    // Hue is unstable near grey, and hsvHue() is -1 for a pure grey such as 0x303030, so weakly
    // saturated colours skip this check. The difference does not wrap at 360 degrees, so rows need
    // hues away from red.
    if (colour.hsvSaturation() > 40)
        QVERIFY2(std::abs(tone.hsvHue() - colour.hsvHue()) <= 12, qPrintable(hex(tone)));
}

// Every pair of text and background the views draw meets WCAG 2.1 AA: 4.5:1, or 3:1 for
// large text (24 px, or 18.7 px bold) and for the focus ring around a control.
void TestMaterialScheme::themeTextIsReadable_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("background");
    QTest::addColumn<double>("ratio");

    // The two names serve both as the row label and as the keys by which the test finds the
    // colours.
    const auto pair = [](const char* text, const char* background, double ratio) {
        QTest::addRow("%s on %s", text, background)
            << QByteArray(text) << QByteArray(background) << ratio;
    };
    constexpr double normal = 4.5, large = 3.0;
    // Cards and their rows
    for (const char* text : {"onSurface", "darkGrey", "muted", "success", "error", "warning",
                             "info", "primary", "blueText", "orangeText", "redText"})
        pair(text, "surface", normal);
    pair("onSurface", "secondaryContainer", normal); // the picked range
    // CPU tiles, event boxes, the sample-data banner and the high-load note
    pair("darkGrey", "lightBlue", normal);
    pair("blue", "lightBlue", large);
    for (const char* text : {"onSurface", "darkGrey", "darkOrange", "orangeText"})
        pair(text, "lightOrange", normal);
    // Large figures of the weekly summary
    for (const char* text : {"blue", "red", "deepOrange"})
        pair(text, "surface", large);
    // White text on filled buttons, snack bars and the app bar
    for (const char* background : {"primary", "error", "warning", "successBackground", "appBar"})
        pair("white", background, normal);
    pair("logText", "black", normal);
    pair("focusRing", "surface", large);
}

void TestMaterialScheme::themeTextIsReadable() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, background);
    QFETCH(double, ratio);

    const kavrel::Theme theme;
    const auto colour = [&theme](const QByteArray& name) {
        // These two are resolved as Qt colour names, without asking the theme.
        if (name == "white" || name == "black")
            return QColor(QString::fromLatin1(name));
        const QVariant value = theme.property(name);
        // Without this stop a misspelt name would give a default QColor, which reads as black and
        // could pass on a light background.
        if (!value.isValid())
            qFatal("the theme has no colour %s", name.constData());
        return value.value<QColor>();
    };
    const double measured = kavrel::contrastRatio(colour(text), colour(background));
    // Logged for passing rows too, so the margin above the limit can be read from the test output.
    qInfo("%s %s on %s %s: %.2f", text.constData(), qPrintable(hex(colour(text))),
          background.constData(), qPrintable(hex(colour(background))), measured);
    QVERIFY2(measured >= ratio, qPrintable(QString::number(measured, 'f', 2)));
}

// No application object is created: these tests call functions and read properties without needing
// an event loop.
QTEST_APPLESS_MAIN(TestMaterialScheme)

#include "test_material_scheme.moc"
