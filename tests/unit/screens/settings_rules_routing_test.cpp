// The rules card's Direct Priority row and the settings screen's package card, over the
// application's own save chain: the preferences file on disk, the fake account server's signed
// remote configuration, scripted answers to the app-wide dialogs and the fake clock.
#include "app/l10n_qml.h"
#include "support/catalogue.h"
#include "app/navigator.h"
#include "app_localizations.h"
#include "models/routing_mode.h"
#include "screens/settings/package_card_controller.h"
#include "screens/settings/rules_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/settings_opener.h"
#include "services/account/app_state_service.h"
#include "settings_screen_fixture.h"
#include "core/async/spawn.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

using test::texts;

// Builds one remote configuration entry. The reason is added only when given, so an entry without
// one has no force_reason key at all; a forced entry's reason ends up in the row's lock caption.
Json routingEntry(Json value, bool force, const char* type = "bool", const char* reason = nullptr) {
    Json e = Json::object();
    e["value"] = std::move(value);
    e["force_override"] = force;
    e["type"] = type;
    if (reason) e["force_reason"] = reason;
    return e;
}

class DirectPriorityRowTest : public test::SettingsScreenFixture {
protected:
    std::unique_ptr<RulesCardController> rules;
    // The base goes first, because it creates the screen that the card is given here.
    void SetUp() override {
        test::SettingsScreenFixture::SetUp();
        rules = std::make_unique<RulesCardController>();
        rules->setScreen(screen.get());
    }
    void TearDown() override {
        // The card holds a plain pointer to the screen, so it has to go before the base takes the
        // screen down.
        rules.reset();
        test::SettingsScreenFixture::TearDown();
    }
    // Puts the edited settings into a starting mode without going through the row, so no question
    // is asked. The remembered choice is written on every call, and touched() tells the screen
    // that its settings changed from outside.
    void routing(RoutingMode mode, bool dormant = false) {
        RoutingModeResolver::selectMode(screen->settings(), mode);
        screen->settings().directPriorityDormant = dormant;
        screen->touched();
    }
    bool change(bool on) { return test::runLong(rules->changeDirectPriority(on)); }
    // Resolves the edited settings together with the remote configuration, so this is the mode
    // that would really apply and not just the stored choice.
    RoutingMode effective() const { return RoutingModeResolver::resolve(screen->settings(), services->remoteConfig()).effectiveMode(); }
};

TEST_F(DirectPriorityRowTest, TheRowShowsOnlyWhileTheFeatureIsRolledOutAndCustomRulesAreOff) {
    routing(RoutingMode::rule);
    EXPECT_TRUE(rules->directPriorityShown());
    EXPECT_EQ(rules->directPrioritySubtitle(), texts().directPriorityDescription());

    ASSERT_TRUE(rules->setSwitch(QStringLiteral("useCustomRules"), true));
    EXPECT_FALSE(rules->directPriorityShown());
    // A hidden row must refuse the change without asking, or a question would come up for
    // something the user cannot see.
    EXPECT_FALSE(change(true));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // Custom rules go off again, so that only the served flag can be what hides the row below.
    ASSERT_TRUE(rules->setSwitch(QStringLiteral("useCustomRules"), false));

    // The served feature flag wins over the stored one, forced or not.
    screen->settings().directPriorityModeEnabled = true;
    serve(Json{{"features", Json{{"direct_priority_mode_enabled_default", routingEntry(false, false)}}}});
    refetch();
    EXPECT_FALSE(rules->directPriorityShown());
}

TEST_F(DirectPriorityRowTest, SwitchingOnAsksFirstAndTheChangeWaitsForSave) {
    routing(RoutingMode::rule);
    const Json before = stored("directPriority");

    // Cancelling must leave no trace: the switch stays off and the screen has nothing to save.
    dialogs.answers = {0};  // Cancel
    EXPECT_FALSE(change(true));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, texts().text(u"directPriorityConfirmTitle"));
    // The line about leaving Global mode belongs only to a start from Global; here the base is
    // already the rule mode.
    EXPECT_FALSE(dialogs.shown[0].message.startsWith(texts().text(u"directPrioritySheetFromGlobalLine1")));
    EXPECT_FALSE(rules->directPriorityOn());
    EXPECT_FALSE(screen->dirty());

    dialogs.answers = {1};  // Enable Anyway
    EXPECT_TRUE(change(true));
    EXPECT_TRUE(rules->directPriorityOn());
    EXPECT_EQ(effective(), RoutingMode::directPriority);
    EXPECT_TRUE(screen->dirty());
    settle();
    EXPECT_EQ(stored("directPriority"), before);  // nothing written before Save

    views->navigator()->push(Navigator::Route::Settings);
    EXPECT_EQ(screen->save(1280), SettingsController::SaveOutcome::SavedInPlace);
    settle();
    EXPECT_EQ(stored("directPriority"), Json(true));
    // Direct priority is stored as a flag of its own next to the base mode, which keeps index 0.
    // It is not a further value of that index.
    EXPECT_EQ(stored("proxyTypeIndex"), Json(0));
}

TEST_F(DirectPriorityRowTest, InGlobalModeTheRowShowsTheRememberedChoiceAndItsNote) {
    // Global mode with a remembered choice: the row shows on, although direct priority has no
    // effect until the base mode changes.
    routing(RoutingMode::global, true);
    EXPECT_TRUE(rules->directPriorityOn());
    EXPECT_TRUE(rules->directPriorityNeedsRuleMode());

    // Off: no question, the remembered choice is dropped and Global stays.
    EXPECT_TRUE(change(false));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(screen->settings().directPriorityDormant);
    EXPECT_EQ(effective(), RoutingMode::global);
    EXPECT_FALSE(rules->directPriorityOn());
    EXPECT_TRUE(screen->dirty());

    // On from Global: the question first says that PAC mode comes back; confirmed, Global is left.
    dialogs.answers = {1};
    EXPECT_TRUE(change(true));
    ASSERT_EQ(dialogs.shown.size(), 1);
    // The extra line goes in front of the usual question with an empty line between, so the whole
    // prefix is compared.
    EXPECT_TRUE(dialogs.shown[0].message.startsWith(texts().text(u"directPrioritySheetFromGlobalLine1") + "\n\n"));
    EXPECT_EQ(effective(), RoutingMode::directPriority);
    EXPECT_FALSE(rules->directPriorityNeedsRuleMode());
}

TEST_F(DirectPriorityRowTest, AForcedBaseModeLocksTheRowWithItsCaption) {
    routing(RoutingMode::global);
    // Forces the base mode to index 1, the Global one, with a reason. Direct priority cannot work
    // under it and the user cannot leave it, so the row stays visible but locked.
    serve(Json{{"mode", Json{{"proxy_type_default", routingEntry(1, true, "int", "policy")}}}});
    refetch();
    EXPECT_TRUE(rules->directPriorityShown());
    EXPECT_TRUE(rules->directPriorityLocked());
    EXPECT_EQ(rules->directPriorityLockCaption(), QStringLiteral("Managed by administrator: policy"));
    EXPECT_EQ(rules->directPrioritySubtitle(), texts().directPriorityInertGlobal());
    EXPECT_FALSE(rules->directPriorityNeedsRuleMode());  // the lock says it, not the note
    EXPECT_FALSE(change(true));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(screen->dirty());
}

// ---- package card

UserProductsResponse routingProduct(const char* uuid, const char* name) {
    UserProductsResponse p;
    p.uuid = uuid;
    p.name = name;
    NewSystemProduct n;
    n.name = QStringLiteral("Tokyo 1");
    n.address = QStringLiteral("198.51.100.7");
    n.port = 443;
    n.protocolType = NewProtocolType::trojan;
    n.password = QStringLiteral("node-password");
    n.country = QStringLiteral("jp");
    p.newSystem = QList<NewSystemProduct>{n};
    p.d = 100 * 1024 * 1024;
    p.transferEnable = 1024 * 1024 * 1024;
    return p;
}

class PackageCardTest : public test::SettingsScreenFixture {
protected:
    bool withKeyValueStore() const override { return true; }
};

TEST_F(PackageCardTest, ThePickerSwitchesToTheChosenPackageAndTheRowNamesIt) {
    PackageCardController card;
    card.setScreen(screen.get());
    AppStateService& state = services->appState();

    // No package at all: the row asks to select one and the picker does not open.
    EXPECT_EQ(card.subtitle(), texts().selectPackage());
    card.openPicker();
    EXPECT_FALSE(card.pickerOpen());

    const UserProductsResponse gold = routingProduct("pkg-a", "Gold");
    const UserProductsResponse silver = routingProduct("pkg-b", "Silver");
    // The list is set before the selection, so the selected package is already in it when the card
    // reacts; draining the events lets the card catch up.
    state.productsNotifier().setValue({gold, silver});
    state.selectedProductNotifier.setValue(gold);
    test::drainEvents();
    EXPECT_EQ(card.subtitle(), QStringLiteral("Gold"));

    card.openPicker();
    ASSERT_TRUE(card.pickerOpen());
    ASSERT_EQ(card.picker()->rows().size(), 2);
    EXPECT_TRUE(card.picker()->rows()[0].current);
    // Picking the current package neither switches nor closes the picker.
    card.choosePackage(0);  // the current package: nothing happens
    EXPECT_TRUE(card.pickerOpen());

    card.choosePackage(1);
    EXPECT_FALSE(card.pickerOpen());
    // The fake clock does not move by itself, so each round pushes it on by 50 for any wait inside
    // the switch. The selection is tested for being set before its uuid is read, as it may be
    // empty on the way.
    ASSERT_TRUE(test::pumpUntil([&] {
        clock.advance(50);
        return !card.switching() && state.selectedProductNotifier.value() && state.selectedProductNotifier.value()->uuid == "pkg-b";
    }));
    EXPECT_EQ(card.subtitle(), QStringLiteral("Silver"));
}

// The home screen's help sheet opens the screen on its rules tab.
TEST_F(PackageCardTest, AnOpenerAskingForTheRulesTabOpensTheScreenThere) {
    screen.reset();
    // Spawned and not waited for, because the test has to act as the user while the opener runs:
    // the route appears, the screen is made by hand, and the page is left again.
    spawn(QStringLiteral("test_open"), SettingsOpener::openAndSave(views.get(), SettingsController::RulesTab));
    test::drainEvents();
    ASSERT_EQ(views->navigator()->current(), Navigator::Route::Settings);
    screen = openScreen();
    EXPECT_EQ(screen->currentTab(), int(SettingsController::RulesTab));
    // Leaves the page and lets the opener react to that while the fixture's views still exist.
    views->navigator()->pop();
    test::drainEvents();
}

} // namespace
