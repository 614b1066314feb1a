#include "widgets/card_shadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <vector>

namespace qn {

namespace {

// A blur radius as the theme states it, as the deviation of a Gaussian.
double sigmaOf(qreal blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

// Three box blurs in a row come close to a Gaussian of `sigma`: the widths of the three boxes.
std::vector<int> boxWidths(double sigma) {
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    std::vector<int> widths;
    for (int i = 0; i < n; ++i) widths.push_back(i < std::lround(m) ? lower : upper);
    return widths;
}

// One pass of a box blur of half-width `r` along lines of `count` values `step` apart.
void boxPass(std::vector<float>& values, int lines, int count, int lineStep, int step, int r) {
    if (r <= 0) return;
    std::vector<float> line(static_cast<size_t>(count));
    const float norm = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        float* first = values.data() + size_t(l) * size_t(lineStep);
        for (int i = 0; i < count; ++i) line[size_t(i)] = first[size_t(i) * size_t(step)];
        // Values beyond the edges count as nothing: the picture's margin is the shadow's reach.
        float sum = 0;
        for (int i = 0; i <= std::min(r, count - 1); ++i) sum += line[size_t(i)];
        for (int i = 0; i < count; ++i) {
            first[size_t(i) * size_t(step)] = sum * norm;
            const int in = i + r + 1, out = i - r;
            if (in < count) sum += line[size_t(in)];
            if (out >= 0) sum -= line[size_t(out)];
        }
    }
}

} // namespace

CardShadow::CardShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    _dark = AppTheme::instance() ? AppTheme::instance()->dark() : false;
}

void CardShadow::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, _radius)) return;
    _radius = radius;
    _cache = _whole = QImage();
    emit radiusChanged();
    update();
}

void CardShadow::setDark(bool dark) {
    if (dark == _dark) return;
    _dark = dark;
    _cache = _whole = QImage();
    emit darkChanged();
    update();
}

void CardShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

qreal CardShadow::extentOf(const QList<BoxShadow>& shadows) {
    qreal reach = 0;
    for (const BoxShadow& s : shadows)
        reach = std::max(reach, std::ceil(3 * sigmaOf(s.blurRadius) + std::max(0.0, s.spreadRadius) +
                                          std::max(std::abs(s.offset.x()), std::abs(s.offset.y()))));
    return reach;
}

QImage CardShadow::render(const QList<BoxShadow>& shadows, const QSizeF& box, qreal radius, qreal margin, qreal scale) {
    const QSize size = ((box + QSizeF(2 * margin, 2 * margin)) * scale).toSize();
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0);
    if (size.isEmpty() || box.isEmpty()) return picture;
    for (const BoxShadow& shadow : shadows) {
        // The box's shape, moved and grown as the shadow says, as coverage 0..1.
        QImage mask(size, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            QPainterPath path;
            const QRectF shape = QRectF(QPointF(margin, margin), box).translated(shadow.offset)
                                     .adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius, shadow.spreadRadius);
            const qreal r = std::max<qreal>(0, radius + shadow.spreadRadius);
            path.addRoundedRect(shape, r, r);
            // Only the coverage is kept: any opaque colour draws it.
            QColor solid = shadow.color;
            solid.setAlpha(255);
            p.fillPath(path, solid);
        }
        const int w = size.width(), h = size.height();
        std::vector<float> cover(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const uchar* line = mask.constScanLine(y);
            for (int x = 0; x < w; ++x) cover[size_t(y) * size_t(w) + size_t(x)] = line[x] / 255.0f;
        }
        for (const int width : boxWidths(sigmaOf(shadow.blurRadius) * scale)) {
            const int r = (width - 1) / 2;
            boxPass(cover, h, w, w, 1, r);  // along the rows
            boxPass(cover, w, h, 1, w, r);  // along the columns
        }
        QImage layer(size, QImage::Format_ARGB32_Premultiplied);
        const QColor c = shadow.color;
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const float a = std::clamp(cover[size_t(y) * size_t(w) + size_t(x)], 0.0f, 1.0f) * float(c.alphaF());
                line[x] = qRgba(int(std::lround(c.red() * a)), int(std::lround(c.green() * a)), int(std::lround(c.blue() * a)),
                                int(std::lround(255 * a)));
            }
        }
        QPainter p(&picture);
        p.drawImage(0, 0, layer);
    }
    return picture;
}

void CardShadow::paint(QPainter* painter) {
    const qreal margin = extent();
    const QSizeF box(width() - 2 * margin, height() - 2 * margin);
    if (box.width() <= 0 || box.height() <= 0) return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1;
    // A corner piece reaches from the picture's edge past the rounding and the blur's reach; between
    // the corners every line across an edge is the same. A box of any size is drawn from the corners
    // and one stretched line of a small box's shadow, blurred once (a card that grows over an
    // animation is not blurred again each frame).
    const qreal corner = std::ceil(2 * margin + _radius);
    const qreal side = 2 * corner + 2;
    if (width() < side || height() < side) {
        if (_whole.isNull() || _whole.devicePixelRatio() != scale || _wholeSize != size()) {
            _whole = render(AppShadows::cardShadow(_dark), box, _radius, margin, scale);
            _whole.setDevicePixelRatio(scale);
            _wholeSize = size();
        }
        painter->drawImage(QPointF(0, 0), _whole);
        return;
    }
    if (_cache.isNull() || _cache.devicePixelRatio() != scale) {
        _cache = render(AppShadows::cardShadow(_dark), QSizeF(side - 2 * margin, side - 2 * margin), _radius, margin, scale);
        _cache.setDevicePixelRatio(scale);
    }
    const qreal from[3] = {0, corner, corner + 2}, fromSize[3] = {corner, 2, corner};
    const qreal toX[3] = {0, corner, width() - corner}, toWidth[3] = {corner, width() - 2 * corner, corner};
    const qreal toY[3] = {0, corner, height() - corner}, toHeight[3] = {corner, height() - 2 * corner, corner};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter->drawImage(QRectF(toX[column], toY[row], toWidth[column], toHeight[row]), _cache,
                               QRectF(from[column] * scale, from[row] * scale, fromSize[column] * scale, fromSize[row] * scale));
}

} // namespace qn
