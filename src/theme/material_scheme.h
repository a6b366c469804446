#pragma once

#include <QColor>

namespace kavrel {

// Material Design 3 light colour roles.
struct MaterialScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor inversePrimary;
};

// Derives the palettes from the seed's CAM16 hue and chroma as Material's CorePalette does, so
// the colours match Material's own (pre-dynamic-colour) light scheme. The seed's alpha is ignored.
MaterialScheme lightSchemeFromSeed(QRgb seed);

// WCAG 2.1 contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// `colour` when it stands out from `background` by at least `ratio`; otherwise the tone
// nearest to its own, keeping its CAM16 hue and chroma as far as sRGB allows, that does.
QColor nearestReadableTone(const QColor& colour, const QColor& background, double ratio);

} // namespace kavrel
