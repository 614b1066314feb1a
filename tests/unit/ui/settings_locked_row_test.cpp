// A settings switch forced by the remote configuration, as the rules tab's Block ads row shows it:
// dimmed to 0.72, deaf to taps, with the administrator's reason; released, it takes a tap again.
#include "support/root_view_fixture.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

const char* kStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    id: stage
    color: AppTheme.backgroundColor
    property var toggles: []
    SettingsToggleRow {
        objectName: "blockAdsRow"
        width: 390
        title: "Block ads"
        subtitle: "Filters ad domains"
        locked: true
        lockLabel: "Managed by administrator: policy"
        onToggled: on => { stage.toggles.push(on); checked = on }
    }
}
)QML";

class SettingsLockedRow : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}));
        stage = addStage(kStage, QStringLiteral("qrc:/test/LockedRowStage.qml"));
        ASSERT_NE(stage, nullptr);
        QQuickItem* pages = item(QStringLiteral("pageHost"));
        ASSERT_NE(pages, nullptr);
        pages->setVisible(false);
    }
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    // A shown text item reading exactly `text`.
    bool showsText(const QString& text, QQuickItem* from) const {
        if (from->isVisible() && from->property("text").toString() == text && from->width() > 0) return true;
        for (QQuickItem* child : from->childItems())
            if (showsText(text, child)) return true;
        return false;
    }
    QQuickItem* stage = nullptr;
};

} // namespace

TEST_F(SettingsLockedRow, AForcedSwitchIsDimmedIgnoresTapsAndSaysWhyUntilReleased) {
    QQuickItem* row = item(QStringLiteral("blockAdsRow"), stage);
    ASSERT_NE(row, nullptr);
    const QString caption = QStringLiteral("Managed by administrator: policy");
    EXPECT_DOUBLE_EQ(row->opacity(), 0.72);
    EXPECT_TRUE(showsText(caption, row));
    tap(QStringLiteral("blockAdsRowSwitch"), stage);
    EXPECT_TRUE(stage->property("toggles").toList().isEmpty());
    EXPECT_FALSE(row->property("checked").toBool());

    // A revision that releases the key unlocks the row on screen.
    row->setProperty("locked", false);
    test::drainEvents();
    EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
    EXPECT_FALSE(showsText(caption, row));
    tap(QStringLiteral("blockAdsRowSwitch"), stage);
    EXPECT_EQ(stage->property("toggles").toList(), QVariantList{true});
    EXPECT_TRUE(row->property("checked").toBool());
}
