#pragma once

#include "theme/material_scheme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// The light colour scheme generated from the brand seed, for the views.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor primary MEMBER m_primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER m_onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER m_primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER m_onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER m_secondaryContainer CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER m_onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant MEMBER m_surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER m_onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER m_outline CONSTANT)

public:
    static constexpr QRgb seed = 0xFF667EEA;

    explicit Theme(QObject* parent = nullptr) : Theme(lightSchemeFromSeed(seed), parent) {}

private:
    Theme(const MaterialScheme& s, QObject* parent)
        : QObject(parent), m_primary(s.primary), m_onPrimary(s.onPrimary),
          m_primaryContainer(s.primaryContainer), m_onPrimaryContainer(s.onPrimaryContainer),
          m_secondaryContainer(s.secondaryContainer), m_surface(s.surface),
          m_onSurface(s.onSurface), m_surfaceVariant(s.surfaceVariant),
          m_onSurfaceVariant(s.onSurfaceVariant), m_outline(s.outline)
    {
    }

    QColor m_primary, m_onPrimary, m_primaryContainer, m_onPrimaryContainer, m_secondaryContainer,
        m_surface, m_onSurface, m_surfaceVariant, m_onSurfaceVariant, m_outline;
};

} // namespace kavrel
