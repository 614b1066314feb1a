// The screen renders' own guards: a picture is taken once what a state set off has come to rest
// (a fade, a Behavior's slide; never waiting on a spinner), and a text that is shown but drawn too
// faint to see fails the picture's check, while a text hidden at rest (the gone half of a
// cross-fade, a transparent measuring copy) does not.
#include "app/engine_setup.h"
#include "support/frames.h"
#include "ui/render/drawn_contrast.h"
#include "ui/render/settled.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

using namespace qn;

namespace {

class RenderChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        configureEngine(engine);
        engine.loadData(R"(
            import QtQuick
            Window {
                width: 320; height: 200; visible: true; color: "white"
                Text {
                    objectName: "status"; y: 10; text: "Disconnected"; color: "#616161"; font.pixelSize: 20
                    NumberAnimation on opacity { objectName: "fade"; running: false; from: 0; to: 1; duration: 400 }
                }
                Text { objectName: "gone"; y: 50; text: "IP Address: 192.0.2.1"; color: "#616161"; opacity: 0 }
                Text { objectName: "measure"; y: 80; text: "Measuring copy"; color: "transparent" }
                Rectangle {
                    objectName: "slider"; y: 110; width: 20; height: 20; color: "#1565C0"
                    Behavior on x { NumberAnimation { duration: 300 } }
                }
                Rectangle {
                    y: 150; width: 20; height: 20; color: "#1565C0"
                    RotationAnimation on rotation { loops: Animation.Infinite; from: 0; to: 360; duration: 1000 }
                }
                NumberAnimation { objectName: "endless"; running: false; loops: 1000; duration: 1000 }
            })");
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    }
    QObject* object(const char* name) { return window->findChild<QObject*>(QString::fromLatin1(name)); }
    QStringList problems() { return preview::drawnContrastProblems(window, window->grabWindow()); }

    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

TEST_F(RenderChecksTest, ATextShownButDrawnNextToInvisibleFailsAndATextHiddenAtRestDoesNot) {
    // At rest: the spinner never counts as moving, and the hidden texts are not measured.
    EXPECT_TRUE(preview::runningAnimations(window).isEmpty()) << preview::runningAnimations(window).join(u'\n').toStdString();
    EXPECT_TRUE(problems().isEmpty()) << problems().join(u'\n').toStdString();

    // The state word caught at the start of its fade: shown, and drawn at 3 %.
    object("status")->setProperty("opacity", 0.03);
    ASSERT_TRUE(test::waitForFrames(window, 2, 5000));
    const QStringList faint = problems();
    ASSERT_EQ(faint.size(), 1) << faint.join(u'\n').toStdString();
    EXPECT_TRUE(faint.first().contains(QStringLiteral("Disconnected"))) << faint.first().toStdString();
    EXPECT_TRUE(faint.first().contains(QStringLiteral("drawn at 3.0 %"))) << faint.first().toStdString();
}

TEST_F(RenderChecksTest, APictureWaitsUntilAFadeAndASlideHaveEndedAndNamesWhatNeverStops) {
    // A fade and a Behavior's slide started by the state: both count as moving until they end.
    object("fade")->setProperty("running", true);
    object("slider")->setProperty("x", 200);
    EXPECT_EQ(preview::runningAnimations(window).size(), 2) << preview::runningAnimations(window).join(u'\n').toStdString();
    EXPECT_TRUE(preview::waitUntilStill(window, 5000).isEmpty());
    EXPECT_DOUBLE_EQ(object("status")->property("opacity").toReal(), 1);
    EXPECT_DOUBLE_EQ(object("slider")->property("x").toReal(), 200);
    EXPECT_TRUE(problems().isEmpty()) << problems().join(u'\n').toStdString();

    // A motion that does not end in time is named rather than drawn halfway unremarked.
    object("endless")->setProperty("running", true);
    QElapsedTimer waited;
    waited.start();
    const QStringList moving = preview::waitUntilStill(window, 300);
    EXPECT_GE(waited.elapsed(), 300);
    ASSERT_EQ(moving.size(), 1);
    EXPECT_TRUE(moving.first().contains(QStringLiteral("NumberAnimation"))) << moving.first().toStdString();
}

} // namespace
