// The kit's buttons as a person sees them: one that cannot act is drawn apart from one that can,
// in both themes, and its label still reads on what it is drawn on.
#include "support/root_view_fixture.h"
#include "theme/app_theme.h"

#include <QQuickItem>
#include <gtest/gtest.h>

using namespace qn;

namespace {

const char* kButtonStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    color: AppTheme.cardColor
    Column {
        PrimaryButton { objectName: "primaryOn"; text: "Pay USD 4.99" }
        PrimaryButton { objectName: "primaryOff"; text: "Pay USD 4.99"; enabled: false }
        SecondaryButton { objectName: "secondaryOn"; text: "+" }
        SecondaryButton { objectName: "secondaryOff"; text: "+"; enabled: false }
        SecondaryButton { objectName: "flatOn"; text: "Forgot password"; flat: true }
        SecondaryButton { objectName: "flatOff"; text: "Forgot password"; flat: true; enabled: false }
        TVFocusedButton { objectName: "dangerOff"; text: "Delete"; filled: true; fillColor: AppTheme.dangerFill; enabled: false }
    }
}
)QML";

class ButtonLook : public test::RootViewFixture {
protected:
    QQuickItem* stage = nullptr;
    void SetUp() override {
        ASSERT_TRUE(showRootView({800, 600}));
        stage = addStageAlone(kButtonStage, QStringLiteral("qrc:/test/ButtonStage.qml"));
        ASSERT_NE(stage, nullptr);
    }
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    QQuickItem* button(const char* name) { return stage->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    // The colour its background is filled with, and its label's.
    QColor fill(const char* name) { return part(name, "background")->property("color").value<QColor>(); }
    QColor label(const char* name) { return part(name, "contentItem")->property("color").value<QColor>(); }
    QQuickItem* part(const char* name, const char* which) {
        QQuickItem* b = button(name);
        EXPECT_NE(b, nullptr) << name;
        return b ? b->property(which).value<QQuickItem*>() : nullptr;
    }
};

} // namespace

TEST_F(ButtonLook, AButtonThatCannotActIsDrawnApartAndItsLabelStillReads) {
    const int previousMode = AppTheme::instance()->themeMode();
    for (const bool dark : {false, true}) {
        AppTheme::instance()->setThemeMode(dark ? 1 : 0);
        test::drainEvents();
        const char* theme = dark ? "dark" : "light";
        const QColor card = AppColors::cardColor(dark);
        // A filled button loses its accent; its label reads on the grey that replaces it.
        EXPECT_NE(fill("primaryOff"), fill("primaryOn")) << theme;
        EXPECT_NE(fill("dangerOff"), AppColors::dangerFill()) << theme;
        EXPECT_EQ(fill("primaryOff"), fill("dangerOff")) << theme;
        EXPECT_GE(AppColors::contrast(label("primaryOff"), fill("primaryOff")), 4.5) << theme;
        // Outlined and flat buttons mute their label, which still reads on the card.
        EXPECT_NE(label("secondaryOff"), label("secondaryOn")) << theme;
        EXPECT_NE(label("flatOff"), label("flatOn")) << theme;
        for (const char* off : {"secondaryOff", "flatOff"})
            EXPECT_GE(AppColors::contrast(label(off), card), 4.5) << theme << " " << off;
        // Enabled again, it looks as it did.
        button("primaryOff")->setEnabled(true);
        test::drainEvents();
        EXPECT_EQ(fill("primaryOff"), fill("primaryOn")) << theme;
        EXPECT_EQ(label("primaryOff"), label("primaryOn")) << theme;
        button("primaryOff")->setEnabled(false);
    }
    AppTheme::instance()->setThemeMode(previousMode);
}
