// The card shadow drawn from the corners and edges of one small blurred box is the shadow of the
// whole box blurred at once, for a box of any size, in both themes; a box too small to be cut so
// gets its own. Its reach falls off to nothing at the picture's edge.
#include "theme/app_theme.h"
#include "widgets/card_shadow.h"

#include <QPainter>
#include <algorithm>
#include <gtest/gtest.h>

using namespace qn;

namespace {

int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

TEST(CardShadow, ThePiecedShadowIsTheWholeBoxsShadowAtAnySize) {
    for (const bool dark : {false, true}) {
        for (const QSizeF box : {QSizeF(420, 360), QSizeF(700, 190), QSizeF(60, 40)}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(int(box.width())) + "x" + std::to_string(int(box.height())));
            CardShadow item;
            item.setDark(dark);
            item.setRadius(AppBorders::extraLarge);
            const qreal margin = item.extent();
            ASSERT_GT(margin, 0);
            item.setSize(box + QSizeF(2 * margin, 2 * margin));
            QImage drawn(item.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(0);
            {
                QPainter p(&drawn);
                item.paint(&p);
            }
            const QImage whole = CardShadow::render(AppShadows::cardShadow(dark), box, AppBorders::extraLarge, margin);
            ASSERT_EQ(whole.size(), drawn.size());
            EXPECT_LE(largestDifference(drawn, whole), 2);
            // Something is drawn under the box's lower edge, and nothing at the picture's rim.
            const int mid = drawn.width() / 2;
            EXPECT_GT(qAlpha(drawn.pixel(mid, int(margin + box.height()) + 2)), 8);
            EXPECT_LE(qAlpha(drawn.pixel(mid, drawn.height() - 1)), 1);
            EXPECT_LE(qAlpha(drawn.pixel(0, drawn.height() / 2)), 1);
        }
    }
}

} // namespace
