#pragma once

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kavrel {

// One blurred shadow under a rounded surface: a small image of a blurred, filled rounded
// square, stretched over the item in nine patches (corners kept, edges and middle
// stretched). An image rather than a shader effect, because the software renderer (chosen
// where there is no GPU) draws no shader effects; drawn by its own nodes, which own their
// texture, rather than through Qt's shared image cache, whose textures the software
// renderer leaves behind at exit.
//
// The image is `2 * edge + 1` pixels square and holds a rounded square `reach` pixels in
// from each side with corner `radius`, blurred as a CSS box-shadow of blur radius `blur`
// (close to a Gaussian of sigma blur / 2) and black at `alpha`. `edge` is also the size of
// the patches kept at each corner.
class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int edge MEMBER m_edge NOTIFY shapeChanged)
    Q_PROPERTY(int reach MEMBER m_reach NOTIFY shapeChanged)
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY shapeChanged)
    Q_PROPERTY(double blur MEMBER m_blur NOTIFY shapeChanged)
    Q_PROPERTY(double alpha MEMBER m_alpha NOTIFY shapeChanged)

public:
    // Larger images are refused: a shadow asks for a few dozen pixels.
    static constexpr int maxSide = 256;

    explicit SoftShadow(QQuickItem* parent = nullptr);

    // The shadow's image; a null image when the values do not describe a shadow that fits
    // its square.
    static QImage image(int side, int inset, double radius, double blur, double alpha);

signals:
    void shapeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    int m_edge = 0;
    int m_reach = 0;
    double m_radius = 0;
    double m_blur = 0;
    double m_alpha = 0;
    bool m_imageChanged = true;
};

} // namespace kavrel
