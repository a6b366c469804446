#include "controls/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>

#include <array>
#include <cmath>
#include <vector>

namespace kavrel {

namespace {

// Three box blurs in a row are close to a Gaussian (the widths as in "fast almost-Gaussian
// filtering", Kutskir), and each costs the same for any radius: a running sum along the line.
std::array<int, 3> boxRadiiFor(double sigma) {
    constexpr int passes = 3;
    int lower = int(std::sqrt(12 * sigma * sigma / passes + 1));
    if (lower % 2 == 0)
        --lower;
    const int upperFrom = int(std::lround(
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) /
        (-4.0 * lower - 4)));
    std::array<int, 3> radii{};
    for (int pass = 0; pass < passes; ++pass)
        radii[size_t(pass)] = ((pass < upperFrom ? lower : lower + 2) - 1) / 2;
    return radii;
}

// A box blur of `radius` along every row (step 1) or column of a side x side square; outside
// the square counts as empty.
void boxPass(std::vector<float>& values, int side, int radius, bool rows) {
    if (radius <= 0)
        return;
    const size_t along = rows ? 1 : size_t(side);
    const size_t across = rows ? size_t(side) : 1;
    const float scale = 1.0f / float(2 * radius + 1);
    std::vector<float> line(static_cast<size_t>(side));
    for (int lineIndex = 0; lineIndex < side; ++lineIndex) {
        float* first = values.data() + size_t(lineIndex) * across;
        const auto at = [&](int i) { return i >= 0 && i < side ? first[size_t(i) * along] : 0.0f; };
        float sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += at(i);
        for (int i = 0; i < side; ++i) {
            line[size_t(i)] = sum * scale;
            sum += at(i + radius + 1) - at(i - radius);
        }
        for (int i = 0; i < side; ++i)
            first[size_t(i) * along] = line[size_t(i)];
    }
}

} // namespace

SoftShadow::SoftShadow(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    connect(this, &SoftShadow::shapeChanged, this, [this] {
        m_imageChanged = true;
        update();
    });
}

void SoftShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* SoftShadow::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
    if (m_imageChanged) {
        delete node;
        node = nullptr;
        m_imageChanged = false;
        // Material's shadows (a rectangular glow) hold their strength past the outline and
        // fade out over the blur: a Gaussian of a quarter of the blur, centred half the blur
        // outside the outline, draws the same.
        const double grow = m_blur / 2;
        const QImage shadow =
            image(2 * corner() + 1, reach() - grow, m_radius + grow, m_blur / 2, m_alpha);
        if (shadow.isNull())
            return nullptr;
        node = new QSGNode;
        QSGTexture* texture = window()->createTextureFromImage(shadow);
        for (int patch = 0; patch < 9; ++patch) {
            QSGImageNode* part = window()->createImageNode();
            part->setTexture(texture);
            part->setOwnsTexture(patch == 0); // the nine go together
            part->setFiltering(QSGTexture::Linear);
            node->appendChildNode(part);
        }
    }
    if (!node)
        return nullptr;

    // Columns and rows: the kept corner, the stretched middle, the other corner; an item
    // smaller than two corners shares itself between them.
    const double kept = corner();
    const double keptX = std::min(kept, width() / 2);
    const double keptY = std::min(kept, height() / 2);
    const std::array<double, 4> sourceCuts{0, kept, kept + 1, 2 * kept + 1};
    const std::array<double, 4> xCuts{0, keptX, width() - keptX, width()};
    const std::array<double, 4> yCuts{0, keptY, height() - keptY, height()};
    auto* part = static_cast<QSGImageNode*>(node->firstChild());
    for (size_t row = 0; row < 3; ++row)
        for (size_t column = 0; column < 3; ++column) {
            part->setRect(QRectF(QPointF(xCuts[column], yCuts[row]),
                                 QPointF(xCuts[column + 1], yCuts[row + 1])));
            part->setSourceRect(QRectF(QPointF(sourceCuts[column], sourceCuts[row]),
                                       QPointF(sourceCuts[column + 1], sourceCuts[row + 1])));
            part = static_cast<QSGImageNode*>(part->nextSibling());
        }
    return node;
}

QImage SoftShadow::image(int side, double inset, double radius, double blur, double alpha) {
    const double inner = side - 2.0 * inset;
    // Written so that NaN fails every range.
    if (side <= 0 || side > maxSide || !(inset >= 0) || inner <= 0 ||
        !(radius >= 0 && radius <= inner / 2) || !(blur >= 0 && blur <= side) ||
        !(alpha >= 0 && alpha <= 1))
        return {};

    QImage shape(side, side, QImage::Format_Alpha8);
    shape.fill(0);
    {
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

    if (blur > 0)
        for (const int radius : boxRadiiFor(blur / 2))
            for (const bool rows : {true, false})
                boxPass(coverage, side, radius, rows);

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = qRgba(0, 0, 0, qRound(255 * alpha * coverage[size_t(y * side + x)]));
    }
    return image;
}

} // namespace kavrel
