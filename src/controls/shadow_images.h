#pragma once

#include <QQuickImageProvider>

namespace kavrel {

// The images behind SoftShadow: a blurred, filled rounded square that a BorderImage
// stretches under a surface of any size. An image rather than a shader effect, because the
// software renderer (chosen where there is no GPU) draws no shader effects, and one small
// image serves every card of the same shape.
//
// The id is "side/inset/radius/blur/alpha": a square image `side` pixels wide holding a
// rounded square `inset` pixels in from each edge with corner `radius`, blurred as a CSS
// box-shadow of blur radius `blur` (a Gaussian of sigma blur / 2) and black at `alpha`.
class ShadowImages : public QQuickImageProvider {
public:
    static constexpr const char* name = "shadow";
    // Larger requests are refused: the view asks for a few dozen pixels.
    static constexpr int maxSide = 256;

    ShadowImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // A null image when the values do not describe a shadow that fits its square.
    static QImage draw(int side, int inset, double radius, double blur, double alpha);
};

} // namespace kavrel
