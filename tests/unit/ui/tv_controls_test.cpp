// The remote-control widgets driven with the keyboard, the TV flag forced on: focus moves by
// direction (else in tab order), Select/Enter act, Escape backs out; off a TV they keep out of the way.
#include "support/root_view_fixture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

const char* kTvStage = R"QML(
import QtQuick
import QuorbixNet
Rectangle {
    id: stage
    color: AppTheme.backgroundColor
    property int aSelected: 0
    property var chosen: []
    property var edits: []
    TVFocusWidget { objectName: "a"; tv: true; x: 20; y: 20; width: 100; height: 40; onSelected: stage.aSelected++ }
    TVFocusWidget { objectName: "b"; tv: true; x: 20; y: 100; width: 100; height: 40 }
    TVFocusWidget { objectName: "d"; tv: true; x: 300; y: 100; width: 100; height: 40 }
    TVFocusWidget { objectName: "c"; tv: true; x: 20; y: 180; width: 100; height: 40 }
    TVFocusWidget { objectName: "frozen"; tv: true; enableArrowNavigation: false; x: 300; y: 20; width: 100; height: 40 }
    TVDropdownSelector {
        objectName: "selector"; tv: true; x: 500; y: 20; width: 300
        label: "Refresh Interval"; value: "6h"
        items: [{value: "1h", label: "1 hour"}, {value: "6h", label: "6 hours"}, {value: "24h", label: "24 hours"}]
        onChosen: (v) => stage.chosen.push(v)
    }
    TVTextInputField {
        objectName: "field"; tv: true; x: 500; y: 120; width: 300
        label: "Port"; value: "1080"
        validator: (t) => /^[0-9]{1,5}$/.test(t) ? "" : "Digits only"
        onEdited: (v) => { stage.edits.push(v); value = v }
    }
}
)QML";

class TvControls : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}));
        stage = addStageAlone(kTvStage, QStringLiteral("qrc:/test/TvStage.qml"));
        ASSERT_NE(stage, nullptr);
        window->requestActivate();
        test::drainEvents();
    }
    void TearDown() override {
        delete stage;
        test::drainEvents();
    }
    QQuickItem* named(const char* name) { return stage->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    void key(Qt::Key k, const QString& text = {}) {
        QTest::keyClick(window, k, Qt::NoModifier);
        type(text);
    }
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
        test::drainEvents();
    }
    void heldKey(Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), /*autorep*/ true);
        QGuiApplication::sendEvent(window, &press);
        test::drainEvents();
    }
    void focus(const char* name) {
        named(name)->forceActiveFocus();
        test::drainEvents();
        ASSERT_EQ(focused(), QString::fromLatin1(name));
    }
    QStringList listOf(const char* property) { return stage->property(property).toStringList(); }

    QQuickItem* stage = nullptr;
};

} // namespace

TEST_F(TvControls, ArrowsMoveFocusByDirectionThenInTabOrderAndSelectActsOnce) {
    focus("a");
    struct Step {
        Qt::Key key;
        const char* lands;
    };
    // d lies right of b; nothing lies below c, so Down takes the next control in tab order.
    const Step steps[] = {{Qt::Key_Down, "b"}, {Qt::Key_Right, "d"}, {Qt::Key_Left, "b"},
                          {Qt::Key_Down, "c"}, {Qt::Key_Down, "frozen"}, {Qt::Key_Down, "frozen"}};
    for (const Step& s : steps) {
        key(s.key);
        EXPECT_EQ(focused(), QString::fromLatin1(s.lands)) << s.lands;
    }

    focus("a");
    key(Qt::Key_Return);
    key(Qt::Key_Space);
    heldKey(Qt::Key_Return);  // a held key acts once
    heldKey(Qt::Key_Down);
    EXPECT_EQ(stage->property("aSelected").toInt(), 2);
    EXPECT_EQ(focused(), "a");

    // Off a TV: no focus of its own, arrows pass through; a tap still acts.
    named("a")->setProperty("tv", false);
    named("a")->forceActiveFocus();
    key(Qt::Key_Down);
    EXPECT_NE(focused(), "b");
    const QPointF centre = named("a")->mapToScene(QPointF(50, 20));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    test::drainEvents();
    EXPECT_EQ(stage->property("aSelected").toInt(), 3);
}

TEST_F(TvControls, TheDropdownOpensOnTheCurrentChoiceMovesWithinItsListAndPicksOrBacksOut) {
    QQuickItem* selector = named("selector");
    EXPECT_EQ(item("tvDropdownText")->property("text").toString(), "6 hours");
    focus("tvDropdownBox");

    key(Qt::Key_Return);
    ASSERT_TRUE(selector->property("dialogOpen").toBool());
    EXPECT_EQ(focused(), "tvDropdownEntry1");  // the current choice
    key(Qt::Key_Down);
    EXPECT_EQ(focused(), "tvDropdownEntry2");
    key(Qt::Key_Down);  // the last entry: nothing further, no wrap-around
    EXPECT_EQ(focused(), "tvDropdownEntry2");
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), "tvDropdownEntry0");
    key(Qt::Key_Return);
    EXPECT_FALSE(selector->property("dialogOpen").toBool());
    EXPECT_EQ(listOf("chosen"), QStringList{"1h"});
    EXPECT_EQ(focused(), "tvDropdownBox");  // focus back on the selector

    // Escape, and picking the current value, tell nothing.
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    EXPECT_FALSE(selector->property("dialogOpen").toBool());
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    EXPECT_FALSE(selector->property("dialogOpen").toBool());
    EXPECT_EQ(listOf("chosen"), QStringList{"1h"});
    EXPECT_EQ(focused(), "tvDropdownBox");

    // Disabled: Select opens nothing.
    selector->setProperty("enabled", false);
    key(Qt::Key_Return);
    EXPECT_FALSE(selector->property("dialogOpen").toBool());
}

TEST_F(TvControls, TheTextDialogTypesOnlyAfterSelectValidatesAndEscapeLeavesTypingFirst) {
    QQuickItem* field = named("field");
    focus("tvTextFieldBox");
    const auto editorText = [&] { return item("tvTextEditor")->property("text").toString(); };

    // Opening does not start typing: keys typed now change nothing.
    key(Qt::Key_Return);
    ASSERT_TRUE(field->property("dialogOpen").toBool());
    EXPECT_TRUE(item("tvTextEditor")->property("readOnly").toBool());
    type("7");
    EXPECT_EQ(editorText(), "1080");

    // Select starts typing; Enter then confirms.
    key(Qt::Key_Return, "9");
    EXPECT_EQ(editorText(), "10809");
    key(Qt::Key_Return);
    EXPECT_FALSE(field->property("dialogOpen").toBool());
    EXPECT_EQ(listOf("edits"), QStringList{"10809"});
    EXPECT_EQ(focused(), "tvTextFieldBox");

    // Invalid text keeps the dialog open with its message; Escape leaves typing, then the dialog.
    key(Qt::Key_Return);
    key(Qt::Key_Return, "x");
    EXPECT_TRUE(item("tvTextError")->isVisible());
    EXPECT_EQ(item("tvTextError")->property("text").toString(), "Digits only");
    key(Qt::Key_Return);
    EXPECT_TRUE(field->property("dialogOpen").toBool());
    key(Qt::Key_Escape);
    EXPECT_TRUE(field->property("dialogOpen").toBool());
    EXPECT_TRUE(item("tvTextEditor")->property("readOnly").toBool());
    key(Qt::Key_Escape);
    EXPECT_FALSE(field->property("dialogOpen").toBool());
    EXPECT_EQ(listOf("edits"), QStringList{"10809"});

    // Down while typing goes to the buttons; Cancel closes without a change.
    key(Qt::Key_Return);
    key(Qt::Key_Return, "1");
    key(Qt::Key_Down);
    EXPECT_EQ(focused(), "tvTextCancel");
    EXPECT_TRUE(item("tvTextEditor")->property("readOnly").toBool());
    key(Qt::Key_Return);
    EXPECT_FALSE(field->property("dialogOpen").toBool());
    EXPECT_EQ(listOf("edits"), QStringList{"10809"});

    // A hidden value shows eight bullets whatever its length; a disabled field opens nothing.
    field->setProperty("obscureText", true);
    field->setProperty("value", QStringLiteral("pw"));
    test::drainEvents();
    EXPECT_EQ(item("tvTextFieldValue")->property("text").toString(), QString(8, QChar(0x2022)));
    field->setProperty("enabled", false);
    key(Qt::Key_Return);
    EXPECT_FALSE(field->property("dialogOpen").toBool());
}
