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

} // namespace kavrel
