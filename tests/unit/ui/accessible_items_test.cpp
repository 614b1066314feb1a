// What assistive technology is told of, and may do to, Qt Quick items through the application's
// accessibility factory: disabled and modal states, a popup's name and description, no action or
// edit behind an open modal dialog, editable text fields, password fields read as their dots, and
// a Press on a controls button that clicks it.
#include "app/accessible_items.h"
#include "app/engine_setup.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>


using namespace qn;

namespace {

// Loads one QML scene and treats its items as a screen reader would, through their QAccessible
// interfaces. A press or an edit goes in through the interface, and its effect is read on the QML
// side, from counters on the window or from a field's text. Every test builds its own window, so
// counters start at zero and the dialog starts closed. The items called off and unusable share one
// counter, because neither may ever raise it.
constexpr const char* kAccessibleItemsScene = R"(
import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet
Window {
    width: 400; height: 300; visible: true
    property int behindPresses: 0
    property int offPresses: 0
    property int insidePresses: 0
    property int clicks: 0
    Column {
        TextInput { objectName: "secret"; width: 100; height: 20; text: "hunter2"; echoMode: TextInput.Password
                    Accessible.role: Accessible.EditableText; Accessible.name: "Password" }
        TextInput { objectName: "plain"; width: 100; height: 20; text: "ab"
                    Accessible.role: Accessible.EditableText; Accessible.name: "E-mail" }
        Item { objectName: "behind"; width: 10; height: 10; Accessible.role: Accessible.Button; Accessible.name: "Behind"
               Accessible.onPressAction: behindPresses++ }
        Item { objectName: "off"; width: 10; height: 10; Accessible.role: Accessible.Button; Accessible.name: "Off"
               AccessibleState.disabled: true; Accessible.onPressAction: offPresses++ }
        Item { objectName: "unusable"; width: 10; height: 10; enabled: false; Accessible.role: Accessible.Button
               Accessible.name: "Unusable"; Accessible.onPressAction: offPresses++ }
        Button { objectName: "controlsButton"; text: "Go"; Accessible.name: text; onClicked: clicks++ }
    }
    Popup {
        objectName: "question"
        modal: true
        width: 200; height: 100
        // A fade-in that outlasts the test: the dialog is modal from its first frame, not once "opened".
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 600000 } }
        AccessibleState.name: "Sign out?"
        AccessibleState.description: "You will have to sign in again."
        contentItem: Item { objectName: "inside"; Accessible.role: Accessible.Button; Accessible.name: "Inside"
                            Accessible.onPressAction: insidePresses++ }
    }
}
)";

class AccessibleItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Accessibility is on before the first item exists and goes off only after the window is
        // gone, so the whole life of the scene falls under it.
        QAccessible::setActive(true);
        // The engine is configured before the scene is compiled, because the scene imports the
        // application's own module.
        configureEngine(engine);
        QQmlComponent component(&engine);
        // The text comes from the string above; the URL only serves as the base address and as the
        // name in error messages, so no such resource is needed.
        component.setData(kAccessibleItemsScene, QUrl(QStringLiteral("qrc:/accessible_items_test.qml")));
        // The caller owns what create returns. If the scene does not compile the result is null,
        // and the assertion prints the QML errors.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        test::drainEvents();
    }
    void TearDown() override {
        // The window goes before the engine that created it; the order of the two members below
        // gives the same result on destruction.
        window.reset();
        QAccessible::setActive(false);
    }
    QQuickItem* item(const char* name) { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    QObject* popup() { return window->findChild<QObject*>(QStringLiteral("question")); }
    // Qt keeps these interfaces in its own cache, so the tests never delete them.
    QAccessibleInterface* spoken(QObject* object) { return QAccessible::queryAccessibleInterface(object); }
    QAccessibleInterface* spoken(const char* name) { return spoken(item(name)); }
    // A property the window does not have also reads as 0, so a misspelled counter name would
    // satisfy a check for zero.
    int count(const char* property) { return window->property(property).toInt(); }
    // Sends the press even when the item does not list it among its actions, like a client that
    // skips the list. A refusal is silent, so tests must look at the counters.
    static void press(QAccessibleInterface* a) {
        if (a->actionInterface()) a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // A Popup is not an item itself. Its visible frame is an internal Qt Quick item, found here by
    // class name because that class is private; null means there is none.
    QAccessibleInterface* dialog() {
        for (QQuickItem* candidate : popup()->findChildren<QQuickItem*>())
            if (candidate->inherits("QQuickPopupItem")) return spoken(candidate);
        return nullptr;
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(AccessibleItemsTest, APasswordReadsAsItsDotsAndAFieldTakesTextAsTyping) {
    QAccessibleInterface* secret = spoken("secret");
    ASSERT_NE(secret, nullptr);
    ASSERT_NE(secret->textInterface(), nullptr);
    EXPECT_EQ(secret->text(QAccessible::Name), "Password");
    EXPECT_TRUE(secret->state().passwordEdit);
    const QString read = secret->textInterface()->text(0, secret->textInterface()->characterCount());
    // One dot for each character: hunter2 has seven, so the length shows while the letters do not.
    EXPECT_EQ(read.size(), 7);
    EXPECT_FALSE(read.contains(QStringLiteral("hunter")));

    QAccessibleInterface* plain = spoken("plain");
    ASSERT_NE(plain->editableTextInterface(), nullptr);
    plain->editableTextInterface()->insertText(2, QStringLiteral("@c.d"));
    EXPECT_EQ(item("plain")->property("text").toString(), "ab@c.d");
    plain->editableTextInterface()->replaceText(0, 6, QStringLiteral("x@y.z"));
    EXPECT_EQ(item("plain")->property("text").toString(), "x@y.z");
    plain->editableTextInterface()->deleteText(0, 2);
    EXPECT_EQ(item("plain")->property("text").toString(), "y.z");
    // An end offset of -1 means up to the end of the text.
    EXPECT_EQ(plain->textInterface()->text(0, -1), "y.z");
}

TEST_F(AccessibleItemsTest, ADisabledControlSaysSoAndTakesNoPressWhileAControlsButtonIsClickedByOne) {
    QAccessibleInterface* off = spoken("off");
    EXPECT_TRUE(off->state().disabled);
    // Two separate promises: no action is offered, and a press sent regardless has no effect.
    EXPECT_TRUE(off->actionInterface()->actionNames().isEmpty());
    press(off);
    EXPECT_EQ(count("offPresses"), 0);
    // The counterpart, so that reporting every item as disabled would not pass.
    EXPECT_FALSE(spoken("behind")->state().disabled);
    // An item switched off in QML reports it as well.
    EXPECT_TRUE(spoken("unusable")->state().disabled);
    press(spoken("unusable"));
    EXPECT_EQ(count("offPresses"), 0);

    // The button declares no press handler in the scene, only onClicked, so the accessible press
    // has to end in a real click.
    press(spoken("controlsButton"));
    EXPECT_EQ(count("clicks"), 1);
}

TEST_F(AccessibleItemsTest, AnOpenModalDialogIsNamedDescribedAndModalAndNothingBehindItActs) {
    // Shows that the press works before the dialog opens; the count staying at 1 later is then the
    // dialog's doing.
    press(spoken("behind"));
    EXPECT_EQ(count("behindPresses"), 1);

    // Called by name because the popup is held as a plain QObject. Its fade-in is still running
    // during all the checks that follow.
    QMetaObject::invokeMethod(popup(), "open");
    test::drainEvents();
    QAccessibleInterface* question = dialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->role(), QAccessible::Dialog);
    EXPECT_EQ(question->text(QAccessible::Name), "Sign out?");
    EXPECT_EQ(question->text(QAccessible::Description), "You will have to sign in again.");
    EXPECT_TRUE(question->state().modal);

    // Behind it: no action, no press, no edit, no click; inside it, the press acts.
    EXPECT_TRUE(behindModalDialog(item("behind")));
    // The interface is asked for its actions anew while the dialog is open, since the answer
    // depends on that state and not on the item alone.
    EXPECT_TRUE(spoken("behind")->actionInterface()->actionNames().isEmpty());
    press(spoken("behind"));
    press(spoken("controlsButton"));
    // Had the edit gone through, the field would read zzab.
    spoken("plain")->editableTextInterface()->insertText(0, QStringLiteral("zz"));
    EXPECT_EQ(count("behindPresses"), 1);
    EXPECT_EQ(count("clicks"), 0);
    EXPECT_EQ(item("plain")->property("text").toString(), "ab");
    // The dialog's own content must not count as behind it, or its buttons would be dead too.
    EXPECT_FALSE(behindModalDialog(item("inside")));
    press(spoken("inside"));
    EXPECT_EQ(count("insidePresses"), 1);

    // Closed, everything acts again.
    QMetaObject::invokeMethod(popup(), "close");
    // Closing may take more than one round of events, so the press waits until the popup is no
    // longer visible.
    test::drainEvents();
    while (popup()->property("visible").toBool()) test::drainEvents();
    press(spoken("behind"));
    // One press before the dialog and one after it; the press made while it was open added
    // nothing.
    EXPECT_EQ(count("behindPresses"), 2);
}

} // namespace
