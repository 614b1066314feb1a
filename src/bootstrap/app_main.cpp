#include "bootstrap/app_main.h"

#include "app/engine_setup.h"
#ifdef QN_TEST_BUILD
#include "app/automation/automation_server.h"
#endif
#include "app/my_app.h"
#include "app/view_dialogs.h"
#include "bootstrap/bootstrap_timing.h"
#include "bootstrap/sentry_bootstrap.h"
#include "bootstrap/service_wiring.h"
#include "bootstrap/startup.h"
#include "bootstrap/startup_prefetch.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/sentry_service.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_locator.h"
#include "core/http/bootstrap_http_client.h"
#include "native/linux/linux_native_host.h"
#include "services/account/app_state_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/rating_prompt_service.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "storage/storage_init_service.h"
#include "storage/safe_shared_preferences.h"
#include "services/account/notification_poll_service.h"
#include "services/vpn/singbox_groups_service.h"
#include "services/desktop/tray_service.h"
#include "services/platform/tv_detector.h"
#include "services/update/update_service.h"
#include "services/vpn/vpn_service.h"
#include "services/desktop/window_manager_service.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

namespace qn {

namespace {
int g_signalFd[2] = {-1, -1};
void onSignal(int) {
    char c = 1;
    [[maybe_unused]] auto r = ::write(g_signalFd[0], &c, 1);
}
// SIGTERM and SIGINT end the event loop normally, so the process exits 0 and cleans up.
void installQuitOnSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] auto r = ::read(g_signalFd[1], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

class AppStartup final : public StartupSequence, private StoreReadsGate {
public:
    explicit AppStartup(QQmlApplicationEngine& engine)
        : StartupSequence(nullptr, &SentryService::instance()), _engine(engine), _preload(preloadRootView(engine)) {}

protected:
    Task<> preflightRepair() override { co_await SafeSharedPreferences::preflightRepair(); }
    Task<> primeStoreForLinux() override { return StorageBootstrap::primeStoreForLinux(); }
    Task<> initializeSentry() override {
        SentryBootstrapDependencies deps;
        deps.loadCachedRemoteConfig = []() -> Task<> { co_await RemoteConfigService::instance().loadCachedConfig(); };
        deps.readRemoteBool = [](const QString& key) { return RemoteConfigService::instance().getBool(key); };
        return qn::initializeSentry(std::move(deps));
    }
    Task<std::optional<QString>> selection() override {
        try {
            const QString language = co_await SettingsService::instance().languagePreference();
            log::info("[Main] Loaded language preference from settings: " + language);
            if (language != "follow_the_system") {
                log::info("[Main] Using saved language preference: " + language);
                co_return language;
            }
        } catch (...) {
            log::info("[Main] Error loading language preference: " + describeException(std::current_exception()));
        }
        // No platform settings bundle on this desktop: the device decides.
        co_return std::nullopt;
    }
    void installRemoteConfigHook() override {
        RemoteConfigService::setOnConfigFetched([]() -> Task<> { co_await SettingsService::resyncPortFeaturesToNativeFromRemote(); });
    }
    void startRemoteConfig() override { spawn("RemoteConfigService.initialize", RemoteConfigService::instance().initialize()); }
    Task<> checkForCrashLogs() override {
        auto result = co_await CrashRecoveryService::instance().checkForCrashLogs();
        if (!result) co_return;
        log::info("[Main] Crash logs found from previous session");
        log::info("[Main] Crash summary: " + result->summary);
        log::info("[Main] Log count: " + QString::number(result->logCount));
        co_await CrashRecoveryService::instance().reportCrashToSentry(*result);
    }
    void startUserAgent() override { spawn("HttpClientFactory.initializeUserAgent", _initializeUserAgent()); }
    void createStorageInit() override {
        _storageInit = std::make_shared<StorageInitService>();
        ServiceLocator::instance().put(_storageInit, true);
        SafeStorageService::instance().initialize(*_storageInit);
    }
    void initializeKeyValueStoreAfterFrame() override {
        spawn("post_frame_storage", StorageBootstrap::runPostFrameStorageInitialization(*_storageInit, *this));
    }
    // The crash-loop detector first, then the purchase-status cache.
    void enableStorageReads() override {
        AppCrashDetectionService::instance().setStorageReady(true);
        IapStatusService::instance().enableStorageReads();
    }
    Task<int> getThemeMode() override {
        try {
            PreferencesStore* store = co_await SafeSharedPreferences::getInstance("theme_mode_load");
            if (!store) co_return 2;
            if (store->containsKey("themeMode")) co_return co_await SettingsService::instance().themeMode();
            co_await SafeSharedPreferences::setInt(store, "themeMode", 2, "theme_mode_default_save");
        } catch (...) {
            log::info("[Main] Error loading theme mode, defaulting to system: " + describeException(std::current_exception()));
        }
        co_return 2;
    }
    void startVpnService() override { spawn("VPNService.initialize", VPNService::instance().initialize()); }
    void registerServices() override {
        auto& locator = ServiceLocator::instance();
        locator.put(std::make_shared<SingboxGroupsService>(), true);
        locator.put(std::make_shared<UpdateService>());
        _poll = std::make_shared<NotificationPollService>();
        locator.put(_poll);
    }
    Task<> notificationPollInitialize() override { return _poll->initialize(); }
    void registerLateServices() override {
        ServiceLocator::instance().put(std::make_shared<RatingPromptService>(_storageInit));
        ServiceLocator::instance().put(std::make_shared<TVDetector>());
    }

    void showRoot(const std::optional<QString>& languageSelection, int themeMode) override {
        const bool followSystem = !languageSelection || *languageSelection == "follow_the_system";
        MyApp::instance()->start(languageSelection, themeMode,
                                 followSystem ? std::optional<QString>(QLocale::system().name()) : std::nullopt);
        configureEngine(_engine);
        _engine.load(QUrl(QString::fromLatin1(kRootViewUrl)));
        _preload.reset();
        if (_engine.rootObjects().isEmpty()) throw std::runtime_error("root view failed to load");
        _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().first());
        if (!_window) return;
        WindowManagerService::instance().setWindow(_window);
        installViewServices(_window);
        QObject::connect(_window, &QQuickWindow::frameSwapped, _window, [this] {
            if (_firstFrameSeen) return;
            _firstFrameSeen = true;
            log::info("[bootstrap] first frame presented");
            runPostFrameCallbacks();
        });
    }
    void removeSplash() override {
        if (_window && !_window->isVisible()) _window->show();
    }
    void addPostFrameCallback(std::function<void()> callback) override {
        StartupSequence::addPostFrameCallback(std::move(callback));
        if (_firstFrameSeen) runPostFrameCallbacks();
    }
    void logBootstrapComplete(bool languageLoaded) override {
        Json attributes = Json::object();
        attributes["build_mode"] = "release";
        attributes["platform"] = "linux";
        attributes["locale_pref_source"] = languageLoaded ? "user_pref" : "system";
        spawn("bootstrap.complete", SentryService::instance().logInfo("App bootstrap complete", attributes));
    }
    void startAutomaticUpdateChecks() override {
        auto* updates = ServiceLocator::instance().find<UpdateService>();
        if (!updates) throw std::runtime_error("UpdateService is not registered");
        updates->startAutomaticChecks(8000, 43'200'000);
    }
    Task<> initializeWindow() override { co_await WindowManagerService::instance().initialize(); }
    void initializeTray() override { TrayService::instance().initialize(WindowManagerService::instance()); }

private:
    static Task<> _initializeUserAgent() {
        try {
            co_await HttpClientFactory::initializeUserAgent();
            log::info("[HTTP] Custom User-Agent initialized");
        } catch (...) {
            log::info("[HTTP] Failed to initialize User-Agent: " + describeException(std::current_exception()));
        }
    }
    QQmlApplicationEngine& _engine;
    std::unique_ptr<RootViewPreload> _preload;
    std::shared_ptr<StorageInitService> _storageInit;
    QQuickWindow* _window = nullptr;
    bool _firstFrameSeen = false;
    std::shared_ptr<NotificationPollService> _poll;
};
} // namespace

int appMain(int argc, char** argv) {
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // Before anything else, so its workers overlap the whole of start-up.
    StartupPrefetch prefetch;
    installZoneErrorHandler();
    QGuiApplication app(argc, argv);
    prefetch.prefetchPlugins();
    app.setApplicationName("quorbixnet");
    app.setApplicationVersion(QN_APP_VERSION);
    app.setOrganizationDomain("zelquist.com");
    installQuitOnSignals(app);
    wireServices();

    // The native side: the core host answers the VPN channels from the first moment.
    native::linux_host::LinuxNativeHost nativeHost;
    spawn("reconcileAfterCrash", [](native::linux_host::LinuxNativeHost* host) -> Task<> {
        co_await host->reconcileAfterCrash();
    }(&nativeHost));

    QQmlApplicationEngine engine;
#ifdef QN_TEST_BUILD
    // End-to-end tests drive the application through it; other builds have none.
    automation::AutomationServer automation(engine);
    automation.start();
#endif
    AppStartup startup(engine);
    spawn("startup", startup.run());
    const int rc = app.exec();

    // Stop the core and restore the system proxy before leaving, within a bound.
    auto stopped = share(nativeHost.shutdown());
    QElapsedTimer bound;
    bound.start();
    while (!stopped.isDone() && bound.elapsed() < 8000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return rc;
}

} // namespace qn
