#pragma once

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <cmath>

namespace kavrel {

// One blurred shadow under a rounded surface: a small image of a blurred, filled rounded
// square, stretched over the item in nine patches (corners kept, edges and middle
// stretched). An image rather than a shader effect, because the software renderer (chosen
// where there is no GPU) draws no shader effects; drawn by its own nodes, which own their
// texture, rather than through Qt's shared image cache, whose textures the software
// renderer leaves behind at exit.
//
// The shadow of a rounded square with corner `radius` and blur `blur`, as Material draws it,
// black at `alpha`. The blur reaches `reach` pixels past the outline, so the item is laid out
// that much larger than what casts the shadow; the patches kept at each corner hold the blur
// on both sides of the edge with the corner between them.
class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY shapeChanged)
    Q_PROPERTY(double blur MEMBER m_blur NOTIFY shapeChanged)
    Q_PROPERTY(double alpha MEMBER m_alpha NOTIFY shapeChanged)
    Q_PROPERTY(int reach READ reach NOTIFY shapeChanged)

public:
    // Larger images are refused: a shadow asks for a few dozen pixels.
    static constexpr int maxSide = 256;

    explicit SoftShadow(QQuickItem* parent = nullptr);

    int reach() const { return int(std::ceil(m_blur)); }

    // A `side` pixels square image holding a rounded square `inset` pixels in from each side
    // with corner `radius`, blurred by `blur`, black at `alpha`; a null image when the values do
    // not describe a shadow that fits its square.
    static QImage image(int side, double inset, double radius, double blur, double alpha);

signals:
    void shapeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    int corner() const { return 2 * reach() + int(std::ceil(m_radius)); }

    double m_radius = 0;
    double m_blur = 0;
    double m_alpha = 0;
    bool m_imageChanged = true;
};

} // namespace kavrel
