// The settings screen's controllers over the application's own save chain: the preferences file on
// disk, the fake account server's signed remote configuration for the locks, scripted answers to
// the app-wide dialogs, and the fake clock.
#include "app/navigator.h"
#include "app/services.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "app/l10n_qml.h"
#include "support/catalogue.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "remote_config_handler.h"
#include "screens/settings/advanced_card_controller.h"
#include "screens/settings/dns_dialog_controller.h"
#include "screens/settings/rules_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/settings_opener.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/config/domain_rule_guards.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "support/run_task.h"
#include "settings_screen_fixture.h"
#include "theme/settings_kit.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace qn;

namespace {

using test::texts;

// Builds one remote configuration entry in the shape the lock checks read. The reason key is left
// out when the argument is null, so an unforced entry carries no caption text; with "policy" the
// screen shows "Managed by administrator: policy".
Json screenEntry(Json value, bool force, const char* reason = nullptr) {
    Json e = Json::object();
    e["value"] = std::move(value);
    e["force_override"] = force;
    e["type"] = "bool";
    if (reason) e["force_reason"] = reason;
    return e;
}

// Keeps the fixture's defaults: no key-value store, and `screen` already loaded when a test body
// starts, with the navigator at Home. A test that needs to see the screen being left must
// therefore push the Settings route itself.
class SettingsScreenTest : public test::SettingsScreenFixture {
protected:
    // The built-in settings come with rule-set addresses; these cases start from none.
    void clearCustomRules() {
        // The three lists are parallel: index i of each describes the same rule. They are emptied
        // together, because clearing just the addresses would leave actions and inverses that
        // attach to whichever rules are added next.
        screen->settings().customRuleUrls.clear();
        screen->settings().customRuleActions.clear();
        screen->settings().customRuleInverses.clear();
    }
};

// Follows one key through two configuration revisions. The fixture raises the version before each
// signing, so with SetUp's empty document as 2, the forced entry goes out as 3 and the releasing
// one as 4. Nothing changes for the application until `refetch()`.
TEST_F(SettingsScreenTest, ARemoteForceLocksTheSwitchWithItsReasonAndARevisionReleasesIt) {
    serve(Json{{"features", Json{{"block_ads_default", screenEntry(true, true, "policy")}}}});
    refetch();
    RulesCardController rules;
    rules.setScreen(screen.get());
    QSignalSpy reread(&rules, &RulesCardController::changed);

    // The lock is looked up by the switch's own name, `blockAds`, while the server's entry is
    // named `block_ads_default`; the card has to map one to the other.
    const QVariantMap lock = rules.lock(QStringLiteral("blockAds"));
    EXPECT_TRUE(lock.value("locked").toBool());
    EXPECT_EQ(lock.value("caption").toString(), QStringLiteral("Managed by administrator: policy"));
    const bool before = rules.value(QStringLiteral("blockAds"));
    // Asking for the opposite of the current value makes the refusal visible: the call answers
    // false, the value stays and the form isn't marked as edited. Asking for the same value would
    // prove nothing.
    EXPECT_FALSE(rules.setSwitch(QStringLiteral("blockAds"), !before));
    EXPECT_EQ(rules.value(QStringLiteral("blockAds")), before);
    EXPECT_FALSE(screen->dirty());

    serve(Json{{"features", Json{{"block_ads_default", screenEntry(false, false)}}}});
    // Drops signals counted since the spy was created, so that the count below comes from the
    // second fetch alone.
    reread.clear();
    refetch();
    EXPECT_GE(reread.count(), 1);  // the card re-reads its locks on the new revision
    EXPECT_FALSE(rules.lock(QStringLiteral("blockAds")).value("locked").toBool());
    EXPECT_TRUE(rules.setSwitch(QStringLiteral("blockAds"), true));
    EXPECT_TRUE(rules.value(QStringLiteral("blockAds")));
    EXPECT_TRUE(screen->dirty());
}

// Two cards share one screen and one settings copy but save differently: a rules edit waits for
// Save, while an advanced switch writes at once. If the automatic save wrote the whole copy, it
// would store the unsaved domain rule too.
TEST_F(SettingsScreenTest, ACardsAutoSaveStoresOnlyItsOwnKeysAndTheUnsavedRulesStayOnScreen) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    AdvancedCardController advanced;
    advanced.setScreen(screen.get());
    ASSERT_TRUE(test::runTask(rules.addDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::proxy)));
    ASSERT_TRUE(screen->dirty());
    // The sync service holds its own flag that a form has unsaved edits. It has to follow the
    // screen's state, and is checked again after the screen is unloaded.
    EXPECT_TRUE(services->settingsSync().settingsFormDirty);

    advanced.setSwitch(QStringLiteral("enableFakeIp"), false);
    // The switch starts its write in the background. `settle()` waits until no work is pending, so
    // the file is read after the write and not during it.
    settle();
    EXPECT_EQ(stored("enableFakeIp"), Json(false));
    const Json rulesOnDisk = stored("domainRules");
    // Both outcomes mean the rule didn't reach the disk: `stored()` gives null when the key is
    // absent, and an empty array when an empty list has been written.
    EXPECT_TRUE(rulesOnDisk.is_null() || rulesOnDisk == Json::array()) << rulesOnDisk.dump();
    EXPECT_TRUE(screen->dirty());
    EXPECT_EQ(screen->settings().domainRules.size(), 1);  // the edit is still on screen

    // Back asks first; Discard leaves, and the next opening shows what is stored.
    views->navigator()->push(Navigator::Route::Settings);
    // The scripted number is the value the dialog returns, here the one for Discard; 0 stands for
    // Cancel in the next test. It must be set before `leave()` runs, since a dialog with no answer
    // left counts as dismissed.
    dialogs.answers = {1};
    EXPECT_TRUE(test::runTask(screen->leave()));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, texts().unsavedChangesTitle());
    // Discard is offered beside Cancel, not drawn as the filled button to press.
    ASSERT_EQ(dialogs.shown[0].actions.size(), 2);
    EXPECT_EQ(dialogs.shown[0].actions[1].label, texts().discard());
    EXPECT_FALSE(dialogs.shown[0].actions[1].isPrimary);
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Home);
    screen->unload();
    EXPECT_FALSE(services->settingsSync().settingsFormDirty);
    // A new controller loads from storage, so what it shows is what was saved: the discarded rule
    // is gone, while the switch the advanced card stored stays off.
    screen = openScreen();
    EXPECT_TRUE(screen->settings().domainRules.isEmpty());
    EXPECT_FALSE(screen->settings().enableFakeIp);
}

// Cancel has to leave three things untouched: the route, the unsaved mark and the edited value.
// `leave()` answers false so that its caller knows the screen is still open.
TEST_F(SettingsScreenTest, CancellingTheLeaveQuestionKeepsTheScreenAndItsEdits) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    views->navigator()->push(Navigator::Route::Settings);
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("enableLanBypass"), true));
    dialogs.answers = {0};
    EXPECT_FALSE(test::runTask(screen->leave()));
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Settings);
    EXPECT_TRUE(screen->dirty());
    EXPECT_TRUE(screen->settings().enableLanBypass);
}

// Save checks the rules before it writes or navigates. On a refusal it shows the reason, moves to
// the tab where the problem can be corrected and keeps the edit, so nothing typed is lost.
TEST_F(SettingsScreenTest, SaveRefusesCustomRulesWithoutAnAddressAndWritesNothing) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    clearCustomRules();
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("useCustomRules"), true));
    // The whole file is compared rather than one key, so a write of any other setting would be
    // noticed too.
    const QByteArray before = fileBytes();

    EXPECT_EQ(screen->save(390), SettingsController::SaveOutcome::Refused);
    EXPECT_EQ(snackbar(), texts().customRulesValidationError());
    EXPECT_EQ(screen->currentTab(), int(SettingsController::RulesTab));
    EXPECT_TRUE(screen->dirty());
    // Lets background work finish before the comparison; a write started by mistake could
    // otherwise land after the check and go unseen.
    settle();
    EXPECT_EQ(fileBytes(), before);

    // Domain rules switched on without a rule are refused the same way.
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("useCustomRules"), false));
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("enableDomainRules"), true));
    // The first refusal left the rules tab selected. Moving away from it makes the tab check below
    // prove that the second refusal switches tabs as well.
    screen->setCurrentTab(SettingsController::SettingsTab);
    EXPECT_EQ(screen->save(1280), SettingsController::SaveOutcome::Refused);
    EXPECT_EQ(snackbar(), texts().domainRulesEmptyError());
    EXPECT_EQ(screen->currentTab(), int(SettingsController::RulesTab));
}

// The argument of `save()` is the window width. At 390 the screen doesn't write: it hands its copy
// to the opener, which has been waiting since it navigated to Settings, and goes back. The opener
// then does the storing.
TEST_F(SettingsScreenTest, ANarrowSaveHandsTheCopyToTheOpenerWhichStoresIt) {
    // The opener brings up Settings itself, so the screen SetUp opened is dropped and a new one is
    // loaded once the route has changed.
    screen.reset();
    SettingsOpener opener;
    opener.setContext(views.get());
    // The two optionals answer different questions. The outer one is empty until `openAndSave()`
    // has finished; the inner one is empty if it finished without a write result. Shared ownership
    // keeps the slot alive for both the coroutine and the test.
    auto opened = std::make_shared<std::optional<std::optional<SettingsWriteResult>>>();
    // The opener and the slot are passed as parameters, not captured. Parameters are copied into
    // the coroutine's frame, whereas captures live in the lambda object and are reachable after a
    // suspension only while that object exists.
    auto run = [](SettingsOpener* o, std::shared_ptr<std::optional<std::optional<SettingsWriteResult>>> out) -> Task<> {
        *out = co_await o->openAndSave();
    };
    // The task is kept in a variable so that it stays alive while it waits for the screen. The
    // route is checked right after the call, so the navigation must have happened before the first
    // suspension.
    auto running = run(&opener, opened);
    ASSERT_EQ(views->navigator()->current(), Navigator::Route::Settings);
    screen = openScreen();
    RulesCardController rules;
    rules.setScreen(screen.get());
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("enableLanBypass"), true));

    // The edit counts as handled from the moment of the hand-off: the form is clean and Home is
    // showing, although the file may not have been written yet. The wait below is for the opener's
    // part.
    EXPECT_EQ(screen->save(390), SettingsController::SaveOutcome::HandedOff);
    EXPECT_FALSE(screen->dirty());
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Home);
    ASSERT_TRUE(test::pumpUntil([opened] { return opened->has_value(); }));
    ASSERT_TRUE(opened->value().has_value());  // the opener stored what the screen handed over
    EXPECT_EQ(stored("enableLanBypass"), Json(true));
}

// At a width of 1280 the screen stores the edit itself, with no opener involved. Settings is
// pushed first because the fixture starts at Home, and the route check after the save would
// otherwise pass without any navigation.
TEST_F(SettingsScreenTest, AWideSaveShowsTheHomeContentAndStoresTheEdit) {
    views->navigator()->push(Navigator::Route::Settings);
    RulesCardController rules;
    rules.setScreen(screen.get());
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("blockPorn"), true));
    EXPECT_EQ(screen->save(1280), SettingsController::SaveOutcome::SavedInPlace);
    EXPECT_FALSE(screen->dirty());  // before the write has finished
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Home);
    settle();
    EXPECT_EQ(stored("blockPorn"), Json(true));
}

// An address goes through checks, trimming and a duplicate test before it is added, and its action
// and inverse are derived from its name. The three lists must then stay the same length and in the
// same order.
TEST_F(SettingsScreenTest, CustomRuleAddressesAreCheckedTrimmedAndKeptInStepWithTheirActions) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    clearCustomRules();
    struct Case {
        const char* text;
        QString error;
    };
    const AppLocalizations& t = texts();
    // Each bad address breaks one rule, which pins the message to that rule. The second has a good
    // scheme but an upper-case ending, so the ending is matched by case; the third ends correctly
    // but has the wrong scheme.
    for (const Case& c : {Case{"", t.urlCannotBeEmpty()}, Case{"https://h.example/a.SRS", t.urlMustEndWithSrs()},
                          Case{"ftp://h.example/a.srs", t.urlMustStartWithHttp()}}) {
        EXPECT_EQ(rules.submitCustomRuleUrl(QString::fromLatin1(c.text)), c.error) << c.text;
        EXPECT_EQ(snackbar(), c.error) << c.text;
    }
    EXPECT_TRUE(screen->settings().customRuleUrls.isEmpty());

    // The blanks around this address must not be stored. An empty string is the answer for an
    // accepted address, so a caller can treat any other text as the error to show.
    EXPECT_EQ(rules.submitCustomRuleUrl(QStringLiteral(" https://h.example/geosite/category-ads-all.srs ")), QString());
    EXPECT_EQ(rules.submitCustomRuleUrl(QStringLiteral("https://h.example/geosite/geolocation-!cn.srs")), QString());
    EXPECT_EQ(rules.submitCustomRuleUrl(QStringLiteral("https://h.example/geosite/cn.srs")), QString());
    const SavedSettings& s = screen->settings();
    EXPECT_EQ(s.customRuleUrls.first(), QStringLiteral("https://h.example/geosite/category-ads-all.srs"));
    // The names decide the defaults: `category-ads-all` is blocked, `geolocation-!cn` goes through
    // the proxy and `cn` goes direct. The inverse is on for the first two and off for the direct
    // rule.
    EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::block, CustomRuleAction::proxy, CustomRuleAction::direct}));
    EXPECT_EQ(s.customRuleInverses, (QList<bool>{true, true, false}));

    // The address is compared with those already listed, and a repeat is refused with a message.
    // The list stays at three, so no stray action or inverse is added either.
    EXPECT_FALSE(rules.addCustomRuleUrl(QStringLiteral("https://h.example/geosite/cn.srs")));
    EXPECT_EQ(snackbar(), t.duplicateEntry());
    EXPECT_EQ(s.customRuleUrls.size(), 3);

    // A drag of the first entry to the end moves its address, action and inverse together.
    rules.moveCustomRule(0, 2);
    EXPECT_EQ(s.customRuleUrls.last(), QStringLiteral("https://h.example/geosite/category-ads-all.srs"));
    EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::proxy, CustomRuleAction::direct, CustomRuleAction::block}));
    EXPECT_EQ(s.customRuleInverses, (QList<bool>{true, false, true}));
}

// Sets up three addresses with one action and no inverses. Reading has to cope with the gaps, and
// the first edit has to fill them, or an index valid for the addresses would run past the end of
// the shorter lists.
TEST_F(SettingsScreenTest, StoredActionListsOfAnotherLengthAreEvenedOutByTheFirstEdit) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    SavedSettings& s = screen->settings();
    s.customRuleUrls = {QStringLiteral("https://h.example/a.srs"), QStringLiteral("https://h.example/category-porn.srs"),
                        QStringLiteral("https://h.example/c.srs")};
    s.customRuleActions = {CustomRuleAction::proxy};
    s.customRuleInverses = {};
    // No action is stored at index 1, so the card falls back on the one the address suggests:
    // `category-porn` gives block. The lists themselves are not asserted until an edit has been
    // made.
    EXPECT_EQ(rules.customRules()[1].toMap().value("action").toInt(), int(CustomRuleAction::block));
    // Setting index 2 needs a value at index 1 as well. The stored proxy at 0 is kept, 1 is filled
    // with the derived block and 2 takes the requested proxy. The empty inverse list grows to
    // three entries.
    rules.setCustomRuleAction(2, int(CustomRuleAction::proxy));
    EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::proxy, CustomRuleAction::block, CustomRuleAction::proxy}));
    EXPECT_EQ(s.customRuleInverses, (QList<bool>{true, true, true}));

    // Removing the only address while custom rules are on asks first and switches them off.
    s.customRuleUrls = {QStringLiteral("https://h.example/a.srs")};
    s.useCustomRules = true;
    dialogs.answers = {1};
    EXPECT_TRUE(test::runTask(rules.removeCustomRule(0)));
    EXPECT_TRUE(s.customRuleUrls.isEmpty());
    EXPECT_TRUE(s.customRuleActions.isEmpty());
    EXPECT_FALSE(s.useCustomRules);
    EXPECT_EQ(snackbar(), texts().customRulesHaveBeenDisabled());
}

// Needs no fixture, because the check is a static function of the text alone.
TEST(DomainRuleInput, DomainsAreAcceptedOnlyInTheirWrittenForms) {
    for (const char* good : {"example.com", "*.example.com", "localhost", "a-b.example.co"})
        EXPECT_TRUE(RulesCardController::isValidDomain(QString::fromLatin1(good))) << good;
    // Covers, among others, an underscore, a trailing dot, an IPv4 address, a one-letter last
    // label, a leading hyphen, a wildcard with nothing after it and an empty label. Each must fail
    // by itself, so every case is otherwise as plain as possible.
    for (const char* bad : {"bad_name.com", "example.com.", "192.168.1.1", "example.c", "-a.com", "*.", "a..com", "xn--p1ai", ""})
        EXPECT_FALSE(RulesCardController::isValidDomain(QString::fromLatin1(bad))) << bad;
}

// The dialog's live check separates errors, which stop the entry, from warnings, which let it
// through. Adding a known domain with another action replaces its rule instead of creating a
// second one.
TEST_F(SettingsScreenTest, TheAddDomainDialogWarnsRefusesAndReplaces) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    ASSERT_TRUE(test::runTask(rules.addDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::proxy)));
    const AppLocalizations& t = texts();
    struct Case {
        const char* text;
        int action;
        QString error;
        QString warning;
    };
    // `value(0)` gives an empty string when the list is empty, and the check that uses it is then
    // skipped; an empty input would be neither an error nor a warning.
    const QString gaming = rules.gamingDomains().value(0);
    // The stored rule for example.org is a proxy rule. Action 1 repeats it and is an error; action
    // 0 differs and just warns. Empty text yields neither, so an untouched field shows no
    // complaint.
    for (const Case& c : {Case{"example.org", 0, {}, t.domainConflictWarning()}, Case{"example.org", 1, t.domainAlreadyExists(), {}},
                          Case{"not valid", 0, t.invalidDomainFormat(), {}}, Case{"", 0, {}, {}}}) {
        const QVariantMap check = rules.checkDomainInput(QString::fromLatin1(c.text), c.action);
        EXPECT_EQ(check.value("error").toString(), c.error) << c.text << " " << c.action;
        EXPECT_EQ(check.value("warning").toString(), c.warning) << c.text << " " << c.action;
    }
    if (!gaming.isEmpty()) EXPECT_EQ(rules.checkDomainInput(gaming, 0).value("error").toString(), t.domainInGamingBypass());

    ASSERT_TRUE(test::runTask(rules.addDomainRuleChecked(QStringLiteral("other.net"), DomainRuleAction::block)));
    // The replaced rule is not edited in place: the old entry goes and the new one is appended.
    // That is why example.org, added first, now follows other.net.
    ASSERT_TRUE(test::runTask(rules.addDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::direct)));
    const QList<DomainRule> expected{DomainRule(QStringLiteral("other.net"), DomainRuleAction::block),
                                     DomainRule(QStringLiteral("example.org"), DomainRuleAction::direct)};
    EXPECT_EQ(screen->settings().domainRules, expected);

    // Removal matches the domain and the action together, so a request built from an outdated
    // action leaves the rule alone.
    rules.removeDomainRule(QStringLiteral("other.net"), int(DomainRuleAction::direct));  // another action: kept
    EXPECT_EQ(screen->settings().domainRules.size(), 2);
    rules.removeDomainRule(QStringLiteral("other.net"), int(DomainRuleAction::block));
    EXPECT_EQ(screen->settings().domainRules.size(), 1);
}

// The TV form has stricter input rules than the dialog: empty text is an error, and a listed
// domain is refused whatever its action, because the form has no way to replace a rule.
TEST_F(SettingsScreenTest, OnATvADomainRuleComesFromTheTextDialogAndTheListCannotBeReordered) {
    screen->setTvOverride(true);
    RulesCardController rules;
    rules.setScreen(screen.get());
    ASSERT_TRUE(rules.tv());
    ASSERT_TRUE(test::runTask(rules.addTvDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::proxy)));
    const AppLocalizations& t = texts();
    struct Case {
        QString text;
        QString error;
    };
    const QString gaming = rules.gamingDomains().value(0);
    // Has to stop the test here: with an empty name, the gaming case below would be answered with
    // the empty-input error instead.
    ASSERT_FALSE(gaming.isEmpty());
    // Any listed action counts as already there: the TV form cannot replace a rule.
    for (const Case& c : {Case{QString(), t.domainCannotBeEmpty()}, Case{QStringLiteral("bad_name.com"), t.invalidDomainFormat()},
                          Case{QStringLiteral("example.org"), t.domainAlreadyExists()}, Case{gaming, t.domainInGamingBypass()},
                          Case{QStringLiteral("*.new.example"), QString()}})
        EXPECT_EQ(rules.tvDomainRuleError(c.text), c.error) << c.text.toStdString();
    // The same request replaces the rule when made through `addDomainRuleChecked`; on a TV it must
    // fail and leave the proxy rule as it was.
    EXPECT_FALSE(test::runTask(rules.addTvDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::direct)));

    const QByteArray before = fileBytes();
    ASSERT_TRUE(test::runTask(rules.addTvDomainRuleChecked(QStringLiteral("*.new.example"), DomainRuleAction::block)));
    const QList<DomainRule> expected{DomainRule(QStringLiteral("example.org"), DomainRuleAction::proxy),
                                     DomainRule(QStringLiteral("*.new.example"), DomainRuleAction::block)};
    EXPECT_EQ(screen->settings().domainRules, expected);
    EXPECT_TRUE(screen->dirty());
    settle();
    EXPECT_EQ(fileBytes(), before);  // waits for Save like every rules edit

    // No drag on a TV: a reorder request leaves the three lists as they are.
    SavedSettings& s = screen->settings();
    s.customRuleUrls = {QStringLiteral("https://h.example/a.srs"), QStringLiteral("https://h.example/category-ads-all.srs")};
    s.customRuleActions = {CustomRuleAction::direct, CustomRuleAction::block};
    s.customRuleInverses = {false, true};
    rules.moveCustomRule(0, 1);
    EXPECT_EQ(s.customRuleUrls.first(), QStringLiteral("https://h.example/a.srs"));
    EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::direct, CustomRuleAction::block}));
    // Repeats the identical move with the override off. That it now works shows the earlier one
    // was held back by the TV mode and not by its arguments.
    screen->setTvOverride(false);
    rules.moveCustomRule(0, 1);
    EXPECT_EQ(s.customRuleUrls.first(), QStringLiteral("https://h.example/category-ads-all.srs"));
}

// A direct rule for such a domain is put to the user first. The final size of one also shows that
// the dismissed attempt left nothing behind.
TEST_F(SettingsScreenTest, ADirectRuleForABlockedPlatformAsksAndCanBecomeAProxyRule) {
    RulesCardController rules;
    rules.setScreen(screen.get());
    const QString blocked = DomainRuleGuards::blockedFamily().value(0);
    ASSERT_FALSE(blocked.isEmpty());
    dialogs.answers = {std::nullopt};  // dismissed: nothing added
    EXPECT_FALSE(test::runTask(rules.addDomainRuleChecked(blocked, DomainRuleAction::direct)));
    dialogs.answers = {1};  // Change to Proxy
    EXPECT_TRUE(test::runTask(rules.addDomainRuleChecked(blocked, DomainRuleAction::direct)));
    ASSERT_EQ(screen->settings().domainRules.size(), 1);
    // The caller asked for direct, yet the stored action is proxy: the dialog's answer overrides
    // the requested action, and the call still reports success.
    EXPECT_EQ(screen->settings().domainRules[0].action(), DomainRuleAction::proxy);
}

// A domain rule can be staked from elsewhere for the rules card to pick up. A forced list must
// stop it there: -1 means there is no action to open the dialog with, and the lock's caption
// explains why.
TEST_F(SettingsScreenTest, AStakedRuleIsNotAddedWhileTheListIsManaged) {
    serve(Json{{"domain_rules", Json{{"domain_rules_default", screenEntry(Json::array(), true, "policy")}}}});
    refetch();
    RulesCardController rules;
    rules.setScreen(screen.get());
    QSignalSpy opened(&rules, &RulesCardController::addDomainRuleRequested);
    // The intent is a single object shared by the process, so the stake reaches the card without
    // being passed to it.
    DomainRuleAddIntent::instance().stake(DomainRuleAction::proxy);
    EXPECT_EQ(rules.takeStakedDomainAction(), -1);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(snackbar(), QStringLiteral("Managed by administrator: policy"));
    // The direct path is guarded as well, so a dialog that was already open when the list became
    // managed cannot add a rule.
    EXPECT_FALSE(test::runTask(rules.addDomainRuleChecked(QStringLiteral("example.org"), DomainRuleAction::proxy)));
    EXPECT_TRUE(screen->settings().domainRules.isEmpty());
}

// Both fields validate on commit, answer with an error text or an empty string, and save at once
// when the value is good and new.
TEST_F(SettingsScreenTest, HopIntervalAndCustomSpeedAreStoredOnlyWhenValidAndChanged) {
    AdvancedCardController advanced;
    advanced.setScreen(screen.get());
    const QByteArray before = fileBytes();
    // An accepted interval is a positive number without a sign, followed by a lower-case unit. So
    // 10m passes below, while 0s, +5s, 5h, 5S and a bare 5 do not.
    for (const char* bad : {"0s", "-5s", "+0m", "+5s", "5h", "5", "s", "5S", ""}) {
        EXPECT_EQ(advanced.commitHopInterval(QString::fromLatin1(bad)), texts().invalidHopIntervalFormat()) << bad;
    }
    // The upper limit is inclusive: 10001 is refused here and 10000 is accepted below. Zero and
    // negative speeds are refused too.
    for (const char* bad : {"0", "10001", "abc", "", "-3"})
        EXPECT_EQ(advanced.commitCustomSpeed(QString::fromLatin1(bad)), texts().hy2InvalidSpeedError()) << bad;
    settle();
    EXPECT_EQ(fileBytes(), before);

    EXPECT_EQ(advanced.commitHopInterval(QStringLiteral("10m")), QString());
    EXPECT_EQ(advanced.commitCustomSpeed(QStringLiteral("10000")), QString());
    settle();
    // The interval is kept as text with its unit, the speed as a number.
    EXPECT_EQ(stored("hopInterval"), Json("10m"));
    EXPECT_EQ(stored("hy2CustomSpeedMbps"), Json(10000));
    const QByteArray after = fileBytes();
    EXPECT_EQ(advanced.commitHopInterval(QStringLiteral("10m")), QString());  // unchanged: no write
    // Read without settling first: a queued save would still be counted at this point, so zero
    // shows that none was started.
    EXPECT_EQ(screen->pendingWork(), 0);
    EXPECT_EQ(fileBytes(), after);
}

// The guard applies to the tunnel mode with administrator rights, which is set straight on the
// screen's copy so that no save is involved. While it holds, the change is refused without even
// showing the warning.
TEST_F(SettingsScreenTest, PreferIpv6IsBlockedInTheLinuxTunModeUnlessTheServiceLiftsTheGuard) {
    AdvancedCardController advanced;
    advanced.setScreen(screen.get());
    screen->settings().linuxUseTunMode = true;
    screen->settings().linuxIsAdmin = true;
    EXPECT_TRUE(advanced.preferIpv6Blocked());
    EXPECT_FALSE(test::runTask(advanced.changeDomainStrategy(QStringLiteral("prefer_ipv6"))));
    EXPECT_TRUE(dialogs.shown.isEmpty());

    // The entry isn't forced; an ordinary default of false is enough to lift the guard. The card
    // must take it from the new revision without being rebuilt.
    serve(Json{{"features", Json{{"linux_tun_prefer_ipv6_guard_default", screenEntry(false, false)}}}});
    refetch();
    EXPECT_FALSE(advanced.preferIpv6Blocked());
    dialogs.answers = {1};
    EXPECT_TRUE(test::runTask(advanced.changeDomainStrategy(QStringLiteral("prefer_ipv6"))));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, texts().ipv6WarningTitle());
    settle();
    EXPECT_EQ(stored("domainStrategy"), Json("prefer_ipv6"));
}

// An automatic save shows the new value before it is stored, so a failed write has to be undone on
// screen. Otherwise the switch would show a state that is lost at the next opening.
TEST_F(SettingsScreenTest, AWriteThatDoesNotLandIsReportedAndTheStoredValueShowsAgain) {
    AdvancedCardController advanced;
    advanced.setScreen(screen.get());
    const bool stored = screen->settings().blockStun;
    test::runLong(services->settingsSync().beginLogoutTransition());  // refuses user writes
    advanced.setSwitch(QStringLiteral("blockStun"), !stored);
    // A refused write also counts as finished work, so this returns on failure too and the message
    // and the restored value can be checked.
    settle();
    EXPECT_EQ(snackbar(), texts().settingsAutoSaveFailed());
    EXPECT_EQ(advanced.value(QStringLiteral("blockStun")), stored);
}

// Each resolver has a check for its custom entry and another at Save. The accepted pair then goes
// to the advanced card, which stores both together.
TEST_F(SettingsScreenTest, TheDnsDialogChecksEveryFieldAndItsSaveIsOneWriteOfBoth) {
    DnsDialogController dns;
    dns.setContext(views.get());
    const AppLocalizations& t = texts();
    // The second resolver's custom entry takes a plain IPv4 address, so a DNS-over-HTTPS address
    // is refused; blanks around a valid one are tolerated.
    EXPECT_EQ(dns.customDns2Error(QStringLiteral("https://d.example/dns-query")), t.invalidIpv4Address());
    EXPECT_EQ(dns.customDns2Error(QStringLiteral(" 114.114.114.114 ")), QString());
    EXPECT_FALSE(dns.customDns1Error(QStringLiteral("tls://dns.example/path")).isEmpty());
    EXPECT_EQ(dns.customDns1Error(QStringLiteral(" 9.9.9.9 ")), QString());

    // Save names each failing field; the tunnel resolver passes the custom entry's check.
    dns.setDns1(QStringLiteral("https://user@dns.example/dns-query"));
    dns.setDns2(QStringLiteral("https://d.example/dns-query"));
    EXPECT_FALSE(dns.validate());
    EXPECT_FALSE(dns.dns1Error().isEmpty());
    EXPECT_EQ(dns.dns2Error(), t.invalidDnsFormat());
    // Swaps which field fails. `validate()` must work out both errors afresh, so the second
    // field's earlier message has to disappear once its value is good.
    dns.setDns1(QString());
    dns.setDns2(QStringLiteral("223.5.5.5"));
    EXPECT_FALSE(dns.validate());
    EXPECT_EQ(dns.dns1Error(), t.dnsCannotBeEmpty());
    EXPECT_EQ(dns.dns2Error(), QString());

    // Cancelling the change warning opens no dialog and writes nothing.
    AdvancedCardController advanced;
    advanced.setScreen(screen.get());
    QSignalSpy asked(&advanced, &AdvancedCardController::dnsDialogRequested);
    const QByteArray before = fileBytes();
    dialogs.answers = {0};
    EXPECT_FALSE(test::runTask(advanced.confirmDnsEdit()));
    EXPECT_EQ(asked.count(), 0);
    settle();
    EXPECT_EQ(fileBytes(), before);

    dialogs.answers = {1};
    EXPECT_TRUE(test::runTask(advanced.confirmDnsEdit()));
    EXPECT_EQ(asked.count(), 1);
    advanced.applyDns(QStringLiteral("tls://dns.google"), QStringLiteral("119.29.29.29"));
    // Must be read before settling, when the count falls back to zero. Two separate saves would
    // show 2 here and could leave one resolver stored without the other.
    EXPECT_EQ(screen->pendingWork(), 1);  // one save for both
    settle();
    EXPECT_EQ(stored("dns1"), Json("tls://dns.google"));
    EXPECT_EQ(stored("dns2"), Json("119.29.29.29"));
}

// On a TV an address that is not a preset gets an option of its own at the top, so the selection
// always has a visible entry. Failures are gathered into a summary, one line per field.
TEST_F(SettingsScreenTest, OnATvTheDnsDialogOffersTheTypedAddressFirstAndSumsUpWhySaveFailed) {
    DnsDialogController dns;
    dns.setContext(views.get());
    dns.setTv(true);
    const AppLocalizations& t = texts();
    // An index outside the list yields an empty map, so a missing option shows up as a failed
    // comparison rather than a crash.
    const auto option = [](const QVariantList& options, int i) { return options.value(i).toMap(); };

    // A typed tunnel resolver: its own first option, selected, with the custom hint.
    dns.setDns1(QStringLiteral(" 192.0.2.53 "));
    dns.setDns2(DnsDialogController::dns2Presets().first());
    // The label is trimmed, while the text the dialog holds keeps its blanks, as the checks on
    // `dns1()` further down show.
    EXPECT_EQ(option(dns.dns1Options(), 0).value("label").toString(), QStringLiteral("192.0.2.53"));
    EXPECT_EQ(option(dns.dns1Options(), 0).value("value").toString(), QStringLiteral("__custom___current_0"));
    EXPECT_EQ(dns.dns1Index(), 0);
    EXPECT_EQ(dns.dns1TvHint(), t.customDns());
    EXPECT_TRUE(dns.isCurrentValue(option(dns.dns1Options(), 0).value("value").toString()));
    // A preset adds no option and no hint.
    EXPECT_EQ(dns.dns2Options().size(), DnsDialogController::dns2Presets().size() + 1);
    EXPECT_EQ(dns.dns2Index(), 0);
    EXPECT_EQ(dns.dns2TvHint(), QString());
    // A custom entry closed without an answer keeps the text and shows the field anew.
    dns.customDns1Closed(QString());
    EXPECT_EQ(dns.dns1(), QStringLiteral(" 192.0.2.53 "));
    // The number at the end of the option's value has risen from 0 to 1. The address is the same,
    // but the changed value makes the option count as new, so the field is drawn again with its
    // old selection.
    EXPECT_EQ(option(dns.dns1Options(), 0).value("value").toString(), QStringLiteral("__custom___current_1"));
    EXPECT_TRUE(dns.validate());
    EXPECT_EQ(dns.dns1(), QStringLiteral(" 192.0.2.53 "));  // Save answers it unchanged
    EXPECT_TRUE(dns.errorSummary().isEmpty());

    // Off a TV the custom entry itself is selected.
    dns.setTv(false);
    EXPECT_EQ(dns.dns1Options().size(), DnsDialogController::dns1Presets().size() + 1);
    EXPECT_EQ(option(dns.dns1Options(), dns.dns1Index()).value("value").toString(), QStringLiteral("__custom__"));
    dns.setTv(true);

    struct Case {
        QString dns1;
        QString dns2;
        QStringList summary;
    };
    // The same controller runs through all three cases, so a line left over from the previous one
    // would make the comparison fail. When both fields are wrong, DNS1 comes first.
    for (const Case& c : {Case{QStringLiteral("1.1.1.1"), QStringLiteral("https://d.example/dns-query"), {"DNS2: " + t.invalidDnsFormat()}},
                          Case{QString(), QStringLiteral("223.5.5.5"), {"DNS1: " + t.dnsCannotBeEmpty()}},
                          Case{QString(), QString(), {"DNS1: " + t.dnsCannotBeEmpty(), "DNS2: " + t.dnsCannotBeEmpty()}}}) {
        dns.setDns1(c.dns1);
        dns.setDns2(c.dns2);
        EXPECT_FALSE(dns.validate());
        EXPECT_EQ(dns.errorSummary(), c.summary) << c.dns1.toStdString() << " " << c.dns2.toStdString();
    }
}

// If each function multiplies by one factor and rounds, no single factor fits all of them: 12 to
// 10 and 14 to 11 need about 0.79 to 0.82 for fonts, while 16 to 12 keeps padding below 0.79.
// Merging them would shift some sizes by a pixel.
TEST(SettingsDesktopScale, KitSizesRoundToTheNearestWholeNumber) {
    EXPECT_EQ(SettingsDesktop::fontSize(12), 10);
    EXPECT_EQ(SettingsDesktop::fontSize(14), 11);
    EXPECT_EQ(SettingsDesktop::padding(14), 11);
    EXPECT_EQ(SettingsDesktop::padding(10), 8);
    EXPECT_EQ(SettingsDesktop::padding(16), 12);
    EXPECT_EQ(SettingsDesktop::iconSize(24), 20);
}

} // namespace
