// The settings screen's Linux card over the application's own services: a native side that answers
// as the test scripts it (rights, the helper, restarts, the tunnel), the fake account server's
// signed remote configuration for the lock, scripted dialog answers and the fake clock.
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "remote_config_handler.h"
#include "screens/home/home_controller.h"
#include "screens/settings/linux_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_service.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace qn;
namespace m = native::vpn_methods;

namespace {

// Stands in for the dialog service. Each question takes the front entry of answers, and a nullopt
// entry or an empty queue returns nullopt, which the tests use as a cancel. The count in shown
// goes up even when no answer is left.
class ScriptedDialogs final : public DialogService {
public:
    // Tests assign the whole queue, which drops leftovers from an earlier step. Scripting more
    // answers than expected is harmless: the spare stays in the queue, and shown tells how many
    // questions were really asked.
    std::deque<std::optional<int>> answers;
    int shown = 0;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest) override {
        ++shown;
        std::optional<int> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

// The dialog answer that lets the card go on to the helper.
constexpr int kConfirm = 1;

// One product with one node. SetUp selects that node through newSystem->first(), so the list must
// not be empty.
UserProductsResponse package() {
    UserProductsResponse p;
    p.uuid = "pkg-linux-0001";
    p.name = "Gold";
    NewSystemProduct n;
    n.name = "Tokyo 1";
    n.address = "198.51.100.7";
    n.port = 443;
    n.protocolType = NewProtocolType::trojan;
    n.password = "node-password";
    n.country = "jp";
    p.newSystem = QList<NewSystemProduct>{n};
    return p;
}

class LinuxCardTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the services and the screen that may still use
    // files below it.
    qn::test::TempDir data;
    // Read while the fixture is constructed, before SetUp replaces the variable. A null array
    // means it was not set at all, which TearDown tells apart from set but empty.
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    fake::FakeAccountServer server;
    std::shared_ptr<fake::RemoteConfigHandler> remoteDocs = server.serveRemoteConfig();
    std::unique_ptr<test::TestServices> root;
    native::StateEnvelopeStamper stamper;
    // Each call on the VPN channel, in arrival order and recorded before its reply is made. It is
    // never cleared, so the counts cover the whole test, SetUp included.
    QList<native::MethodCall> calls;
    bool admin = false;           // what the rights check answers
    QString refusal;              // the helper's refusal code; empty: the prompt grants
    // Measured on the fake clock. With 0 the helper replies without waiting; a positive value
    // keeps the request pending until a test advances the clock that far.
    qint64 helperDelayMs = 0;
    ScriptedDialogs dialogs;
    DialogService* savedDialogs = nullptr;
    std::unique_ptr<SettingsController> screen;
    // Incremented before each use, so SetUp publishes document 2 and the lock test then replaces
    // it with document 3.
    qint64 version = 1;

    void SetUp() override {
        // Set before the services are built, so that the data folder they look up is the temporary
        // one. The AppImage test expects its install folder below this path.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        VPNDebounceConfig::reset();
        // An empty document means that no setting is locked. The lock test publishes its own
        // later.
        remoteDocs->setDocument(++version, Json::object());
        root = std::make_unique<test::TestServices>(std::make_shared<fake::FakeAccountTransport>(server));
        Clock::setInstance(&root->clock);
        // Installed before the VPN service initializes, so that native calls made from then on are
        // recorded and answered. The lambda captures the fixture, which is why TearDown takes it
        // out again.
        root->services.messenger().setNativeHandler(native::kVpnChannel, [this](native::MethodCall c) { return answer(std::move(c)); });
        test::runLong(root->services.vpn().initialize());
        auto& state = root->services.appState();
        const UserProductsResponse p = package();
        // The list, the selected product and the selected node come from the same package, and the
        // user counts as logged in. connect() taps the home screen on top of this state.
        state.productsNotifier().setValue({p});
        state.selectedProductNotifier.setValue(p);
        state.selectedNodeNotifier.setValue(NodeService::SelectedNode(ProductNode(p.newSystem->first())));
        state.userStateNotifier.setValue(UserState::loginNormal);
        test::runLong(state.initializeSettings());
        test::runLong(root->services.remoteConfig().fetchConfig(true));
        savedDialogs = DialogService::current();
        DialogService::setCurrent(&dialogs);
    }
    // The screen goes first, while its services and the scripted dialogs still exist. Then the
    // native handler is removed and queued events run, and only after that are the old dialog
    // service restored and the services destroyed. Cards are locals of the test bodies and are
    // already gone.
    void TearDown() override {
        if (screen) screen->unload();
        screen.reset();
        root->services.messenger().setNativeHandler(native::kVpnChannel, {});
        test::drainEvents();
        DialogService::setCurrent(savedDialogs);
        root.reset();
        Clock::setInstance(nullptr);
        // Restoring an unset variable as an empty one would leave the tests that follow in the
        // same process with a different environment.
        if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // The scripted native side. The call is taken by value because the coroutine can suspend
    // during the helper delay and still needs it afterwards. Methods without a branch here get a
    // null reply.
    Task<Json> answer(native::MethodCall c) {
        calls << c;
        auto& messenger = root->services.messenger();
        if (c.method == m::checkAdminPrivileges) co_return admin;
        if (c.method == m::requestAdminPrivileges) {
            if (helperDelayMs > 0) co_await root->clock.delay(helperDelayMs);
            // Thrown before admin is set, so after a refusal the rights check goes on answering
            // false.
            if (!refusal.isEmpty()) throw native::PlatformException(refusal, "refused: " + refusal);
            // A granted request changes later answers too: the next checkAdminPrivileges returns
            // true.
            admin = true;
            co_return true;
        }
        if (c.method == m::loadVPNPreference) {
            // Both status events are emitted before the reply, so by the time the load call
            // returns the native side has already reported connected.
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connecting));
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::connected));
            co_return true;
        }
        if (c.method == m::stopVPN) {
            messenger.emitEvent(native::kVpnEventsChannel, stamper.envelope(native::vpn_status::disconnected));
            Json reply = Json::object();
            // The reply carries the opId of the stop request it belongs to.
            reply["opId"] = c.arguments["opId"];
            reply["stopped"] = true;
            reply["code"] = "SUCCESS";
            co_return reply;
        }
        if (c.method == m::clearSystemProxy || c.method == m::restartApp || c.method == m::restartFromInstallDir) co_return true;
        co_return Json();
    }
    // A fake mounted AppImage in the first layout, for as long as it lives.
    struct FakeImage {
        // Writes an executable, a library and an icon of one byte each, enough for the folder to
        // be recognised as an image and copied. APPDIR is set last, when the files are in place.
        explicit FakeImage(const QString& appDir) {
            for (const char* f : {"/quorbixnet", "/lib/libx.so", "/data/assets/icon.jpg"}) {
                QDir().mkpath(QFileInfo(appDir + f).absolutePath());
                QFile file(appDir + f);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << f;
                file.write("x");
            }
            qputenv("APPDIR", appDir.toUtf8());
        }
        ~FakeImage() { qunsetenv("APPDIR"); }
    };
    int count(const QString& method) const {
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.method == method; }));
    }
    // Looks under the plain key and then under the same key with the "flutter." prefix, skipping
    // values that are not booleans. nullopt means never stored, so comparing with false demands a
    // written false, while "not true" also accepts a missing key.
    std::optional<bool> storedBool(const char* key) const {
        for (const QString& k : {QString::fromLatin1(key), QStringLiteral("flutter.") + QLatin1String(key)}) {
            const auto v = root->preferences.value(k);
            if (v && v->is_boolean()) return v->get<bool>();
        }
        return std::nullopt;
    }
    // Starts from a copy of the current settings, so SetUp must have initialized them. The stored
    // rights come from admin, so a test sets admin before calling this.
    void storeSettings(bool useTun) {
        auto& state = root->services.appState();
        SavedSettings s = *state.savedSettingsNotifier.value();
        s.linuxUseTunMode = useTun;
        s.linuxIsAdmin = admin;
        test::runLong(state.updateAndSaveSettings(s));
    }
    void openScreen() {
        screen = std::make_unique<SettingsController>();
        screen->setContext(&root->views);
        screen->load();
        SettingsController* raw = screen.get();
        ASSERT_TRUE(test::pumpUntil([raw] { return !raw->loading(); }));
    }
    // Returns once the card's rights check is over and the screen has no pending work, so tests
    // see the finished state and what it stored. EXPECT is used because ASSERT cannot return from
    // a function that has a result.
    std::unique_ptr<LinuxCardController> openCard() {
        auto card = std::make_unique<LinuxCardController>();
        card->setScreen(screen.get());
        LinuxCardController* raw = card.get();
        EXPECT_TRUE(test::pumpUntil([raw] { return !raw->checkingAdmin(); }));
        settle();
        return card;
    }
    // Needs an open screen. The events drained at the end let handlers queued by the last piece of
    // work run before anything is checked.
    void settle() {
        SettingsController* raw = screen.get();
        ASSERT_TRUE(test::pumpUntil([raw] { return raw->pendingWork() == 0; }));
        test::drainEvents();
    }
    // Tests the condition before each step of 50 ms, so one that already holds moves no time. A
    // helper delay of 1000 ms takes about 20 steps, and the default limit allows 1200.
    void advanceUntil(const std::function<bool()>& done, qint64 maxMs = 60000) {
        for (qint64 t = 0; t < maxMs && !done(); t += 50) {
            root->clock.advance(50);
            test::drainEvents();
        }
        ASSERT_TRUE(done());
    }
    // Connects the way a user does, by a tap on the home screen, and so adds one loadVPNPreference
    // to the recorded calls.
    void connect() {
        HomeController home;
        home.setContext(&root->views);
        home.load();
        auto tapped = share(home.onTap());
        ASSERT_TRUE(test::advanceUntilDone(root->clock, tapped, 60000));
        ASSERT_EQ(root->services.vpn().stateOrDisconnected(), VpnConnectionState::connected);
        home.unload();
        root->clock.advance(2100);
    }
    // Walks the calls backwards to the newest loaded configuration and joins its inbound types:
    // inbounds of type tun and mixed give "tun,mixed". The result is empty when nothing was
    // loaded.
    QString lastDocumentInbounds() const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->method != m::loadVPNPreference) continue;
            const Json doc = Json::parse(it->arguments["config"].get<std::string>());
            QStringList types;
            for (const auto& in : doc["inbounds"]) types << QString::fromStdString(in.value("type", std::string()));
            return types.join(',');
        }
        return {};
    }
};

} // namespace

TEST_F(LinuxCardTest, WithoutRightsTheNoteOffersRequestWhichRunsTheHelperOnceAndRestarts) {
    openScreen();
    auto card = openCard();
    EXPECT_FALSE(card->isAdmin());
    EXPECT_TRUE(card->showRequestNote());
    EXPECT_TRUE(card->tunUnavailable());
    EXPECT_TRUE(card->proxySelected());
    EXPECT_EQ(card->tunSubtitle(), LinuxCardController::RequiresAdmin);
    // Opening the card is enough to store the rights it found; the test saved nothing itself.
    EXPECT_EQ(storedBool("linuxIsAdmin"), false);

    // Cancelled at the question: nothing runs.
    dialogs.answers = {std::nullopt};
    test::runLong(card->requestElevation());
    EXPECT_FALSE(card->requestingElevation());
    EXPECT_EQ(count(m::requestAdminPrivileges), 0);

    // Confirmed: one prompt, even when Request is pressed again meanwhile, then the restart.
    dialogs.answers = {kConfirm, kConfirm};
    // The delay holds the first request open, so the second press and the TUN tap below arrive
    // while it is running.
    helperDelayMs = 1000;
    card->requestPrivileges();
    test::drainEvents();
    EXPECT_TRUE(card->requestingElevation());
    card->requestPrivileges();
    card->tapTun();
    advanceUntil([this] { return count(m::restartApp) == 1; });
    settle();
    EXPECT_EQ(count(m::requestAdminPrivileges), 1);
    EXPECT_EQ(count(m::clearSystemProxy), 1);
    // One question was cancelled and one confirmed. The second kConfirm is still in the queue,
    // which shows that the repeated press and the tap asked nothing.
    EXPECT_EQ(dialogs.shown, 2);
    EXPECT_EQ(storedBool("linuxUseTunMode"), true);
    // Compared with false and not merely "not true": the key has to be written.
    EXPECT_EQ(storedBool("linuxPendingElevatedReconnect"), false);
    EXPECT_TRUE(card->requestingElevation());  // the process is being replaced
}

TEST_F(LinuxCardTest, ARefusedPromptSaysWhyAndKeepsProxyMode) {
    const AppLocalizations& t = appLocalizationsQml()->catalogue();
    // In this order each line differs from the one before, so a line left from the previous case
    // cannot pass for the next.
    const struct {
        const char* code;
        QString line;
    } cases[] = {
        {"USER_CANCELLED", t.tunRefusedCancelled()},
        {"CORE_ACCESS_NOT_PRIVATE", t.tunCoreAccessNotPrivate()},
        {"CORE_NOT_TRUSTED", t.tunRefusedCoreNotTrusted()},
        {"CORE_NOT_FOUND", t.tunRefusedCoreNotFound()},
        {"PKEXEC_NOT_FOUND", t.tunRefusedNoPolkit()},
        {"HELPER_NOT_TRUSTED", t.tunRefusedHelperUnsafe()},
        {"HASH_MISMATCH", t.tunRefusedCoreChanged()},
        {"ELEVATION_FAILED", t.tunRefusedHelperFailed()},
        {"SOMETHING_NEW", t.failedRequestElevatedPrivileges()},
    };
    openScreen();
    auto card = openCard();
    // One card goes through all the codes, so each round also shows that the refusal before it
    // left Request usable. The last code is unknown to the card and gets the general failure line.
    for (const auto& c : cases) {
        refusal = QString::fromLatin1(c.code);
        dialogs.answers = {kConfirm};
        test::runLong(card->requestElevation());
        settle();
        EXPECT_FALSE(card->requestingElevation()) << c.code;
        EXPECT_TRUE(root->services.snackbar().visible()) << c.code;
        EXPECT_EQ(root->services.snackbar().text(), c.line) << c.code;
        root->services.snackbar().hide();
        // Moves 1 ms past the duplicate window, so the message just hidden no longer counts as
        // recent when the next case shows its own.
        root->clock.advance(SnackbarService::kDuplicateWindowMs + 1);
    }
    // One helper call per case: a refusal is not remembered, and asking again reaches the helper
    // again.
    EXPECT_EQ(count(m::requestAdminPrivileges), int(std::size(cases)));
    EXPECT_EQ(count(m::restartApp), 0);
    EXPECT_NE(storedBool("linuxUseTunMode"), true);
    EXPECT_FALSE(card->isAdmin());
}

TEST_F(LinuxCardTest, ChoosingTunWhileConnectedInProxyModeDisconnectsOnceSavesAndReconnectsInTun) {
    // Must come before storeSettings, which copies it into the stored settings.
    admin = true;
    storeSettings(false);
    connect();
    EXPECT_FALSE(lastDocumentInbounds().contains("tun"));
    openScreen();
    auto card = openCard();
    ASSERT_TRUE(card->isAdmin());
    ASSERT_TRUE(card->proxySelected());
    EXPECT_EQ(card->tunSubtitle(), LinuxCardController::SystemTunnel);

    card->tapTun();
    card->tapTun();  // a second tap while the first runs is ignored
    // The first load came from connect(), so a count of 2 means the reconnect has happened.
    // Waiting for switchingMode alone would not show that.
    advanceUntil([&] { return !card->switchingMode() && count(m::loadVPNPreference) == 2; });
    settle();
    EXPECT_EQ(count(m::stopVPN), 1);
    EXPECT_EQ(storedBool("linuxUseTunMode"), true);
    EXPECT_EQ(root->services.vpn().stateOrDisconnected(), VpnConnectionState::connected);
    EXPECT_TRUE(lastDocumentInbounds().contains("tun")) << lastDocumentInbounds().toStdString();
    EXPECT_TRUE(card->tunEffective());

    // Back to proxy mode while disconnected: no stop, no start, and the plain message.
    auto stopped = share(root->services.vpn().disconnect());
    ASSERT_TRUE(test::advanceUntilDone(root->clock, stopped, 60000));
    // Read after the disconnect, so that its own stop is not held against the mode switch that
    // follows.
    const int stops = count(m::stopVPN);
    auto switched = share(card->updateTunMode(false));
    ASSERT_TRUE(test::advanceUntilDone(root->clock, switched, 60000));
    settle();
    EXPECT_EQ(count(m::stopVPN), stops);
    EXPECT_EQ(count(m::loadVPNPreference), 2);
    EXPECT_EQ(storedBool("linuxUseTunMode"), false);
    EXPECT_EQ(root->services.snackbar().text(), appLocalizationsQml()->catalogue().proxyModeEnabled());
}

TEST_F(LinuxCardTest, ARemoteLockIgnoresTheTilesButNotRequest) {
    Json platform = Json::object();
    Json e = Json::object();
    // The forced value is TUN, yet the lock covers both tiles: below, neither tap leads to a
    // question.
    e["value"] = true;
    e["force_override"] = true;
    e["type"] = "bool";
    e["force_reason"] = "Fleet policy";
    platform["linux_use_tun_default"] = e;
    Json doc = Json::object();
    doc["platform"] = platform;
    remoteDocs->setDocument(++version, doc);
    // Fetched before the screen opens, so the card meets the lock from its first load.
    test::runLong(root->services.remoteConfig().fetchConfig(true));
    openScreen();
    auto card = openCard();
    EXPECT_TRUE(card->locked());
    EXPECT_TRUE(card->lockCaption().contains("Fleet policy")) << card->lockCaption().toStdString();
    card->tapTun();
    card->tapProxy();
    test::drainEvents();
    EXPECT_EQ(dialogs.shown, 0);
    // A cancel is enough here. That the question appears at all proves the lock does not cover
    // Request, and nothing further runs.
    dialogs.answers = {std::nullopt};
    test::runLong(card->requestElevation());
    EXPECT_EQ(dialogs.shown, 1);
}

TEST_F(LinuxCardTest, OneRuntimeInstallAtATimeAcrossCards) {
    // Declared before the cards and so destroyed after them: APPDIR stays set for as long as a
    // card exists.
    const FakeImage image(data.path() + "/mnt");
    helperDelayMs = 1000;
    openScreen();
    auto first = openCard();
    ASSERT_TRUE(first->fromAppImage());
    // There are no rights here either, but from an AppImage the card offers the install in place
    // of the request note.
    EXPECT_FALSE(first->showRequestNote());
    EXPECT_EQ(first->tunSubtitle(), LinuxCardController::InstallForTun);
    EXPECT_EQ(first->panelAction(), LinuxCardController::PanelInstall);

    // No dialog answer is scripted, and the install still goes ahead. The helper delay then keeps
    // it in progress while the second card opens.
    first->pressRuntimeButton();
    test::drainEvents();
    EXPECT_TRUE(first->installingRuntime());
    auto second = openCard();
    // The second card never started an install. It shows the running one because that state is
    // shared between cards, and its button and TUN tile then start nothing new.
    EXPECT_TRUE(second->installingRuntime());
    EXPECT_EQ(second->panelAction(), LinuxCardController::PanelInstalling);
    second->pressRuntimeButton();
    second->tapTun();
    advanceUntil([this] { return count(m::restartFromInstallDir) == 1; });
    settle();
    EXPECT_EQ(count(m::requestAdminPrivileges), 1);
    const auto restart = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == m::restartFromInstallDir; });
    const QString dir = QString::fromStdString((*restart).arguments["installDir"].get<std::string>());
    // Only the beginning is compared, because the last folder is named after the application's
    // version.
    EXPECT_TRUE(dir.startsWith(data.path() + "/QuorbixNet/appimage-runtime/")) << dir.toStdString();
    EXPECT_TRUE(QFileInfo(dir + "/quorbixnet-launch.sh").isExecutable());
    EXPECT_EQ(storedBool("linuxUseTunMode"), true);
    // The scripted restart answers true but replaces no process, so the cards live on. The shared
    // flag has to clear by itself, or the next test would begin with an install in progress.
    advanceUntil([&] { return !first->installingRuntime(); });
    EXPECT_FALSE(LinuxCardController::installInProgress());
}

TEST_F(LinuxCardTest, AnAppImageInstallRefusedForASharedGroupSaysWhyAndRestartsNothing) {
    const FakeImage image(data.path() + "/mnt");
    refusal = QStringLiteral("CORE_ACCESS_NOT_PRIVATE");
    openScreen();
    auto card = openCard();
    ASSERT_TRUE(card->fromAppImage());
    // Calls the install directly and waits for its end, so the checks below see the result of the
    // refused helper call.
    test::runLong(card->installRuntime());
    settle();
    EXPECT_EQ(count(m::requestAdminPrivileges), 1);
    EXPECT_EQ(count(m::restartFromInstallDir), 0);
    EXPECT_TRUE(root->services.snackbar().visible());
    EXPECT_EQ(root->services.snackbar().text(), appLocalizationsQml()->catalogue().tunCoreAccessNotPrivate());
    EXPECT_FALSE(card->installingRuntime());
    EXPECT_NE(storedBool("linuxUseTunMode"), true);
}
