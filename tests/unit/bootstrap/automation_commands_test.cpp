// The automation commands over the real root view (its dialogs, message line and singletons) and a
// small scene with a text field: what an end-to-end road sees when it drives the application.
#include "app/automation/automation_commands.h"
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "services/update/update_service.h"
#include "support/fake_clock.h"
#include "support/root_view_fixture.h"

#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace qn;
using automation::Commands;

namespace {

using Answer = std::shared_ptr<std::optional<QJsonObject>>;

// Starts a command; the answer is filled in whenever the command completes.
Answer start(Commands& commands, const QJsonObject& request, QObject* context) {
    // The optional is shared between the caller and the callback, so a command that completes
    // after this function has returned still has somewhere to write. It stays empty until then,
    // which is how the wait test tells "not answered yet" from an answer.
    auto answer = std::make_shared<std::optional<QJsonObject>>();
    commands.run(request, context, [answer](const QJsonObject& response) { *answer = response; });
    return answer;
}

// Demands that the answer is already there; it does not pump events or move the clock. A missing
// answer is recorded as a failure and a null value comes back, because a fatal assertion cannot be
// used in a function that returns a value and the empty optional must not be dereferenced.
QJsonValue resultOf(const Answer& answer) {
    EXPECT_TRUE(answer->has_value());
    if (!answer->has_value()) return {};
    EXPECT_TRUE((**answer)["ok"].toBool()) << (**answer)["error"].toString().toStdString();
    return (**answer)["result"];
}

// Counterpart of resultOf for commands that must be refused: "ok" has to be false, so a command
// that unexpectedly succeeds fails the test even if its text is not looked at.
QString errorOf(const Answer& answer) {
    EXPECT_TRUE(answer->has_value());
    if (!answer->has_value()) return {};
    EXPECT_FALSE((**answer)["ok"].toBool());
    return (**answer)["error"].toString();
}

// Puts the root view on the sign-in page and wires the dialog services to its window before each
// test. The services are reached through static accessors, so whatever a test leaves in them would
// be met by the next one; TearDown therefore undoes it.
class AutomationCommandsTest : public test::RootViewFixture {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a missing window.
        ASSERT_TRUE(showRootView({}, Navigator::Route::Login));
        installViewServices(window);
        test::drainEvents();
    }
    void TearDown() override {
        while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
        // The service outlives this test's window, so it must not keep pointing at it.
        ViewDialogService::instance()->setHostWindow(nullptr);
        DialogService::setCurrent(nullptr);
    }

    // Suits only commands that answer before run returns. A command that needs the clock to move,
    // such as "wait", goes through start and is checked later.
    QJsonValue run(const QJsonObject& request) { return resultOf(start(commands, request, &context)); }
    QString fail(const QJsonObject& request) { return errorOf(start(commands, request, &context)); }

    // A dialog with two actions (values 7 and 9), as a service would show it.
    SharedFuture<std::optional<int>> showDialog() {
        // The values 7 and 9 differ from the positions 0 and 1, so a test can tell whether the
        // dialog answered with the action's value or merely with its index.
        PremiumDialogRequest request;
        request.title = QStringLiteral("Remove the node?");
        request.message = QStringLiteral("It goes from every list.");
        request.type = PremiumDialogType::danger;
        request.actions = {{QStringLiteral("Keep"), false, false, true, 7}, {QStringLiteral("Remove"), true, true, true, 9}};
        // Shared, so a test can both poll it with isDone and take its value afterwards.
        auto future = share(ViewDialogService::instance()->showCustom(request));
        test::drainEvents();
        return future;
    }

    // The order of these members matters: commands is built on the clock and so comes after it.
    // Destruction runs backwards, so context goes first and a command still waiting loses its
    // receiver while the clock and the commands still exist.
    FakeClock clock;
    Commands commands{engine, clock};
    QObject context;
};

// "texts" reads what a person reads: the open dialog's title, message and buttons over the page,
// nothing of what is hidden.
TEST_F(AutomationCommandsTest, TextsReadsEveryShownTextAndNoHiddenOne) {
    // Runs the command afresh on each call, so it can serve as the condition of a pumping loop.
    const auto textsShown = [this] {
        QStringList out;
        for (const QJsonValue& entry : run({{"cmd", "texts"}}).toArray()) out << entry.toObject()["text"].toString();
        return out;
    };
    // The baseline: the page itself has texts, and the dialog's title is not among them, so
    // finding it later can only come from the dialog.
    const QStringList before = textsShown();
    EXPECT_FALSE(before.isEmpty());
    EXPECT_FALSE(before.contains(QStringLiteral("Remove the node?")));
    auto answer = showDialog();
    // The dialog fades in: its texts count once they can be seen.
    ASSERT_TRUE(test::pumpUntil([&] { return textsShown().contains(QStringLiteral("Remove the node?")); }, 3000));
    const QStringList during = textsShown();
    for (const char* shown : {"Remove the node?", "It goes from every list.", "Keep", "Remove"})
        EXPECT_TRUE(during.contains(QString::fromLatin1(shown))) << shown;
    ViewDialogService::instance()->dismiss();
    test::drainEvents();
    // Fake time is moved as well as events pumped, so that closing work timed by either can
    // finish. The pump's own result is ignored; the expectation after it decides.
    clock.advance(1000);
    test::pumpUntil([&] { return !textsShown().contains(QStringLiteral("Remove the node?")); }, 3000);
    EXPECT_FALSE(textsShown().contains(QStringLiteral("Remove the node?")));
}

TEST_F(AutomationCommandsTest, ShownListsTheCrashRecoveryQuestionAndAScreensControllerIsReachedByItsTypeName) {
    auto answer = share(root.views.crashRecoveryDialog().show(true, false, false));
    test::drainEvents();
    // Expected texts are taken from the current catalogue, so the test does not depend on the
    // language in use.
    const AppLocalizations& texts = appLocalizationsQml()->catalogue();
    const QJsonArray dialogs = run({{"cmd", "shown"}}).toObject()["dialogs"].toArray();
    ASSERT_EQ(dialogs.size(), 1);
    const QJsonObject dialog = dialogs[0].toObject();
    EXPECT_EQ(dialog["kind"].toString(), "crashRecovery");
    EXPECT_EQ(dialog["title"].toString(), texts.crashRecoveryTitle());
    // Compared as a whole array, so the order of the buttons counts as well as their labels.
    EXPECT_EQ(dialog["actions"].toArray(), (QJsonArray{texts.crashRecoveryKeepOff(), texts.crashRecoveryTurnBackOn()}));
    root.views.crashRecoveryDialog().dismiss();
    test::drainEvents();
    EXPECT_EQ(run({{"cmd", "shown"}}).toObject()["dialogs"].toArray(), QJsonArray());

    // The home screen's controller lives with its page.
    EXPECT_TRUE(fail({{"cmd", "get"}, {"singleton", "HomeController"}, {"property", "vpnState"}}).contains("not shown"));
    // The same request that was just refused succeeds after this, without events being drained in
    // between: showing the page is enough to make its controller reachable.
    root.views.navigator()->resetTo(Navigator::Route::Home);
    EXPECT_EQ(run({{"cmd", "get"}, {"singleton", "HomeController"}, {"property", "vpnState"}}), QJsonValue("disconnected"));
    // An enum property is answered by the name of its value, not by its number.
    EXPECT_EQ(run({{"cmd", "get"}, {"singleton", "Navigator"}, {"property", "current"}}), QJsonValue("Home"));
}

TEST_F(AutomationCommandsTest, ShownListsTheUpdateDialogAndTheLaunchAnnouncementWhileOpen) {
    UpdateInfo update;
    update.version = QStringLiteral("2.1.0");
    update.downloadUrl = QStringLiteral("https://updates.example.test/QuorbixNet-2.1.0.AppImage");
    // Set before the loop, so the update is known to the service by the time the first case opens
    // its dialog.
    root.services.updates().setUpdateInfoForTest(update);
    struct Case {
        const char* kind;
        QString title;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"update", appLocalizationsQml()->catalogue().updateAvailable(), [&] { root.views.updateDialog().show(); },
         [&] { root.views.updateDialog().later(); }},
        {"launchAnnouncement", QStringLiteral("New nodes in Lisbon"),
         [&] { root.views.launchAnnouncement()->preview(QStringLiteral("New nodes in Lisbon"), QStringLiteral("<p>Faster.</p>")); },
         [&] { root.views.launchAnnouncement()->close(); }},
    };
    // Each case must leave the list empty again, since the next one expects exactly one open
    // dialog.
    for (const Case& c : cases) {
        c.open();
        test::drainEvents();
        const QJsonArray dialogs = run({{"cmd", "shown"}}).toObject()["dialogs"].toArray();
        ASSERT_EQ(dialogs.size(), 1) << c.kind;
        // The whole object is compared, so these two kinds carry just a kind and a title; an added
        // "actions" key, as the crash recovery question has, would fail here.
        EXPECT_EQ(dialogs[0].toObject(), (QJsonObject{{"kind", c.kind}, {"title", c.title}}));
        c.close();
        test::drainEvents();
        EXPECT_EQ(run({{"cmd", "shown"}}).toObject()["dialogs"].toArray(), QJsonArray()) << c.kind;
    }
}

TEST_F(AutomationCommandsTest, ShownListsTheOpenDialogAndAClickThroughTheSceneAnswersIt) {
    auto answer = showDialog();
    const QJsonObject shown = run({{"cmd", "shown"}}).toObject();
    EXPECT_EQ(shown["page"].toString(), "Login");
    EXPECT_EQ(shown["messages"].toArray(), QJsonArray());
    ASSERT_EQ(shown["dialogs"].toArray().size(), 1);
    const QJsonObject dialog = shown["dialogs"].toArray()[0].toObject();
    EXPECT_EQ(dialog["title"].toString(), "Remove the node?");
    EXPECT_EQ(dialog["kind"].toString(), "danger");
    EXPECT_EQ(dialog["actions"].toArray(), (QJsonArray{"Keep", "Remove"}));

    // The number in the object name counts from 0, so premiumDialogAction1 is the second button,
    // "Remove".
    const QJsonObject button = run({{"cmd", "find"}, {"name", "premiumDialogAction1"}}).toObject();
    EXPECT_TRUE(button["found"].toBool() && button["visible"].toBool());
    run({{"cmd", "click"}, {"name", "premiumDialogAction1"}});
    test::drainEvents();
    ASSERT_TRUE(answer.isDone());
    // Clicking position 1 yields 9, the value given to that action in showDialog.
    EXPECT_EQ(test::waitFor(answer), std::optional<int>(9));
    EXPECT_EQ(run({{"cmd", "shown"}}).toObject()["dialogs"].toArray(), QJsonArray());
    // A user cannot press what is no longer shown.
    EXPECT_FALSE(fail({{"cmd", "click"}, {"name", "premiumDialogAction1"}}).isEmpty());
}

TEST_F(AutomationCommandsTest, NamedKeysGoToTheFocusedItem) {
    auto answer = showDialog();
    // An unknown key name is refused with the name in the error, and the dialog stays unanswered.
    EXPECT_TRUE(fail({{"cmd", "keys"}, {"keys", QJsonArray{"NoSuchKey"}}}).contains("NoSuchKey"));
    EXPECT_FALSE(answer.isDone());
    run({{"cmd", "keys"}, {"keys", QJsonArray{"Escape"}}});
    test::drainEvents();
    ASSERT_TRUE(answer.isDone());
    // Escape completes the future without a value. That differs from a dialog still open, whose
    // future is not done, which is why isDone is asserted first.
    EXPECT_EQ(test::waitFor(answer), std::nullopt);
}

TEST_F(AutomationCommandsTest, InvokeConvertsTheArgumentsAndAnswersTheReturnValue) {
    auto answer = showDialog();
    const int id = ViewDialogService::instance()->dialogId();
    // The JSON numbers have to be converted to the parameter types of choose. The id names the
    // dialog that is open now, and 0 is the position of "Keep", so the answer is 7.
    run({{"cmd", "invoke"}, {"singleton", "Dialogs"}, {"method", "choose"}, {"args", QJsonArray{id, 0}}});
    test::drainEvents();
    ASSERT_TRUE(answer.isDone());
    EXPECT_EQ(test::waitFor(answer), std::optional<int>(7));

    // The same text is read twice, once as a property and once through a method taking its key;
    // equal results show that a string argument and a string return value both survive the trip.
    const QJsonValue title = run({{"cmd", "get"}, {"singleton", "L10n"}, {"property", "loginNow"}});
    EXPECT_FALSE(title.toString().isEmpty());
    EXPECT_EQ(run({{"cmd", "invoke"}, {"singleton", "L10n"}, {"method", "text"}, {"args", QJsonArray{"loginNow"}}}), title);

    struct Case {
        QJsonObject request;
        const char* error;
    };
    // Refusals, each recognised by a part of its message. choose exists but is called with one
    // argument instead of two, and is reported like a method that is not there. deleteLater is a
    // slot QObject itself declares, and it is refused all the same.
    const Case cases[] = {
        {{{"cmd", "invoke"}, {"singleton", "Dialogs"}, {"method", "choose"}, {"args", QJsonArray{1}}}, "no invokable choose"},
        {{{"cmd", "invoke"}, {"singleton", "NoSuchSingleton"}, {"method", "x"}}, "no singleton NoSuchSingleton"},
        {{{"cmd", "invoke"}, {"singleton", "Navigator"}, {"method", "deleteLater"}}, "no invokable deleteLater"},
        {{{"cmd", "get"}, {"singleton", "RootView"}, {"property", "noSuchProperty"}}, "no property \"noSuchProperty\""},
        {{{"cmd", "get"}, {"property", "text"}}, "names no target"},
        {{{"cmd", "get"}, {"name", "noSuchItem"}, {"property", "text"}}, "no object named \"noSuchItem\""},
        {{{"cmd", "wait"}, {"singleton", "Navigator"}, {"property", "current"}}, "needs \"equals\""},
        {{{"cmd", "launch"}}, "unknown command \"launch\""},
    };
    for (const Case& c : cases) EXPECT_TRUE(fail(c.request).contains(c.error)) << c.error;
}

TEST_F(AutomationCommandsTest, PropertiesReadAsATestExpectsThem) {
    EXPECT_EQ(run({{"cmd", "get"}, {"singleton", "RootView"}, {"property", "layoutDirection"}}), QJsonValue("LeftToRight"));
    // The item's width is a floating-point property and arrives as a plain JSON number.
    EXPECT_EQ(run({{"cmd", "get"}, {"name", "login"}, {"property", "width"}}), QJsonValue(1024));
    // Looking for an item that does not exist is a normal answer with "found" false, whereas "get"
    // on such a name is an error.
    EXPECT_EQ(run({{"cmd", "find"}, {"name", "noSuchItem"}}), QJsonValue(QJsonObject{{"found", false}}));
    const QJsonObject grab = run({{"cmd", "grab"}}).toObject();
    EXPECT_EQ(grab["width"].toInt(), 1024);
    // The picture travels as base64 text; decoded, it must begin with the PNG signature.
    EXPECT_TRUE(QByteArray::fromBase64(grab["png"].toString().toLatin1()).startsWith("\x89PNG"));
}

TEST_F(AutomationCommandsTest, WaitAnswersWhenTheValueComesOrWithTheLastValueAtItsLimit) {
    auto arrives = start(commands, {{"cmd", "wait"}, {"singleton", "Navigator"}, {"property", "current"}, {"equals", "Home"}}, &context);
    // One polling interval passes while the page is still Login, so nothing may be answered. After
    // the navigation, the next interval brings the answer.
    clock.advance(Commands::kPollMs);
    EXPECT_FALSE(arrives->has_value());
    RootView::instance()->navigator().resetTo(Navigator::Route::Home);
    clock.advance(Commands::kPollMs);
    EXPECT_EQ(resultOf(arrives).toObject()["value"], QJsonValue("Home"));

    // The page is Home by now and stays there, so this wait can only end at its limit.
    auto late = start(commands, {{"cmd", "wait"}, {"singleton", "Navigator"}, {"property", "current"}, {"equals", "Login"}, {"timeoutMs", 200}},
                      &context);
    // At 199 of 200 ms there is no answer yet. One more polling interval carries the clock past
    // the limit, and the error then reports the last value seen, in a JSON array.
    clock.advance(199);
    EXPECT_FALSE(late->has_value());
    clock.advance(Commands::kPollMs);
    EXPECT_EQ(errorOf(late), "timed out after 200 ms waiting for Navigator.current; last: [\"Home\"]");

    // The connection goes away mid-wait: nobody is answered.
    auto connection = std::make_unique<QObject>();
    // Tied to its own context object instead of the fixture's, so it can be destroyed while the
    // wait is pending.
    auto orphan = start(commands, {{"cmd", "wait"}, {"singleton", "Navigator"}, {"property", "current"}, {"equals", "Login"}}, connection.get());
    connection.reset();
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
    // Both events that would end the wait have now happened, the value has become Login and the
    // default limit has passed, yet the callback must not run.
    clock.advance(Commands::kDefaultWaitMs);
    EXPECT_FALSE(orphan->has_value());
}

TEST(AutomationCommandsScene, TextIsSetOrTypedIntoTheFocusedFieldAndTheVisibleTwinIsFound) {
    QQmlApplicationEngine engine;
    FakeClock clock;
    Commands commands(engine, clock);
    QObject context;
    // The hidden twin is declared first, so a search that stopped at the first matching name would
    // return it. The visible one is recognisable by its x of 50.
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        Window {
            width: 400; height: 300; visible: true
            TextField { objectName: "field"; width: 300; height: 40 }
            TextField { objectName: "locked"; y: 50; width: 300; height: 40; enabled: false }
            Item { objectName: "twin"; visible: false }
            Item { objectName: "twin"; x: 50; y: 120; width: 10; height: 10 }
        }
    )");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    test::drainEvents();
    auto run = [&](const QJsonObject& request) { return resultOf(start(commands, request, &context)); };

    // The command answers with the text the field holds afterwards.
    EXPECT_EQ(run({{"cmd", "setText"}, {"name", "field"}, {"text", "old"}}), QJsonValue("old"));
    // Emptied so that the typed characters start from nothing; the click then gives the field the
    // focus that "keys" depends on.
    run({{"cmd", "setText"}, {"name", "field"}, {"text", ""}});
    run({{"cmd", "click"}, {"name", "field"}});
    run({{"cmd", "keys"}, {"text", "ab1 é"}});
    // Two Backspaces take the é and the space from "ab1 é", leaving "ab1". The named key X without
    // Shift types a small x, hence "ab1x".
    run({{"cmd", "keys"}, {"keys", QJsonArray{"Backspace", "Backspace", "X"}}});
    EXPECT_EQ(run({{"cmd", "get"}, {"name", "field"}, {"property", "text"}}), QJsonValue("ab1x"));

    EXPECT_EQ(errorOf(start(commands, {{"cmd", "setText"}, {"name", "locked"}, {"text", "x"}}, &context)), "the item is disabled");
    const QJsonObject twin = run({{"cmd", "find"}, {"name", "twin"}}).toObject();
    // Position and visibility are compared as one pair, proving that both come from the second
    // twin.
    EXPECT_EQ((QPair<double, bool>(twin["x"].toDouble(), twin["visible"].toBool())), (QPair<double, bool>(50, true)));
}

// A dialog's buttons are laid out on the frame after it opens; a tap that arrives before that frame
// still lands on the button it names, not on the one a stale layout puts on top of it.
TEST(AutomationCommandsScene, AClickRightAfterADialogOpensLandsOnTheNamedButton) {
    QQmlApplicationEngine engine;
    FakeClock clock;
    Commands commands(engine, clock);
    QObject context;
    // Until the column has been laid out both buttons sit at the same place, and "deny", declared
    // later, lies on top. The handlers append to the answer, so a second or misplaced click would
    // show up in it.
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        Window {
            width: 400; height: 300; visible: true
            property string answer: ""
            Popup {
                objectName: "dialog"
                width: 300; height: 200
                Column {
                    anchors.fill: parent
                    Button { objectName: "allow"; width: parent.width; onClicked: answer += "allow" }
                    Button { objectName: "deny"; width: parent.width; onClicked: answer += "deny" }
                }
            }
        }
    )");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    QObject* root = engine.rootObjects().first();
    test::drainEvents();
    auto run = [&](const QJsonObject& request) { return resultOf(start(commands, request, &context)); };

    // No events are drained between opening and clicking; doing so would give the layout its frame
    // and the test would no longer cover the early tap.
    QMetaObject::invokeMethod(root->findChild<QObject*>(QStringLiteral("dialog")), "open");
    run({{"cmd", "click"}, {"name", "allow"}});
    EXPECT_EQ(root->property("answer").toString(), QStringLiteral("allow"));
}

} // namespace
