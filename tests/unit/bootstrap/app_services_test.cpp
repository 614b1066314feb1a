// The composition root: one of each service, reached through the product's static names while it
// lives, and a loud failure when code reaches them without it.
#include "app/services.h"
#include "core/service_root.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "fake_billing.h"
#include "fake_native_host.h"
#include "native/native_channels.h"
#include "remote_config_handler.h"
#include "services/account/app_state_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/password_reset_service.h"
#include "services/account/registration_service.h"
#include "services/account/v2ray_socks_service.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "services/desktop/tray_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/sentry_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/singbox_groups_service.h"
#include "services/vpn/vpn_connection_exception.h"
#include "services/vpn/vpn_service.h"
#include "storage/preferences_backend.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_reporter.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Each static name with the object the root says it built for it.
struct Name {
    const char* name;
    // Callables rather than stored pointers: the table can be built without a root, and the lookup
    // happens at the moment a test asks for it, when a root may or may not exist.
    std::function<const void*()> reached;
    std::function<const void*(const AppServices&)> built;
};

// Built on the first call and shared by both halves of the test. Each row compares two addresses,
// so a second object of the same type would show up as a mismatch.
const std::vector<Name>& names() {
    static const std::vector<Name> all = {
        {"PreferencesBackend", [] { return &PreferencesBackend::instance(); }, [](const AppServices& s) { return &s.preferences(); }},
        {"SafeStorageService", [] { return &SafeStorageService::instance(); }, [](const AppServices& s) { return &s.safeStorage(); }},
        {"SecureStorageService", [] { return &SecureStorageService::instance(); }, [](const AppServices& s) { return &s.secureStorage(); }},
        {"SentryClient", [] { return &SentryClient::instance(); }, [](const AppServices& s) { return &s.sentryClient(); }},
        {"SentryService", [] { return &SentryService::instance(); }, [](const AppServices& s) { return &s.sentry(); }},
        {"AppCrashDetectionService", [] { return &AppCrashDetectionService::instance(); },
         [](const AppServices& s) { return &s.crashDetection(); }},
        {"CrashRecoveryService", [] { return &CrashRecoveryService::instance(); },
         [](const AppServices& s) { return &s.crashRecovery(); }},
        {"NativeMessenger", [] { return &native::NativeMessenger::instance(); }, [](const AppServices& s) { return &s.messenger(); }},
        {"ClockSkewService", [] { return &ClockSkewService::instance(); }, [](const AppServices& s) { return &s.clockSkew(); }},
        {"ApiPathService", [] { return &ApiPathService::instance(); }, [](const AppServices& s) { return &s.apiPath(); }},
        {"RemoteConfigService", [] { return &RemoteConfigService::instance(); }, [](const AppServices& s) { return &s.remoteConfig(); }},
        {"SettingsService", [] { return &SettingsService::instance(); }, [](const AppServices& s) { return &s.settings(); }},
        {"AppStateService", [] { return &AppStateService::instance(); }, [](const AppServices& s) { return &s.appState(); }},
        {"IapStatusService", [] { return &IapStatusService::instance(); }, [](const AppServices& s) { return &s.iapStatus(); }},
        {"VPNService", [] { return &VPNService::instance(); }, [](const AppServices& s) { return &s.vpn(); }},
        {"SingboxGroupsService", [] { return &SingboxGroupsService::instance(); },
         [](const AppServices& s) { return &s.singboxGroups(); }},
        {"WindowManagerService", [] { return &WindowManagerService::instance(); }, [](const AppServices& s) { return &s.windowManager(); }},
        {"TrayService", [] { return &TrayService::instance(); }, [](const AppServices& s) { return &s.tray(); }},
        {"SnackbarService", [] { return &SnackbarService::instance(); }, [](const AppServices& s) { return &s.snackbar(); }},
    };
    return all;
}

} // namespace

TEST(AppServices, EveryStaticNameReachesTheOneObjectTheRootBuiltAndOnlyWhileItLives) {
    {
        test::TestServices root;
        for (const auto& n : names()) EXPECT_EQ(n.reached(), n.built(root.services)) << n.name;
        // A second root while one lives would split the process's state.
        test::LogCapture log;
        // The second root has to fail in its constructor. One log line, not one for each service,
        // shows that it stops at the first name that is already taken.
        EXPECT_THROW(test::TestServices second, std::logic_error);
        EXPECT_EQ(log.count("is already bound by another composition root"), 1);
        // Checked again because the failed constructor also cleans up after itself: that must not
        // unbind the names that belong to the first root.
        for (const auto& n : names()) EXPECT_EQ(n.reached(), n.built(root.services)) << n.name;
    }
    // A new capture outside the scope, so that lines logged while the root lived are not counted.
    test::LogCapture log;
    for (const auto& n : names()) {
        // The root is gone, so a name must throw rather than return an old address. The log has to
        // name the service, as in "TrayService::instance() was reached without the composition
        // root".
        EXPECT_THROW(n.reached(), MissingServiceRoot) << n.name;
        EXPECT_EQ(log.count(QString::fromLatin1(n.name) + "::instance() was reached without the composition root"), 1)
            << n.name;
    }
}

// The core's selector-group service is registered with the root and stays inert: it opens no
// stream, its values stay empty, and its calls change nothing.
TEST(AppServices, TheSelectorGroupServiceIsRegisteredAndInert) {
    test::TestServices root;
    SingboxGroupsService& groups = SingboxGroupsService::instance();
    EXPECT_FALSE(groups.listening());
    EXPECT_TRUE(groups.groups.value().isEmpty());
    EXPECT_FALSE(groups.stats.value().has_value());
    EXPECT_FALSE(groups.groupByTag(QStringLiteral("auto")).has_value());
    // The listeners are added after the first reads, so the counter stays at 0 unless one of the
    // calls below changes a value, even if it changed it back.
    int changes = 0;
    groups.groups.addListener([&changes] { ++changes; });
    groups.stats.addListener([&changes] { ++changes; });
    // Neither call has a stream to end here; both must still finish normally on a service that
    // never listened.
    test::runTask(groups.stopListening());
    test::runTask(groups.onClose());
    EXPECT_TRUE(groups.groups.value().isEmpty());
    EXPECT_FALSE(groups.stats.value().has_value());
    EXPECT_EQ(changes, 0);
}

TEST(AppServices, StorageHelpersReportToTheRootsCrashReporter) {
    {
        test::TestServices root;
        // A live root is not enough: the helpers report themselves as initialized only after the
        // root's Sentry service has been marked so.
        EXPECT_FALSE(StorageReporter::isInitialized());
        SentryOptions options;
        root.services.sentry().markAsInitialized(options);
        EXPECT_TRUE(StorageReporter::isInitialized());
        // Consent is set on the root's service and read through the static helper, which shows
        // that the two are connected and that the value is not a copy taken earlier.
        root.services.sentry().setDiagnosticConsentGranted(true);
        EXPECT_EQ(StorageReporter::consent(), DiagnosticConsentState::granted);
    }
    // Without a root the helpers print only.
    EXPECT_FALSE(StorageReporter::isInitialized());
    // Granted consent must not outlive the root that held it, so the answer falls back to unknown.
    EXPECT_EQ(StorageReporter::consent(), DiagnosticConsentState::unknown);
}

TEST(AppServices, RemoteConfigurationIsFetchedThroughTheRootsOriginServiceOverItsTransport) {
    fake::FakeAccountServer server;  // answered in-process, never listening
    auto handler = server.serveRemoteConfig();
    Json config = Json::object();
    // An entry carries its value, a force_override flag and a type name, filed under a section and
    // a key.
    config["dns"]["dns1_default"] = Json{{"value", "https://1.1.1.1/dns-query"}, {"force_override", false}, {"type", "string"}};
    handler->setDocument(2, config);
    // The transport is built on a reference to the server, which is therefore declared before the
    // root and destroyed after it.
    test::TestServices root(std::make_shared<fake::FakeAccountTransport>(server));

    auto doc = test::runLong(SettingsService::instance().remote().fetchConfig(true));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, 2);
    // One request for the document itself, while the origin probes are only given a lower bound,
    // since their number is not what this test settles.
    EXPECT_EQ(server.countTo(fake::RemoteConfigHandler::endpoint()), 1);
    EXPECT_GE(server.countTo(fake::FakeAccountServer::probeEndpoint()), 1);
    // The version also has to land in the root's preferences as the highest one seen, here 2, as a
    // JSON number.
    EXPECT_EQ(root.preferences.value(QStringLiteral("remote_config_max_version")), Json(2));
}

TEST(AppServices, ServicesBuiltBeforeTheRemoteConfigurationFollowItsSwitchesOnceItChanges) {
    fake::FakeAccountServer server;  // answered in-process, never listening
    auto handler = server.serveRemoteConfig();
    Json config = Json::object();
    config["features"]["api_path_deep_failover_enabled"] = Json{{"value", false}, {"force_override", false}, {"type", "bool"}};
    handler->setDocument(3, config);
    test::TestServices root(std::make_shared<fake::FakeAccountTransport>(server));
    // Before any document is fetched the switch is on, so the false further down can only come
    // from the server.
    EXPECT_TRUE(root.services.apiPath().deepFailoverEnabled());

    ASSERT_TRUE(test::runLong(root.services.remoteConfig().fetchConfig(true)));
    EXPECT_FALSE(root.services.apiPath().deepFailoverEnabled());

    // Version 3 turned the switch off and version 4 turns it on again. Going both ways shows that
    // the service follows the current configuration and does not just drop to false once.
    config["features"]["api_path_deep_failover_enabled"]["value"] = true;
    handler->setDocument(4, config);
    ASSERT_TRUE(test::runLong(root.services.remoteConfig().fetchConfig(true)));
    EXPECT_TRUE(root.services.apiPath().deepFailoverEnabled());
}

TEST(AppServices, ServicesReachTheNativeSideThroughTheRootsChannel) {
    test::TestServices root;
    // Attached to the root's own messenger. CrashRecoveryService is reached by its static name, so
    // the scripted answer arrives only if that service uses the same messenger.
    native::FakeNativeHost host(root.services.messenger());
    host.script("checkForCrashLogs", native::FakeNativeHost::Reply::of(Json::parse(R"({"summary":"core panicked","logCount":2})")));
    const auto result = test::runTask(CrashRecoveryService::instance().checkForCrashLogs());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary, "core panicked");
    EXPECT_EQ(result->logCount, 2);
    ASSERT_EQ(host.callCount("checkForCrashLogs"), 1);
    // The call has to travel on the VPN channel; the right method name on another channel would
    // not do.
    EXPECT_EQ(host.calls().front().channel, native::kVpnChannel);
}

TEST(AppServices, AccountAndPanelRequestsRunThroughTheRootsOriginServiceOverItsTransport) {
    fake::FakeAccountServer server;  // answered in-process, never listening
    fake::FakeBilling billing(server);
    billing.addAccount("closed@example.test", "pw").closed = true;
    test::TestServices root(std::make_shared<fake::FakeAccountTransport>(server));

    // The service is created here but runs on the root's account API, so its request goes through
    // the root's origin service and the fake transport.
    WHMCSService service(root.services.accountApi());
    const AccountStatusResponse status = test::runLong(service.checkAccountStatus("closed@example.test"));
    EXPECT_TRUE(status.closed);
    // The server did answer, so the closed flag comes from its reply and failedClosed stays unset.
    EXPECT_FALSE(status.failedClosed);
    EXPECT_EQ(server.countTo(fake::FakeAccountServer::addonEndpoint("account_status.php")), 1);

    const auto packages = test::runLong(V2RaySocksService::getAllPackages("closed@example.test", "pw", root.services.panelModule()));
    // An empty list alone could also mean that nothing was asked; the single request to the panel
    // path shows that the panel was reached.
    EXPECT_TRUE(packages.isEmpty());
    EXPECT_EQ(server.countTo(fake::FakeBilling::panelPath()), 1);

    // The root hands out a new service for this flow, and the temporary lives until runLong has
    // finished with its task. The registration service below is used the same way.
    const PasswordResetResult reset = test::runLong(root.services.newPasswordResetService()->requestPasswordReset("closed@example.test"));
    EXPECT_TRUE(reset.success);
    // The plan list is emptied before the fetch, so an empty result is the expected reply, and the
    // request count shows that it was fetched.
    billing.plans = Json::array();
    EXPECT_TRUE(test::runLong(root.services.newRegistrationService()->fetchAvailablePlans()).isEmpty());
    EXPECT_EQ(server.countTo(fake::FakeAccountServer::addonEndpoint("products.php")), 1);
}

TEST(AppServices, ASplitTunnelReportStoresItsResolvedAppsThroughTheApplicationsSaveChain) {
    test::TestServices root;
    SavedSettings before = test::runLong(SettingsService::instance().loadSettings());
    // Bypass has to be off at the start, otherwise finding it on at the end would prove nothing.
    ASSERT_FALSE(before.enableAppBypass);
    Json report = Json::object();
    report["severity"] = "info";
    report["appBypassEnabled"] = true;
    report["resolvedPackages"] = Json::array({"org.example.browser"});
    // Sharing the task gives a future the test can watch while it moves the manual clock. Work
    // that waits on that clock would not finish if the task were simply awaited.
    const SharedFuture<Json> handled = share(root.services.vpn().handlePlatformMethodCall("onSplitTunnelError", report));
    ASSERT_TRUE(test::advanceUntilDone(root.clock, handled, 5000));
    const SavedSettings after = test::runLong(SettingsService::instance().loadSettings());
    EXPECT_TRUE(after.enableAppBypass);
    EXPECT_EQ(after.appBypassPackages, QStringList{"org.example.browser"});
    // The report carries no mode, so the stored one has to survive: the apps are merged into the
    // settings, which are not replaced as a whole.
    EXPECT_EQ(after.appBypassMode, before.appBypassMode);
    // Storage and the application state must agree. If only the stored copy changed, views that
    // follow the notifier would go on showing the old list. The assertion also guards the
    // dereference below.
    ASSERT_TRUE(root.services.appState().savedSettingsNotifier.value().has_value());
    EXPECT_EQ(root.services.appState().savedSettingsNotifier.value()->appBypassPackages, QStringList{"org.example.browser"});
}

// Without a key-value store that answers, nobody can say the exit is gone: the stored id stays and
// the connect fails with the load error (the store-backed removal is covered with the store).
TEST(AppServices, AnExitProxyIdTheStoreCannotAnswerForIsKept) {
    test::TestServices root;
    SavedSettings s = test::runLong(SettingsService::instance().loadSettings());
    s.enableProxyChain = true;
    s.customProxyConfigId = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(test::runLong(SettingsService::instance().saveSettings(s)));
    // Confirms that the id really was stored, so that finding it at the end means it was kept and
    // not that it was never there.
    ASSERT_EQ(test::runLong(SettingsService::instance().loadSettings()).customProxyConfigId, s.customProxyConfigId);

    NewSystemProduct node;
    node.name = QStringLiteral("Tokyo");
    node.address = QStringLiteral("203.0.113.10");
    node.port = 443;
    node.protocolType = NewProtocolType::trojan;
    // One Trojan node serves as the whole list and as both single-node fields, which leaves the
    // exit proxy as the part that cannot be resolved.
    ConfigGenerationRequest request{{ProductNode(node)}, s.dns1, s.dns2, ProductNode(node), QStringLiteral("package"),
                                    RoutingMode::rule, ProductNode(node), s, QStringLiteral("user")};
    const SharedFuture<GeneratedConfigWithContext> generated = share(root.services.vpnConfig().generateConfigWithContext(request));
    ASSERT_TRUE(test::advanceUntilDone(root.clock, generated, 10000));
    try {
        // Rethrows what the task failed with. If it returns, a configuration was built without the
        // exit, and FAIL ends the test; an exception of another type is not caught here and fails
        // it too.
        test::waitLong(generated);
        FAIL() << "a chain through a removed exit proxy was built";
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.message, "Failed to load proxy chain configuration. Please try again.");
    }
    // Loaded again rather than compared with s, because the question is whether the failed connect
    // changed what is stored. The chain switch must stay on as well, or the next connect would
    // quietly skip the exit.
    const SavedSettings after = test::runLong(SettingsService::instance().loadSettings());
    EXPECT_EQ(after.customProxyConfigId, s.customProxyConfigId);
    EXPECT_TRUE(after.enableProxyChain);
}

// A pair the keyring refused is held in the memory of the root that saved it; the next root over the
// same keyring starts without it.
TEST(AppServices, APairHeldForTheSessionIsNotSeenByTheNextRoot) {
    // Shared by both roots, so what differs between them is memory alone. Writes keep failing for
    // the second root too.
    auto keyring = std::make_shared<FakeKeyringBackend>();
    keyring->failWrites = true;
    {
        test::TestServices root({}, keyring);
        SecureStorageService& secure = root.services.secureStorage();
        // Saving does not fail outright: persisted is false, yet the pair can be read back for as
        // long as this root lives.
        EXPECT_FALSE(test::runTask(secure.saveCredentials("ann@example.test", "pass word")).persisted);
        const auto held = test::runTask(secure.getCredentialsWithStatus());
        EXPECT_EQ(held.email, QString("ann@example.test"));
        EXPECT_EQ(held.password, QString("pass word"));
    }
    test::TestServices next({}, keyring);
    const auto seen = test::runTask(next.services.secureStorage().getCredentialsWithStatus());
    // Compared with nullopt and not with an empty string: the next root must report that there is
    // no pair, not a blank one.
    EXPECT_EQ(seen.email, std::nullopt);
    EXPECT_EQ(seen.password, std::nullopt);
    EXPECT_FALSE(test::runTask(next.services.secureStorage().hasStoredCredentials()));
}

TEST(AppServices, ARememberedAccountIsStampedWithTheRootsClock) {
    test::TestServices root({}, std::make_shared<FakeKeyringBackend>());
    // A service that read the system time would give stamps far from these, so the exact
    // comparisons below would fail.
    root.clock.setEpochMs(1'000'000'000'000);  // far from the system clock's now
    SecureStorageService& secure = root.services.secureStorage();
    test::runTask(secure.upsertSavedCredential("ann@example.test", AccountWriteGuard::userInitiated()));
    root.clock.advance(5000);
    test::runTask(secure.upsertSavedCredential("bob@example.test", AccountWriteGuard::userInitiated()));
    const auto list = test::runTask(secure.getSavedCredentials());
    ASSERT_EQ(list.size(), 2);
    // The newest entry comes first. Ann is stamped 1,000,000,000,000 and Bob, 5000 ms later,
    // 1,000,000,005,000, so Bob leads although he was added second.
    EXPECT_EQ(list[0].email, "bob@example.test");
    EXPECT_EQ(list[0].updatedAt, 1'000'000'005'000);
    EXPECT_EQ(list[1].updatedAt, 1'000'000'000'000);
}

namespace {
// The styled dialog as the views would host it; the test reads what was asked and answers Cancel.
class AnsweringDialogs final : public DialogService {
public:
    bool hasContext() const override { return true; }
    // Records the request and answers at once with index 0. The button order is therefore part of
    // the test: actions[0] has to be Cancel, which is checked below.
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        asked.append(request);
        co_return std::optional<int>(0);
    }
    QList<PremiumDialogRequest> asked;
};
} // namespace

// The native side's Back press reaches the page stack through the VPN channel's last resort.
TEST(AppServices, TheRemotesBackPressPopsAPageAndAsksBeforeLeavingHome) {
    test::TestServices root;
    // The current dialog service is a plain pointer and dialogs lives on this stack frame, so the
    // earlier one is put back at the end.
    DialogService* before = DialogService::current();
    AnsweringDialogs dialogs;
    DialogService::setCurrent(&dialogs);
    Navigator* nav = root.views.navigator();
    nav->resetTo(Navigator::Route::Home);
    // The page's result is kept as a future and not awaited: it belongs to a page that stays open
    // until something pops it, so waiting here would block the test.
    const SharedFuture<std::optional<QVariant>> settingsPage = share(nav->push(Navigator::Route::Settings));
    ASSERT_EQ(nav->depth(), 2);

    // Sends one press the way the native side does, as a platform method call, and waits for the
    // handler. Draining the events afterwards lets queued page changes finish before the stack is
    // read.
    auto back = [&root] {
        const SharedFuture<Json> handled = share(root.services.vpn().handlePlatformMethodCall("onTVBackPressed", Json::object()));
        EXPECT_TRUE(test::advanceUntilDone(root.clock, handled, 5000));
        test::drainEvents();
    };
    // With Settings on top of Home the press only pops, taking the depth from 2 to 1, and no
    // question may be asked.
    back();
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(nav->current(), Navigator::Route::Home);
    EXPECT_TRUE(dialogs.asked.isEmpty());

    // Home is now the last page, so the same press has nothing to pop and turns into the exit
    // question.
    back();
    ASSERT_EQ(dialogs.asked.size(), 1);
    const PremiumDialogRequest& asked = dialogs.asked.first();
    EXPECT_EQ(asked.title, "Exit App?");
    EXPECT_EQ(asked.message, "Are you sure you want to exit?");
    EXPECT_EQ(asked.type, PremiumDialogType::danger);
    ASSERT_EQ(asked.actions.size(), 2);
    EXPECT_EQ(asked.actions[0].label, "Cancel");
    EXPECT_EQ(asked.actions[1].label, "Exit");
    // Exit is marked dangerous and stands second, so the answer for index 0 can never leave the
    // application.
    EXPECT_TRUE(asked.actions[1].isDangerous);
    // Cancelled: the page and the application stay.
    EXPECT_EQ(nav->current(), Navigator::Route::Home);
    DialogService::setCurrent(before);
}
