#pragma once
// The theme's card shadow under a rounded box: each of its shadows (colour, offset, blur, spread)
// drawn as a blurred copy of the box. Painted on the CPU, so it shows the same with the software
// scene graph, where shader effects draw nothing. The item reaches `extent` beyond the box on
// every side (the blur's reach); the box is the item less that margin.
#include "theme/app_theme.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace qn {

class CardShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(qreal extent READ extent NOTIFY darkChanged)

public:
    explicit CardShadow(QQuickItem* parent = nullptr);

    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    bool dark() const { return _dark; }
    void setDark(bool dark);
    qreal extent() const { return extentOf(AppShadows::cardShadow(_dark)); }

    void paint(QPainter* painter) override;

    // How far beyond its box a set of shadows reaches.
    static qreal extentOf(const QList<BoxShadow>& shadows);
    // The shadows of a box of `box` size with `radius` corners, drawn in a picture that leaves
    // `margin` around the box.
    static QImage render(const QList<BoxShadow>& shadows, const QSizeF& box, qreal radius, qreal margin, qreal scale = 1);

signals:
    void radiusChanged();
    void darkChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    qreal _radius = 0;
    bool _dark = false;
    // The shadow of a small box, cut into corners and edges for a box of any size.
    QImage _cache;
    // A box too small to be cut so: its own shadow, for its size.
    QImage _whole;
    QSizeF _wholeSize;
};

} // namespace qn
