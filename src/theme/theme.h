#pragma once

#include "theme/material_scheme.h"

#include <QColor>
#include <QGuiApplication>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

namespace kavrel {

// Every colour the views use, defined here once: the light scheme generated from the brand
// seed, and the fixed Material shades that mark states and the system monitor's series.
// And how large the text is: the page is drawn in pixel sizes that suit the platform's usual
// 9 pt application font, grown as far as the system's text size is larger.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // From the seed
    Q_PROPERTY(QColor primary MEMBER m_primary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER m_secondaryContainer CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER m_onSurface CONSTANT)
    Q_PROPERTY(QColor outline MEMBER m_outline CONSTANT)
    // The keyboard focus ring around a control
    Q_PROPERTY(QColor focusRing MEMBER m_primary CONSTANT)
    // The header's gradient, from the seed to its violet
    Q_PROPERTY(QColor brandStart MEMBER m_brandStart CONSTANT)
    Q_PROPERTY(QColor brandEnd MEMBER m_brandEnd CONSTANT)
    // The app bar under the white title: the seed at a tone white text reads on
    Q_PROPERTY(QColor appBar MEMBER m_appBar CONSTANT)
    // States: running or done, failed or stopped, a change under way, information, nothing on
    Q_PROPERTY(QColor success MEMBER m_success CONSTANT)
    Q_PROPERTY(QColor successBackground MEMBER m_successBackground CONSTANT)
    Q_PROPERTY(QColor error MEMBER m_error CONSTANT)
    Q_PROPERTY(QColor warning MEMBER m_warning CONSTANT)
    Q_PROPERTY(QColor info MEMBER m_info CONSTANT)
    Q_PROPERTY(QColor muted MEMBER m_muted CONSTANT)
    // Log lines on the black log panel: text, error and worse, warning (each above 9:1)
    Q_PROPERTY(QColor logText MEMBER m_logText CONSTANT)
    Q_PROPERTY(QColor logError MEMBER m_logError CONSTANT)
    Q_PROPERTY(QColor logWarning MEMBER m_logWarning CONSTANT)
    // The system monitor's cards, series and insight sections
    Q_PROPERTY(QColor blue MEMBER m_blue CONSTANT)
    Q_PROPERTY(QColor lightBlue MEMBER m_lightBlue CONSTANT)
    Q_PROPERTY(QColor orange MEMBER m_orange CONSTANT)
    Q_PROPERTY(QColor lightOrange MEMBER m_lightOrange CONSTANT)
    Q_PROPERTY(QColor darkOrange MEMBER m_darkOrange CONSTANT)
    Q_PROPERTY(QColor deepOrange MEMBER m_deepOrange CONSTANT)
    Q_PROPERTY(QColor green MEMBER m_green CONSTANT)
    Q_PROPERTY(QColor purple MEMBER m_purple CONSTANT)
    Q_PROPERTY(QColor red MEMBER m_red CONSTANT)
    // Those shades as small text on the cards: the nearest tones that read at 4.5:1
    Q_PROPERTY(QColor blueText MEMBER m_blueText CONSTANT)
    Q_PROPERTY(QColor orangeText MEMBER m_orangeText CONSTANT)
    Q_PROPERTY(QColor redText MEMBER m_redText CONSTANT)
    Q_PROPERTY(QColor darkGrey MEMBER m_darkGrey CONSTANT)
    Q_PROPERTY(QColor lightGrey MEMBER m_lightGrey CONSTANT)
    // The application font against 9 pt, never below 1: what the user chose for the
    // system's text size (Windows' Text size, a desktop theme's font size).
    Q_PROPERTY(qreal fontScale MEMBER m_fontScale CONSTANT)

public:
    static constexpr QRgb seed = 0xFF667EEA;

    explicit Theme(QObject* parent = nullptr) : Theme(lightSchemeFromSeed(seed), parent) {}

    // A size given in pixels at the usual text size, at the system's text size: every font
    // size on the page, and the boxes that hold a line of text, go through here.
    Q_INVOKABLE int textSize(int pixels) const { return qRound(pixels * m_fontScale); }

private:
    Theme(const MaterialScheme& s, QObject* parent)
        : QObject(parent), m_primary(s.primary), m_secondaryContainer(s.secondaryContainer),
          m_surface(s.surface), m_onSurface(s.onSurface), m_outline(s.outline) {}

    // Text of this shade on this background at WCAG AA's 4.5:1, the shade's own tone
    // where it already reads (tests/test_material_scheme.cpp holds every pair to it).
    QColor readable(QRgb shade, const QColor& background) const {
        return nearestReadableTone(QColor(shade), background, 4.5);
    }

    QColor m_primary, m_secondaryContainer, m_surface, m_onSurface, m_outline;
    QColor m_brandStart{seed};
    QColor m_brandEnd{0x764BA2u};
    QColor m_appBar = readable(seed, Qt::white);
    QColor m_success{0x2E7D32u};
    QColor m_successBackground = readable(0x388E3Cu, Qt::white);
    QColor m_error{0xD32F2Fu};
    QColor m_warning = readable(0xEF6C00u, m_surface);
    QColor m_info = readable(0x1976D2u, m_surface);
    QColor m_muted = readable(0x757575u, m_surface);
    QColor m_logText{0x69F0AEu};
    QColor m_logError{0xFF8A80u};   // Material red A100
    QColor m_logWarning{0xFFD740u}; // Material amber A200
    QColor m_blue{0x1E88E5u};
    QColor m_lightBlue{0xE3F2FDu};
    QColor m_orange{0xFB8C00u};
    QColor m_lightOrange{0xFFF3E0u};
    QColor m_darkOrange = readable(0xE65100u, m_lightOrange);
    QColor m_deepOrange{0xF4511Eu};
    QColor m_green{0x43A047u};
    QColor m_purple{0x8E24AAu};
    QColor m_red{0xE53935u};
    QColor m_blueText = readable(0x1E88E5u, m_surface);
    QColor m_orangeText = readable(0xFB8C00u, m_lightOrange);
    QColor m_redText = readable(0xE53935u, m_surface);
    QColor m_darkGrey{0x424242u};
    QColor m_lightGrey{0xE0E0E0u};
    // A font given in pixels has no point size (-1), and counts as the usual size.
    qreal m_fontScale = std::max(1.0, QGuiApplication::font().pointSizeF() / 9.0);
};

} // namespace kavrel
