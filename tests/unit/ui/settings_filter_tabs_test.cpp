// The settings kit's filter bar as a page uses it: chips wrap onto lines from a content width of
// 560 and scroll sideways below it; the "all" chip is the chosen one while nothing is; a tap reports
// the chip's value, also on the chosen chip; a chosen chip's label stays readable on its fill.
#include "support/root_view_fixture.h"
#include "theme/app_theme.h"
#include "theme/settings_kit.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Two bars whose chip area is exactly 560 and 559 wide (16 in from each side, 10 inside the frame).
const char* kFilterTabsStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    id: stage
    color: AppTheme.backgroundColor
    property var chosen: []
    property var selected: undefined
    readonly property var chips: [
        { label: "All", value: undefined, color: "#2196F3" },
        { label: "Active", value: "active", color: "#4CAF50" },
        { label: "Cancelled", value: "cancelled", color: "#E53935" }
    ]
    Column {
        SettingsFilterTabs {
            objectName: "wide"; chipNamePrefix: "wideChip"; width: 560 + 52
            items: stage.chips; selectedValue: stage.selected
            onChosen: value => { stage.chosen.push(value === undefined ? "<all>" : value); stage.selected = value }
        }
        SettingsFilterTabs {
            objectName: "narrow"; chipNamePrefix: "narrowChip"; width: 559 + 52
            items: stage.chips; selectedValue: stage.selected
        }
    }
}
)QML";

class SettingsFilterTabsTest : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}));
        stage = addStage(kFilterTabsStage, QStringLiteral("qrc:/test/FilterStage.qml"));
        ASSERT_NE(stage, nullptr);
    }
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    QQuickItem* named(const QString& name) { return item(name, stage); }
    void tap(const QString& name) { RootViewFixture::tap(name, stage); }

    QQuickItem* stage = nullptr;
};

} // namespace

TEST_F(SettingsFilterTabsTest, ChipsWrapFrom560AndScrollBelowIt) {
    EXPECT_TRUE(named(QStringLiteral("wideChipWrap"))->isVisible());
    EXPECT_FALSE(named(QStringLiteral("wideChipScroll"))->isVisible());
    EXPECT_FALSE(named(QStringLiteral("narrowChipWrap"))->isVisible());
    EXPECT_TRUE(named(QStringLiteral("narrowChipScroll"))->isVisible());
    for (const char* bar : {"wideChip", "narrowChip"})
        for (int i = 0; i < 3; ++i) EXPECT_NE(named(QString::fromLatin1(bar) + QString::number(i)), nullptr) << bar << i;
}

TEST_F(SettingsFilterTabsTest, TheAllChipIsChosenWhileNothingIsAndATapReportsItsValueEvenWhenChosen) {
    EXPECT_TRUE(named(QStringLiteral("wideChip0"))->property("selected").toBool());
    EXPECT_FALSE(named(QStringLiteral("wideChip1"))->property("selected").toBool());

    tap(QStringLiteral("wideChip1"));
    tap(QStringLiteral("wideChip1"));
    tap(QStringLiteral("wideChip0"));
    EXPECT_EQ(stage->property("chosen").toStringList(), (QStringList{"active", "active", "<all>"}));

    tap(QStringLiteral("wideChip2"));
    EXPECT_TRUE(named(QStringLiteral("narrowChip2"))->property("selected").toBool());
    EXPECT_FALSE(named(QStringLiteral("narrowChip0"))->property("selected").toBool());
}

TEST(SettingsFilterChipColours, AChosenChipsLabelIsWhiteOnADarkFillAndOnSurfaceOnALightOne) {
    const QColor red = QColor::fromRgba(0xFFE53935u);
    const QColor light = Qt::white, dark = QColor::fromRgba(0xFF121212u);
    struct Case {
        bool darkTheme;
        QColor surface, onSurface, expectedLabel;
    };
    for (const Case& c : {Case{false, light, Qt::black, Qt::black}, Case{true, dark, Qt::white, Qt::white}}) {
        const FilterChipColours chosen = SettingsKit::filterChipColours(c.darkTheme, c.surface, c.onSurface, c.onSurface, red, true);
        EXPECT_EQ(chosen.label, c.expectedLabel) << c.darkTheme;
        EXPECT_EQ(chosen.dot, red);
        EXPECT_NE(chosen.fill, c.surface);  // the tint shows
        const FilterChipColours other = SettingsKit::filterChipColours(c.darkTheme, c.surface, c.onSurface, c.onSurface, red, false);
        EXPECT_EQ(other.fill.alpha(), 0);  // no fill
        EXPECT_LT(other.dot.alpha(), 255);  // the dot is faded
    }
}
