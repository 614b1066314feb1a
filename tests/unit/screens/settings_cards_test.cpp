// The auto-saving settings cards (local proxy, auto-reconnect, Telegram, proxy chain,
// notifications) and the about and licences pages, over the application's own save chain: the
// preferences file and the key-value store on disk, a fake keyring, the fake account server.
#include "app/navigator.h"
#include "app/services.h"
#include "app/view_context.h"
#include "app/l10n_qml.h"
#include "support/catalogue.h"
#include "app_localizations.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "remote_config_handler.h"
#include "screens/about/about_controller.h"
#include "screens/about/licences_controller.h"
#include "screens/settings/auto_reconnect_card_controller.h"
#include "screens/settings/network_sharing_card_controller.h"
#include "screens/settings/linux_card_controller.h"
#include "screens/settings/notification_card_controller.h"
#include "screens/settings/rules_card_controller.h"
#include "screens/settings/update_settings_card_controller.h"
#include "screens/settings/proxy_chain_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/telegram_proxy_card_controller.h"
#include "services/account/notification_poll_service.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/navigation_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "support/run_task.h"
#include "settings_screen_fixture.h"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace qn;

namespace {

using test::texts;

// Records the links handed to the desktop for one scheme.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in arrival order, since the Telegram test tells the proxy link from the plain one by
    // index.
    QList<QUrl> opened;
public slots:
    // Qt calls a URL handler by its method name through the meta-object, so this has to stay a
    // slot in a Q_OBJECT class. That is also why the generated settings_cards_test.moc is included
    // at the end.
    void openUrl(const QUrl& url) { opened.append(url); }
};

// Builds one remote configuration entry. With force set, the cards are expected to lock the
// matching setting; a value that is not a bool needs its type named, as the port does with "int".
Json cardEntry(Json value, bool force, const char* type = "bool") {
    Json e = Json::object();
    e["value"] = std::move(value);
    e["force_override"] = force;
    e["type"] = type;
    return e;
}

class SettingsCardsTest : public test::SettingsScreenFixture {
protected:
    // The proxy chain tests read their entries back through safeStorage(), so this fixture asks
    // for the key-value store as well as the preferences file.
    bool withKeyValueStore() const override { return true; }
    // Puts the sync service into its logout transition, after which the tests expect user saves to
    // fail. Nothing here ends the transition, so the refusal lasts for the rest of a test: make
    // every save that must succeed before calling this.
    void refuseUserWrites() { test::runLong(services->settingsSync().beginLogoutTransition()); }
    // Reads an exit's entry straight from the store under the key the storage service uses, so a
    // test sees what was really written and not the card's own state. An empty optional means that
    // no entry came back for that id.
    std::optional<Json> storedEntry(const QString& id) {
        return test::runLong(services->safeStorage().readBlocking(ProxyChainStorageService::configKey(id), QStringLiteral("test"), 2000));
    }
};

// --- local proxy

TEST(NetworkSharingPortCheck, EveryPortTheFallbackRangeCannotUseIsRefusedWithItsReason) {
    // An empty error means the port is accepted; Qt compares a null and an empty QString as equal,
    // so either form passes.
    struct Case {
        const char* text;
        QString error;
    };
    const AppLocalizations& t = texts();
    // A port needs itself and the nine above it. 9085 would reach 9094 and 9081 would reach 9090,
    // both touching the reserved 9090-9099, while 9080 ends at 9089 and 9100 starts just past it.
    // A port inside the reserved range, such as 9095, gets its own message. At the top, 65526 + 9
    // = 65535 still fits and 65527 does not. The long row of nines checks that a number too big
    // for an integer is refused as invalid and does not wrap into range.
    const Case cases[]{
        {"9085", t.portRangeFallbackConflict(9085, 9094, QStringLiteral("Clash API"))},
        {"9081", t.portRangeFallbackConflict(9081, 9090, QStringLiteral("Clash API"))},
        {"9080", QString()},
        {"9095", t.portRangeReservedForClashApi(QStringLiteral("9090-9099"), QStringLiteral("9095"))},
        {"9100", QString()},
        {"65526", QString()},
        {"65527", t.portFallbackRangeError(65526)},
        {"1023", t.portRangeError()},
        {"70000", t.portRangeError()},
        {"1024", QString()},
        {"", t.invalidPortNumber()},
        {"10a81", t.invalidPortNumber()},
        {"-1080", t.invalidPortNumber()},
        {"99999999999999999999", t.invalidPortNumber()},
    };
    // The table compares one catalogue text with another, so a text that dropped its numbers would
    // still pass there. These two checks make sure the range and the highest port really appear in
    // the message.
    EXPECT_TRUE(t.portRangeFallbackConflict(9085, 9094, QStringLiteral("Clash API")).contains(QStringLiteral("9085-9094")));
    EXPECT_TRUE(t.portFallbackRangeError(65526).contains(QStringLiteral("65526")));
    for (const Case& c : cases) EXPECT_EQ(NetworkSharingCardController::validatePortText(QString::fromLatin1(c.text)), c.error) << c.text;
}

TEST(NetworkSharingAddress, TheLanAddressPrefersNamedAdaptersThenAnyRealOneThenAnyAddress) {
    // Builds a host adapter from a name and its addresses as text, so the choice can be tested
    // without the machine's own network.
    auto iface = [](const char* name, std::initializer_list<const char*> addresses) {
        HostInterface i{QString::fromLatin1(name), {}};
        for (const char* a : addresses) i.addresses.append(QHostAddress(QString::fromLatin1(a)));
        return i;
    };
    // An empty expected value means that no address may be offered at all, which differs from
    // offering an empty text.
    struct Case {
        const char* what;
        QList<HostInterface> interfaces;
        std::optional<QString> expected;
    };
    // The rows run from the last resort to the edge cases. A docker bridge is taken only when
    // nothing better exists; in the fourth row veth1 comes first in the list and still loses to
    // lan7, so neither list order nor having a private address is enough. Link-local addresses
    // (169.254.x.x and fe80::) are passed over even on the adapter that wins, and loopback is not
    // used even when it is all there is.
    const Case cases[]{
        {"only a docker bridge", {iface("lo", {"127.0.0.1"}), iface("docker0", {"172.17.0.1"})}, QStringLiteral("172.17.0.1")},
        {"Wi-Fi off the typical ranges loses to Ethernet on 10/8",
         {iface("wlp2s0", {"172.20.3.4"}), iface("enp3s0", {"10.1.2.3"})}, QStringLiteral("10.1.2.3")},
        {"a VPN tunnel and link-local never win over the LAN",
         {iface("tun0", {"10.8.0.2"}), iface("eth0", {"169.254.1.1", "fe80::1", "192.168.1.20"})}, QStringLiteral("192.168.1.20")},
        {"an oddly named real adapter in pass 2", {iface("veth1", {"10.0.0.9"}), iface("lan7", {"192.168.5.5"})}, QStringLiteral("192.168.5.5")},
        {"nothing but loopback", {iface("lo", {"127.0.0.1", "::1"})}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(NetworkSharingCardController::pickDeviceAddress(c.interfaces), c.expected) << c.what;
}

TEST_F(SettingsCardsTest, ThePortIsStoredWhenEditingEndsAndAnInvalidOneNeverReachesTheSettings) {
    NetworkSharingCardController card;
    card.setScreen(screen.get());
    const int before = card.port();

    // commitPort returns the refusal text, the same one validatePortText gives for 9085, or an
    // empty string when the port is accepted.
    EXPECT_EQ(card.commitPort(QStringLiteral("9085")), texts().portRangeFallbackConflict(9085, 9094, QStringLiteral("Clash API")));
    // Lets any save that was started run to its end. Without this, the checks below would pass
    // simply because a wrong write had not happened yet.
    settle();
    EXPECT_EQ(card.port(), before);
    // Null when the port was never written, the old value when it was; both mean the refused port
    // did not get through.
    EXPECT_TRUE(stored("networkSharingPort").is_null() || stored("networkSharingPort") == Json(before));

    // portError only checks. 908 is below 1024, so it shows the range error while the user is
    // still typing, and the later commit is what stores.
    EXPECT_EQ(card.portError(QStringLiteral("908")), texts().portRangeError());  // typing on the way to 9080 saves nothing
    EXPECT_EQ(card.commitPort(QStringLiteral("9080")), QString());
    settle();
    EXPECT_EQ(stored("networkSharingPort"), Json(9080));
    EXPECT_EQ(card.localPort(), 9080);
}

TEST_F(SettingsCardsTest, ASharingSwitchThatDoesNotLandIsReportedAndShowsTheStoredValue) {
    NetworkSharingCardController card;
    card.setScreen(screen.get());
    // The result says whether the value landed, not whether the switch moved. This first save also
    // leaves true on disk, the value the refused change below must fall back to.
    EXPECT_TRUE(test::runLong(card.changeSharing(true)));
    EXPECT_EQ(stored("enableNetworkSharing"), Json(true));
    EXPECT_EQ(snackbar(), texts().lanAccessEnabled());

    refuseUserWrites();
    // The switch has to go back to the stored true. If it kept showing false, the user would think
    // sharing was off while the preferences still have it on.
    EXPECT_FALSE(test::runLong(card.changeSharing(false)));
    EXPECT_EQ(snackbar(), texts().settingsAutoSaveFailed());
    EXPECT_TRUE(card.sharing());
    EXPECT_EQ(stored("enableNetworkSharing"), Json(true));
}

TEST_F(SettingsCardsTest, ForcedRemoteKeysLockTheSharingSwitchAndThePort) {
    // The served configuration counts only after refetch() has loaded it, so both come before the
    // card is made and its locks are read.
    serve(Json{{"features", Json{{"enable_network_sharing_default", cardEntry(true, true)}}},
               {"ports", Json{{"network_sharing_port", cardEntry(10081, true, "int")}}}});
    refetch();
    NetworkSharingCardController card;
    card.setScreen(screen.get());
    EXPECT_TRUE(card.lock(QStringLiteral("sharing")).value("locked").toBool());
    EXPECT_TRUE(card.lock(QStringLiteral("port")).value("locked").toBool());
    // The lock is more than a disabled control: calling the save directly is refused too, so a
    // stale or scripted click cannot get past a forced key.
    EXPECT_FALSE(test::runLong(card.changeSharing(false)));
    EXPECT_FALSE(test::runLong(card.savePort(12000)));
    // Checks only that 12000 was not written. What the store holds for a forced port is not this
    // test's concern.
    EXPECT_NE(stored("networkSharingPort"), Json(12000));
}

// --- auto-reconnect and Telegram

TEST_F(SettingsCardsTest, AutoReconnectIsConfirmedOnlyOnceStored) {
    AutoReconnectCardController card;
    card.setScreen(screen.get());
    // The confirmation is read after the task has finished and the value is on disk, so it cannot
    // stand for a save that is still under way.
    EXPECT_TRUE(test::runLong(card.change(true)));
    EXPECT_EQ(stored("enableAutoReconnect"), Json(true));
    EXPECT_EQ(snackbar(), texts().autoReconnectSavedEnabled());
    EXPECT_FALSE(card.saving());

    refuseUserWrites();
    EXPECT_FALSE(test::runLong(card.change(false)));
    EXPECT_EQ(snackbar(), texts().failedSaveAutoReconnect());
    EXPECT_TRUE(card.enabled());
    // The busy flag must be cleared on the failing path as well, or the card would stay busy after
    // one refused save.
    EXPECT_FALSE(card.saving());
}

TEST_F(SettingsCardsTest, TelegramGetsASocksLinkToTheLocalProxyAndTheCardFollowsTheMode) {
    LinkCatcher catcher;
    // The handler is registered for the whole process and per scheme. It is removed again before
    // the first ASSERT, because a failed ASSERT leaves the function at once and the desktop
    // service would then point at a destroyed catcher.
    QDesktopServices::setUrlHandler(QStringLiteral("tg"), &catcher, "openUrl");
    TelegramProxyCardController card;
    card.setScreen(screen.get());
    // Set in memory without a save, so the link below must be built from the screen's current
    // settings and not from a fixed default port.
    screen->settings().networkSharingPort = 10083;
    EXPECT_TRUE(card.enableProxy());
    EXPECT_TRUE(card.openApp());
    QDesktopServices::unsetUrlHandler(QStringLiteral("tg"));
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0].toString(), QStringLiteral("tg://socks?server=127.0.0.1&port=10083"));
    EXPECT_EQ(catcher.opened[1].toString(), QStringLiteral("tg://"));
    EXPECT_EQ(snackbar(), texts().telegramProxyOpening());
    EXPECT_FALSE(card.connected());

    // TUN mode with rights: the auto-reconnect card shows in place of the Telegram card.
    EXPECT_FALSE(screen->tunMode());
    // Both values are set before tunMode() is asked again, since the mode needs the rights as well
    // as the switch.
    screen->settings().linuxUseTunMode = true;
    screen->settings().linuxIsAdmin = true;
    EXPECT_TRUE(screen->tunMode());
}

// --- proxy chain

TEST_F(SettingsCardsTest, ASavedExitKeepsItsSecretApartAndANewOneReplacesIt) {
    ProxyChainCardController card;
    card.setScreen(screen.get());
    // A trojan link carries its password before the @ and the display name after the #. One save
    // stores the exit, makes it the chosen one and switches the chain on.
    ASSERT_TRUE(test::runLong(card.saveInput(QStringLiteral("trojan://exit-pass@exit.example.com:443?sni=exit.example.com#Home"))));
    // The id is made during the save, so the test has to read it back before it can look up the
    // entry and its secret.
    const QString first = screen->settings().customProxyConfigId.value_or(QString());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(stored("customProxyConfigId"), Json(first.toStdString()));
    EXPECT_EQ(stored("enableProxyChain"), Json(true));
    EXPECT_EQ(stored("proxyChainProtocol"), Json("trojan"));
    EXPECT_EQ(stored("proxyChainPort"), Json(443));
    // The keyring key is made of the id and the field name, so each exit has its own secrets and
    // they can be removed by id.
    EXPECT_EQ(keyring->entries[QStringLiteral("proxy_chain_") + first + QStringLiteral("_password")], QStringLiteral("exit-pass"));
    const std::optional<Json> entry = storedEntry(first);
    ASSERT_TRUE(entry);
    // Searches the whole entry as text, so the password is caught under whatever field it might
    // leak into.
    EXPECT_EQ(entry->dump().find("exit-pass"), std::string::npos) << entry->dump();
    EXPECT_TRUE(card.inputMasked());
    EXPECT_EQ(card.summary(), QStringLiteral("TROJAN • exit.example.com:443"));

    // A second save replaces the exit and does not edit it in place: it gets a new id, and the
    // entry and secrets of the first must go.
    ASSERT_TRUE(test::runLong(card.saveInput(QStringLiteral("trojan://other-pass@exit2.example.com:8443#Work"))));
    const QString second = screen->settings().customProxyConfigId.value_or(QString());
    EXPECT_NE(second, first);
    EXPECT_FALSE(storedEntry(first));
    EXPECT_TRUE(storedEntry(second));
    // Looks for the old id in every key, so a leftover secret other than the password would be
    // found too.
    for (const auto& [key, value] : keyring->entries) EXPECT_FALSE(key.contains(first)) << key.toStdString();
}

TEST_F(SettingsCardsTest, AnExitWhoseSettingsDoNotLandLeavesNothingBehind) {
    ProxyChainCardController card;
    card.setScreen(screen.get());
    // An input of nothing but spaces counts as empty and gets the empty message, not the one for
    // an unreadable link.
    EXPECT_FALSE(test::runLong(card.saveInput(QStringLiteral("  "))));
    EXPECT_EQ(card.errorText(), texts().proxyChainEmptyError());
    EXPECT_FALSE(test::runLong(card.saveInput(QStringLiteral("not a proxy"))));
    EXPECT_EQ(card.errorText(), texts().proxyChainInvalidError());
    // A link that reads but breaks a rule names the rule, not the generic refusal.
    struct Refused {
        const char* input;
        const char* reason;
    };
    // Each input can be read but breaks one rule: a loopback address, a private LAN address, and a
    // port of 70000 where 65535 is the highest. The last one is JSON, which saveInput takes in the
    // same field as a link.
    for (const Refused& r : {Refused{"socks://127.0.0.1:1080", "Private IP/localhost is not allowed for proxy chain"},
                             Refused{"trojan://pass@192.168.1.20:443", "Private IP/localhost is not allowed for proxy chain"},
                             Refused{R"({"type":"socks","server":"exit.example.com","server_port":70000})", "Invalid port number: 70000"}}) {
        EXPECT_FALSE(test::runLong(card.saveInput(QString::fromUtf8(r.input))));
        EXPECT_EQ(card.errorText(), QString::fromUtf8(r.reason)) << r.input;
    }
    // All the refusals so far must come before anything is written, so not even a secret may be in
    // the keyring.
    EXPECT_TRUE(keyring->entries.empty());

    refuseUserWrites();  // stored, but the settings do not land: the new entry goes again
    // This input is valid, so the save gets past the checks and fails only when the settings are
    // written. The undo then has to cover the settings in memory, the secret in the keyring and
    // the chosen id on disk; a leftover secret would belong to an exit nobody can see or delete.
    EXPECT_FALSE(test::runLong(card.saveInput(QStringLiteral("trojan://pass@exit.example.com:443"))));
    EXPECT_EQ(snackbar(), texts().settingsAutoSaveFailed());
    EXPECT_FALSE(card.saving());
    EXPECT_FALSE(screen->settings().customProxyConfigId);
    EXPECT_FALSE(screen->settings().enableProxyChain);
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_TRUE(stored("customProxyConfigId").is_null());
}

// A REALITY key or short id the core would refuse at start is refused on the card's error line, which
// names the value it refuses.
TEST_F(SettingsCardsTest, AnExitWithREALITYValuesTheCoreRefusesIsNotStored) {
    ProxyChainCardController card;
    card.setScreen(screen.get());
    // Ends with & so that each case can add its own key and short id; everything else in the link
    // stays valid.
    const QString link = QStringLiteral("vless://0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f@exit.example.com:443?security=reality&sni=exit.example.com&");
    // Only one value is wrong at a time. Here the short id is fine and the key is not, and the
    // error must say so; the next case turns this round.
    EXPECT_FALSE(test::runLong(card.saveInput(link + QStringLiteral("pbk=notakey&sid=ab"))));
    EXPECT_TRUE(card.errorText().contains(QStringLiteral("public key"))) << card.errorText().toStdString();
    EXPECT_FALSE(test::runLong(card.saveInput(link + QStringLiteral("pbk=BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY&sid=nothex"))));
    EXPECT_TRUE(card.errorText().contains(QStringLiteral("short id"))) << card.errorText().toStdString();
    // The same as JSON for the core.
    const QString json = QStringLiteral(R"({"type":"vless","server":"exit.example.com","server_port":443,)"
                                        R"("uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","tls":{"enabled":true,)"
                                        R"("server_name":"exit.example.com","reality":{"enabled":true,"public_key":"%1","short_id":"%2"}}})");
    // The two-argument arg() fills the key and the short id in one pass. The JSON form must be
    // checked like the link, or pasting JSON would be a way round the check.
    EXPECT_FALSE(test::runLong(card.saveInput(json.arg("notakey", "ab"))));
    EXPECT_TRUE(card.errorText().contains(QStringLiteral("public key"))) << card.errorText().toStdString();
    EXPECT_FALSE(test::runLong(card.saveInput(json.arg("BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY", "nothex"))));
    EXPECT_TRUE(card.errorText().contains(QStringLiteral("short id"))) << card.errorText().toStdString();
    // Four refusals in a row must leave no chosen exit, no stored id and no secret.
    EXPECT_FALSE(screen->settings().customProxyConfigId);
    EXPECT_TRUE(stored("customProxyConfigId").is_null());
    EXPECT_TRUE(keyring->entries.empty());

    // The counterpart: the same link and key with a short id of valid hex is accepted, which shows
    // that the refusals came from the bad values and not from the link. It also has to clear the
    // error text left by the last refusal.
    ASSERT_TRUE(test::runLong(card.saveInput(link + QStringLiteral("pbk=BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY&sid=0a1b"))));
    EXPECT_TRUE(card.errorText().isEmpty());
    EXPECT_TRUE(screen->settings().customProxyConfigId);
}

TEST_F(SettingsCardsTest, SwitchingTheChainOnWithoutAnExitOpensTheSetupAndStoresNothing) {
    ProxyChainCardController card;
    card.setScreen(screen.get());
    // There is no exit to use, so the switch opens the setup and returns false, as nothing was
    // stored.
    EXPECT_FALSE(test::runLong(card.changeChain(true)));
    EXPECT_TRUE(card.expanded());
    EXPECT_EQ(snackbar(), texts().proxyChainConfigureFirst());
    // A second try without an exit folds the setup up again, so the call toggles it and does not
    // just open it.
    EXPECT_FALSE(test::runLong(card.changeChain(true)));
    EXPECT_FALSE(card.expanded());
    // Null and not false: the key was never written, so the refused switch has not even stored a
    // default.
    EXPECT_TRUE(stored("enableProxyChain").is_null());

    ASSERT_TRUE(test::runLong(card.saveInput(QStringLiteral("trojan://pass@exit.example.com:443"))));
    const QString id = screen->settings().customProxyConfigId.value_or(QString());
    EXPECT_TRUE(test::runLong(card.changeChain(false)));
    EXPECT_EQ(stored("enableProxyChain"), Json(false));
    EXPECT_TRUE(storedEntry(id));  // switching off keeps the exit
    // Clearing is the step that really removes the exit: its entry, the chosen id and its secret
    // all go, where switching off left them for later use.
    EXPECT_TRUE(test::runLong(card.clearConfig()));
    EXPECT_FALSE(storedEntry(id));
    EXPECT_TRUE(stored("customProxyConfigId").is_null());
    EXPECT_TRUE(keyring->entries.empty());
}

// --- notifications

TEST(NotificationInterval, AStoredIntervalShowsAsTheNearestOptionTheSmallerOnATie) {
    // The options are 300, 600, 900, 1800 and 3600 seconds. 450 is 150 away from both 300 and 600
    // and goes to 300; 2700 is 900 away from both 1800 and 3600 and goes to 1800. Values below the
    // first option or above the last go to that end.
    const std::pair<int, int> cases[]{{450, 300}, {750, 600}, {2700, 1800}, {60, 300}, {7200, 3600}, {900, 900}, {120, 300}};
    for (const auto& [stored, shown] : cases) EXPECT_EQ(NotificationCardController::normalizedPollInterval(stored), shown) << stored;
}

TEST_F(SettingsCardsTest, TheMasterSwitchAsksFirstAndStoresTheAnswer) {
    NotificationCardController card;
    card.setScreen(screen.get());
    // Not one of the options, so the list must still find a row to select; the tie at 450 lands on
    // five minutes.
    screen->settings().pollIntervalSeconds = 450;
    EXPECT_EQ(card.intervalOptions().at(card.intervalIndex()).toMap().value("label").toString(), texts().notificationsPollInterval5Min());

    // Switching off needs no consent. No answer is scripted for it, and the dialog count of one
    // after the next call shows that it asked nothing.
    EXPECT_TRUE(test::runLong(card.changeMaster(false)));
    EXPECT_EQ(stored("os_notifications_enabled"), Json(false));

    // An answer is the index of the button pressed. Refusing must leave the stored value at false
    // and make the call return false, so the switch goes back.
    dialogs.answers = {0};  // "Not now"
    EXPECT_FALSE(test::runLong(card.changeMaster(true)));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, texts().notificationsRationaleTitle());
    EXPECT_EQ(stored("os_notifications_enabled"), Json(false));

    dialogs.answers = {1};  // "Allow"
    EXPECT_TRUE(test::runLong(card.changeMaster(true)));
    EXPECT_EQ(stored("os_notifications_enabled"), Json(true));
    EXPECT_TRUE(card.value(QStringLiteral("os_notifications_enabled")));
    // Checked after a refused and an accepted question, since a flag left set would keep the
    // switch busy.
    EXPECT_FALSE(card.masterBusy());

    EXPECT_TRUE(test::runLong(card.changeKey(QStringLiteral("notify_invoices"), false)));
    EXPECT_EQ(stored("notify_invoices"), Json(false));
}

// --- about and licences

TEST(AboutVersion, TheVersionLineCarriesTheBuildNumber) {
    EXPECT_EQ(texts().appVersion(AboutController::versionText(QStringLiteral("1.4.2"), QStringLiteral("57"))),
              QStringLiteral("Version 1.4.2 (57)"));
    // With no version known, a single ellipsis is shown and not empty brackets.
    EXPECT_EQ(AboutController::versionText(QString(), QString()), QStringLiteral("…"));
    EXPECT_EQ(AboutController::linkUrl(AboutController::Link::Terms).path(), QStringLiteral("/index.php"));
    EXPECT_EQ(AboutController::linkUrl(AboutController::Link::Terms).query(), QStringLiteral("m=TermsOfService"));
    EXPECT_EQ(AboutController::linkUrl(AboutController::Link::Privacy).query(), QStringLiteral("m=PrivacyPolicy"));
}

TEST(LicenceList, AWronglyTypedFieldFailsTheWholeListAndOtherItemsAreSkipped) {
    // A field of the wrong type makes the whole parse fail: a version given as a number, entries
    // that are not an array, licence texts that are not an object. The result is an empty
    // optional, which callers can tell from a valid list with nothing in it.
    EXPECT_FALSE(LicencesController::parse(R"({"entries":[{"name":"a","version":1.2}]})"));
    EXPECT_FALSE(LicencesController::parse(R"({"entries":{}})"));
    EXPECT_FALSE(LicencesController::parse(R"({"licenseTexts":[]})"));
    EXPECT_FALSE(LicencesController::parse("not json"));

    // Missing fields are not an error: an empty object reads as a list without entries.
    const std::optional<LicenceList> empty = LicencesController::parse("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.isEmpty());

    // Array items that are not objects, here 3 and "x", are dropped and the rest keep their order,
    // so "b" moves from position 3 to position 1. A null licence reads as an empty text, unlike a
    // field of the wrong type, which would fail the list.
    std::optional<LicenceList> list =
        LicencesController::parse(R"({"entries":[3,{"name":"sing-box","version":"1.9"},"x",{"name":"b","license":null}],"licenseTexts":{"MIT":"text"}})");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2);
    EXPECT_EQ(list->entries[1].name, QStringLiteral("b"));
    EXPECT_EQ(list->entries[1].license, QString());
    // Without a known core version the packaged one stays; once the core reports its own, that
    // replaces it on the sing-box entry.
    LicencesController::applyCoreVersion(*list, std::nullopt);
    EXPECT_EQ(list->entries[0].version, QStringLiteral("1.9"));
    LicencesController::applyCoreVersion(*list, QStringLiteral("1.10.3"));
    EXPECT_EQ(list->entries[0].version, QStringLiteral("1.10.3"));
}

TEST(LicenceList, TheToolkitsPageNamesTheApplicationItsRightsAndTheToolkitsLicence) {
    // The catalogue is shared by the whole process, so the language is set here because the checks
    // below compare English text.
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    const QString text = LicencesController::toolkitLicencesText(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE ..."), 2031);
    EXPECT_TRUE(text.startsWith(QStringLiteral("QuorbixNet\nVersion ")));
    EXPECT_TRUE(text.contains(QStringLiteral("© 2031 QuorbixNet. All rights reserved.")));
    // qVersion() gives the Qt library in use at run time, so the expectation follows whichever Qt
    // the test runs with.
    EXPECT_TRUE(text.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" (LGPL-3.0)")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE ...")));
}

TEST(LicenceList, AProjectsOwnLicenceIsSaidInWordsAndSpdxNamesReadAsThemselves) {
    EXPECT_EQ(LicenceListModel::licenceLabel(QStringLiteral("LicenseRef-rule-sets")), appLocalizationsQml()->catalogue().licenceOwnTerms());
    EXPECT_FALSE(LicenceListModel::licenceLabel(QStringLiteral("LicenseRef-rule-sets")).contains("LicenseRef"));
    EXPECT_EQ(LicenceListModel::licenceLabel(QStringLiteral("LGPL-3.0-only")), "LGPL-3.0-only");
    // The packaged list has such an entry, and the model shows it in words.
    QFile f(LicencesController::assetPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::optional<LicenceList> list = LicencesController::parse(f.readAll());
    ASSERT_TRUE(list);
    LicenceListModel model;
    model.reset(*list);
    // Makes sure the loop really meets an entry with its own terms. Without it, the test would
    // pass on a list that no longer has one and prove nothing.
    bool ownTerms = false;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString shown = model.data(model.index(row), LicenceListModel::LicenseRole).toString();
        EXPECT_FALSE(shown.startsWith("LicenseRef-")) << shown.toStdString();
        ownTerms = ownTerms || shown == appLocalizationsQml()->catalogue().licenceOwnTerms();
        // The text still opens under its own name.
        EXPECT_FALSE(model.data(model.index(row), LicenceListModel::TextRole).toString().isEmpty()) << row;
    }
    EXPECT_TRUE(ownTerms);
}

TEST(LicenceList, ThePackagedListReads) {
    QFile f(LicencesController::assetPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<LicenceList> list = LicencesController::parse(f.readAll());
    ASSERT_TRUE(list);
    // Every component the application ships or drives, each with its licence's full text.
    QStringList names;
    for (const auto& entry : list->entries) {
        names << entry.name;
        // A licence missing from the texts gives an empty string and fails here too. The limit of
        // 200 characters also catches a text that is only a name or a short note.
        EXPECT_GT(list->texts.value(entry.license).size(), 200) << entry.name.toStdString() << " " << entry.license.toStdString();
    }
    for (const char* shipped : {"sing-box", "Qt", "OpenSSL", "libcurl", "SQLite", "QtKeychain", "ICU", "JSON for Modern C++",
                                "QCoro", "Rule sets", "Country flag images"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(shipped))) << shipped;
}

} // namespace

// --- saves that keep other cards' changes, and saves that fail say so

TEST_F(SettingsCardsTest, TheUpdateCardSavesOnlyItsOwnKeysSoANotificationSwitchStaysOff) {
    NotificationCardController notifications;
    notifications.setScreen(screen.get());
    UpdateSettingsCardController update;
    update.setContext(views.get());
    update.setScreen(screen.get());
    // The switch has to start on, or turning it off below would change nothing and the test could
    // not show an overwrite.
    ASSERT_TRUE(notifications.value(QStringLiteral("showNotificationsOnRefresh")));
    EXPECT_TRUE(test::runLong(notifications.changeKey(QStringLiteral("showNotificationsOnRefresh"), false)));

    // The two setters run one after the other without waiting, so both keys must land, and neither
    // save may write back an older copy of the notification switch.
    update.setIntervalIndex(4);  // 24 hours
    update.setSourceIndex(1);    // direct
    settle();
    EXPECT_EQ(stored("showNotificationsOnRefresh"), Json(false));
    EXPECT_EQ(stored("refreshInterval"), Json("24h"));
    EXPECT_EQ(stored("githubSourceMode"), Json("direct"));
    EXPECT_FALSE(notifications.value(QStringLiteral("showNotificationsOnRefresh")));
    EXPECT_EQ(update.intervalIndex(), 4);

    // A refused write says so and shows the stored period again.
    refuseUserWrites();
    // The setter returns nothing, so the failure shows only after settle(): in the message, and in
    // the index going back from 0 to the stored 4.
    update.setIntervalIndex(0);
    settle();
    EXPECT_EQ(snackbar(), texts().settingsAutoSaveFailed());
    EXPECT_EQ(update.intervalIndex(), 4);
    EXPECT_EQ(stored("refreshInterval"), Json("24h"));
}

TEST_F(SettingsCardsTest, OpeningThePageSelectsTheSettingsEntryWhicheverOpenerBroughtIt) {
    NavigationService* navigation = views->services().navigation;
    ASSERT_NE(navigation, nullptr);
    // Moves the selection away first, since the fixture's own screen may have selected the
    // settings entry already and the check below would then prove nothing.
    test::runLong(navigation->selectItem(NavigationItem::home));
    // The old screen is destroyed before the new one is made, so the two never act on the
    // navigation at the same time.
    screen.reset();
    screen = openScreen();
    settle();
    EXPECT_EQ(navigation->selectedItem(), NavigationItem::settings);
}

TEST_F(SettingsCardsTest, ARulesSaveThatDoesNotLandIsToldOnTheMessageLine) {
    views->navigator()->push(Navigator::Route::Settings);
    RulesCardController rules;
    rules.setScreen(screen.get());
    // A rules switch changes only the edited settings and waits for Save, unlike the cards that
    // store at once. This is why the refusal can come between the change and the save.
    ASSERT_TRUE(rules.setSwitch(QStringLiteral("blockAds"), true));
    refuseUserWrites();
    // The outcome tells how the screen carries on, not that the data reached the disk. Here it is
    // SavedInPlace although the write is refused; the failure comes later, as a message.
    EXPECT_EQ(screen->save(1280), SettingsController::SaveOutcome::SavedInPlace);
    settle();
    EXPECT_EQ(snackbar(), texts().settingsSaveFailed());
    EXPECT_NE(stored("blockAds"), Json(true));
}

TEST_F(SettingsCardsTest, TheAutomaticProxySwitchThatDoesNotLandIsToldAndShowsTheStoredChoice) {
    LinuxCardController card;
    card.setScreen(screen.get());
    const bool before = card.autoConfigureProxy();
    refuseUserWrites();
    // Flips whatever the start value was, so the change is real on any default and the return to
    // the old value can be seen.
    card.setAutoConfigureProxy(!before);
    settle();
    EXPECT_EQ(snackbar(), texts().settingsAutoSaveFailed());
    EXPECT_EQ(card.autoConfigureProxy(), before);
}

#include "settings_cards_test.moc"
