/*
 * Draws a blurred black rounded square as an image of varying alpha. requestImage splits the id
 * into five numbers and hands them to draw, which paints the sharp shape, reads it as coverage
 * from 0 to 1, blurs that along rows and then columns, and scales it by alpha into the final
 * pixels. Nothing is kept between calls.
 */
#include "controls/shadow_images.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace kavrel {

namespace {

// One pass of a separable Gaussian over the alpha values, along rows (step 1) or columns.
void blurPass(std::vector<float>& alpha, int side, const std::vector<float>& kernel, bool rows) {
    const int reach = int(kernel.size()) / 2;
    // Sums are gathered here and written back after the whole line, since later sums still need
    // the unblurred neighbours.
    std::vector<float> line(static_cast<size_t>(side));
    for (int across = 0; across < side; ++across) {
        const auto at = [&](int along) -> float& {
            return rows ? alpha[size_t(across * side + along)] : alpha[size_t(along * side + across)];
        };
        for (int along = 0; along < side; ++along) {
            float sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int from = along + k;
                // Pixels beyond the edge count as empty and the weights are not rescaled, so
                // coverage fades near the border.
                if (from >= 0 && from < side)
                    sum += kernel[size_t(k + reach)] * at(from);
            }
            line[size_t(along)] = sum;
        }
        for (int along = 0; along < side; ++along)
            at(along) = line[size_t(along)];
    }
}

} // namespace

QImage ShadowImages::requestImage(const QString& id, QSize* size, const QSize&) {
    const QStringList parts = id.split(QLatin1Char('/'));
    QImage image;
    // Any other number of parts gives a null image. A part that is no number reads as 0, and draw
    // refuses a side of 0.
    if (parts.size() == 5)
        image = draw(parts[0].toInt(), parts[1].toInt(), parts[2].toDouble(), parts[3].toDouble(),
                     parts[4].toDouble());
    if (size)
        *size = image.size();
    return image;
}

QImage ShadowImages::draw(int side, int inset, double radius, double blur, double alpha) {
    const double inner = side - 2.0 * inset;
    // Written so that NaN fails every range.
    if (side <= 0 || side > maxSide || inset < 0 || inner <= 0 || !(radius >= 0 && radius <= inner / 2) ||
        !(blur >= 0 && blur <= side) || !(alpha >= 0 && alpha <= 1))
        return {};

    QImage shape(side, side, QImage::Format_Alpha8);
    shape.fill(0);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(inset, inset, inner, inner), radius, radius);
        painter.fillPath(outline, Qt::black);
    }

    std::vector<float> coverage(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            coverage[size_t(y * side + x)] = shape.constScanLine(y)[x] / 255.0f;

    const double sigma = blur / 2;
    // With a blur of 0 the shape stays sharp, and the division by sigma below is not reached.
    if (sigma > 0) {
        // Beyond three sigma the weights are close to nothing. A blur of 8 gives sigma 4, reach 12
        // and 25 weights.
        const int reach = int(std::ceil(3 * sigma));
        std::vector<float> kernel(size_t(2 * reach + 1));
        float total = 0;
        for (int k = -reach; k <= reach; ++k)
            total += kernel[size_t(k + reach)] = float(std::exp(-k * k / (2 * sigma * sigma)));
        // With weights that sum to 1, a pixel whose surroundings are fully covered out to the
        // reach keeps its strength.
        for (float& weight : kernel)
            weight /= total;
        blurPass(coverage, side, kernel, true);
        blurPass(coverage, side, kernel, false);
    }

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = qRgba(0, 0, 0, qRound(255 * alpha * coverage[size_t(y * side + x)]));
    }
    return image;
}

} // namespace kavrel
