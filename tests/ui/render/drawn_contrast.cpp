#include "drawn_contrast.h"

#include "theme/app_theme.h"

#include <QFont>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace qn::preview {
namespace {

// Below this a text is not drawn so that anyone sees it. Only a text at exactly nothing (an
// opacity of 0, a transparent colour: the half of a cross-fade at rest) counts as hidden.
constexpr qreal kFaintestDrawn = 0.05;

QColor over(const QColor& top, qreal alpha, const QColor& below) {
    const auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

// The part of an item's box that is drawn: inside the window and every clipping ancestor.
QRectF shownRect(QQuickItem* item, const QRectF& local, const QSize& window) {
    QRectF rect = item->mapRectToScene(local) & QRectF(QPointF(0, 0), QSizeF(window));
    for (QQuickItem* up = item->parentItem(); up && !rect.isEmpty(); up = up->parentItem())
        if (up->clip()) rect &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
    return rect;
}

qreal drawnOpacity(QQuickItem* item) {
    qreal opacity = 1;
    for (QQuickItem* up = item; up; up = up->parentItem()) opacity *= up->opacity();
    return opacity;
}

// A group drawn part-transparent is fading in or out, or is a locked group of controls (which
// need not reach the ratio); a text's own opacity is a choice of colour and is measured.
bool insideFadedGroup(QQuickItem* item) {
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (up->opacity() < 0.99) return true;
    return false;
}

bool symbolOnly(const QString& text) {
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return false;
    return true;
}

// What the window draws, in the order it draws it: children above their parent, by z, then in order.
struct Drawn {
    QQuickItem* item;
    QRectF rect;     // in the window
    qreal cover;     // how much of what lies beneath a filled box hides (0: it draws no box)
};

void collect(QQuickItem* item, qreal opacity, QList<Drawn>& out) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    opacity *= item->opacity();
    qreal cover = 0;
    if (item->inherits("QQuickRectangle")) cover = item->property("color").value<QColor>().alphaF() * opacity;
    else if (item->inherits("QQuickImage")) cover = opacity;
    out.append({item, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())), cover});
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* child : children) collect(child, opacity, out);
}

QString nameOf(QQuickItem* item) {
    return item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
}

void check(const QList<Drawn>& drawn, qsizetype index, const QImage& image, QStringList& problems) {
    QQuickItem* item = drawn[index].item;
    if (!item->inherits("QQuickText")) return;
    const QString text = item->property("text").toString().trimmed();
    const QColor ink = item->property("color").value<QColor>();
    const qreal alpha = ink.alphaF() * drawnOpacity(item);
    if (text.isEmpty() || alpha <= 0) return;
    const QRect box = shownRect(item, item->boundingRect(), image.size()).toAlignedRect() & image.rect();
    if (box.width() < 2 || box.height() < 2) return;
    // A text something drawn later covers (a page above it, a dialog's barrier) is not what one reads.
    const QPointF centre = QRectF(box).center();
    for (qsizetype later = index + 1; later < drawn.size(); ++later)
        if (drawn[later].cover >= 0.3 && drawn[later].rect.contains(centre)) return;
    // Shown and in view, yet next to invisible: a fade caught at its start, a text one cannot see
    // though the view shows it. Disabled and locked controls too: they are still to be read.
    if (alpha < kFaintestDrawn) {
        problems.append(QStringLiteral("\"%1\" (%2) is shown but drawn at %3 %")
                            .arg(text.left(40), nameOf(item))
                            .arg(alpha * 100, 0, 'f', 1));
        return;
    }
    if (!item->isEnabled() || insideFadedGroup(item)) return;
    // Colours are counted in close groups (a faint gradient behind a text gives every pixel its own
    // value), each group standing for the first colour seen in it.
    const auto group = [](QRgb c) { return (c & 0x00F8F8F8u) | 0xFF000000u; };
    QHash<QRgb, int> counts;
    QHash<QRgb, QRgb> sample;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xFF000000u;
            ++counts[group(c)];
            sample.insert(group(c), sample.value(group(c), c));
        }
    // The colour most of the box shows, leaving out the text's own colour unless it fills the box
    // (a bold glyph on a small plate covers much of its box; a text on its own colour covers all).
    const QRgb solidInk = group(ink.rgb());
    const int area = box.width() * box.height();
    const bool inkFills = counts.value(solidInk) * 10 >= area * 6;
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most && (inkFills || it.key() != solidInk)) most = it.value(), background = sample.value(it.key());
    if (most < 0) return;
    const QColor behind = QColor::fromRgb(background);
    const QColor drawnInk = over(ink, alpha, behind);
    const QFont font = item->property("font").value<QFont>();
    const qreal px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
    const bool large = px >= AppTypography::display || (px >= AppTypography::title && font.bold()) || symbolOnly(text);
    const double ratio = AppColors::contrast(drawnInk, behind);
    if (ratio >= (large ? 3.0 : 4.5)) return;
    problems.append(QStringLiteral("\"%1\" (%2) %3 on %4: %5:1")
                        .arg(text.left(40), nameOf(item), drawnInk.name(), behind.name())
                        .arg(ratio, 0, 'f', 2));
}

} // namespace

QStringList drawnContrastProblems(QQuickWindow* window, const QImage& picture) {
    QStringList problems;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QList<Drawn> drawn;
    if (window && window->contentItem()) collect(window->contentItem(), 1, drawn);
    for (qsizetype i = 0; i < drawn.size(); ++i) check(drawn, i, image, problems);
    return problems;
}

} // namespace qn::preview
