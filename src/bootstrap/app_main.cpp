#include "bootstrap/app_main.h"

#include "app/app_lifecycle.h"
#include "app/app_shutdown.h"
#include "app/engine_setup.h"
#include "app/font_faces_release.h"
#include "app/l10n_qml.h"
#ifdef QN_TEST_BUILD
#include "app/automation/automation_server.h"
#endif
#include "app/diagnostics_sources.h"
#include "app/root_view.h"
#include "app/services.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "bootstrap/bootstrap_timing.h"
#include "bootstrap/sentry_bootstrap.h"
#include "bootstrap/startup.h"
#include "bootstrap/startup_prefetch.h"
#include "screens/home/home_controller.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "core/async/spawn.h"
#include "core/async/task_scope.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "core/log/log.h"
#include "core/memory/heap_release.h"
#include "core/platform/paths.h"
#include "models/products/product_models.h"
#include "core/platform/single_instance.h"
#include "native/linux/linux_native_host.h"
#include "services/account/app_state_service.h"
#include "utils/console_redaction.h"
#include "services/account/notification_poll_service.h"
#include "services/account/privacy_consent_service.h"
#include "services/account/rating_prompt_service.h"
#include "services/platform/tv_detector.h"
#include "services/desktop/tray_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/products/product_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/crash_signal_recorder.h"
#include "services/telemetry/sentry_envelope_transport.h"
#include "services/telemetry/sentry_service.h"
#include "services/update/update_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/safe_shared_preferences.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_bootstrap.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <csignal>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

namespace qn {

namespace {
// Stopping the core, restoring the system proxy and ending the remaining work, together.
constexpr qint64 kShutdownBoundMs = 8000;
// Requests wait for the first frame (see HttpClient::holdRequests), never longer than this.
constexpr qint64 kRequestHoldMs = 3000;
// Past the page transition that shows the sign-in page after a sign-out.
constexpr qint64 kSignedOutViewsReleaseMs = 2000;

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

class AppStartup final : public StartupSequence {
public:
    // `preload` compiles the root view on the engine's loader thread (see preloadRootView).
    AppStartup(AppServices& services, QQmlApplicationEngine& engine, std::unique_ptr<RootViewPreload> preload,
               StartupPrefetch& prefetch)
        : StartupSequence(services.clock(), &services.sentry()), _services(services), _engine(engine),
          _preload(std::move(preload)), _prefetch(prefetch) {}

protected:
    Task<> preflightRepair() override { co_await _services.sharedPreferences().preflightRepair(); }
    Task<> primeStoreForLinux() override { return _services.storageBootstrap().primeStoreForLinux(); }
    Task<> initializeSentry() override {
        SentryBootstrapDependencies deps;
        deps.service = &_services.sentry();
        deps.clock = &_services.clock();
        RemoteConfigService* remote = &_services.remoteConfig();
        deps.loadCachedRemoteConfig = [remote] { return loadCachedRemoteConfig(remote); };
        deps.readRemoteBool = [remote](const QString& key) { return remote->getBool(key); };
        Clock* clock = &_services.clock();
        deps.makeTransport = [clock](const SentryOptions& options) { return makeSentryEnvelopeTransport(options, *clock); };
        PrivacyConsentService* consent = &_services.privacyConsent();
        deps.readConsentWithBound = [consent](qint64 boundMs) { return readConsent(consent, boundMs); };
        return qn::initializeSentry(std::move(deps));
    }
    Task<std::optional<QString>> selection() override {
        try {
            const QString language = co_await _services.settings().languagePreference();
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
    void installRemoteConfigHook() override { _services.remoteConfig().setFetchObserver(&_services.settings()); }
    // It only informs, and choosing its API origin took about 4 ms of the main thread: it begins
    // once the first frame is on screen, ahead of the key-value store's initialisation.
    void startRemoteConfig() override {
        RemoteConfigService* remote = &_services.remoteConfig();
        addPostFrameCallback([remote] { spawn("RemoteConfigService.initialize", remote->initialize()); });
    }
    Task<> checkForCrashLogs() override {
        auto result = co_await _services.crashRecovery().checkForCrashLogs();
        if (!result) co_return;
        log::info("[Main] Crash logs found from previous session");
        log::info("[Main] Crash summary: " + result->summary);
        log::info("[Main] Log count: " + QString::number(result->logCount));
        co_await _services.crashRecovery().reportCrashToSentry(*result);
    }
    void startUserAgent() override { spawn("HttpClientFactory.initializeUserAgent", _initializeUserAgent()); }
    // The root built the readiness service; from here queued writes wait on its signal.
    void createStorageInit() override {
        _services.safeStorage().initialize(_services.storageInit());
        _services.appState().setStorageInitService(&_services.storageInit());
    }
    void initializeKeyValueStoreAfterFrame() override {
        spawn("post_frame_storage", postFrameStorage(&_services, QPointer<QQmlEngine>(&_engine)));
    }
    static Task<> postFrameStorage(AppServices* services, QPointer<QQmlEngine> engine) {
        co_await services->storageBootstrap().runPostFrameStorageInitialization(services->storageInit(), services->storeReaders());
        // A stored products cache: an account is most likely signed in, and home compiles while
        // the keyring is asked. Read no sooner: the store's first read opens its file.
        if (engine && ProductService::hasCachedProducts()) preloadPage(*engine, Navigator::Route::Home);
    }
    Task<int> getThemeMode() override {
        try {
            PreferencesStore* store = co_await _services.sharedPreferences().getInstance("theme_mode_load");
            if (!store) co_return 2;
            if (store->containsKey("themeMode")) co_return co_await _services.settings().themeMode();
            // The write waits for the disk; the first frame does not need it.
            SafeSharedPreferences* prefs = &_services.sharedPreferences();
            addPostFrameCallback([prefs, store] { spawn("theme_mode_default_save", saveDefaultThemeMode(prefs, store)); });
        } catch (...) {
            log::info("[Main] Error loading theme mode, defaulting to system: " + describeException(std::current_exception()));
        }
        co_return 2;
    }
    void startVpnService() override { spawn("VPNService.initialize", _services.vpn().initialize()); }
    // The groups, update, poll, rating-prompt and TV services were built by the root.
    Task<> notificationPollInitialize() override { return _services.notificationPoll().initialize(); }

    void showRoot(const std::optional<QString>& languageSelection, int themeMode) override {
        const bool followSystem = !languageSelection || *languageSelection == "follow_the_system";
        RootView::instance()->holdInitialState();
        RootView::instance()->start(languageSelection, themeMode,
                                 followSystem ? std::optional<QString>(QLocale::system().name()) : std::nullopt);
        // The application font is set from the font database: its configuration is read by then.
        _prefetch.awaitFonts();
        configureEngine(_engine);
        RootView::instance()->deferDialogs();
        _engine.load(QUrl(QString::fromLatin1(kRootViewUrl)));
        _preload.reset();
        if (_engine.rootObjects().isEmpty()) throw std::runtime_error("root view failed to load");
        // The root view's files are in: the loader thread goes on with the pages while the first frame renders.
        _pagePreload = preloadFirstPages(_engine);
        _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().first());
        if (!_window) {
            // No frame will tell: the state is worked out now.
            RootView::instance()->releaseInitialState();
            HttpClient::releaseRequests();
            return;
        }
        _services.windowManager().setWindow(_window);
        // Crash-loop detection hears when the application is in front and when it is not.
        _lifecycle = std::make_unique<AppLifecycleForwarder>(_services.crashDetection());
        _lifecycle->watchApplication();
        _lifecycle->watchWindow(_window);
        installViewServices(_window);
        releaseSessionViewsAfterSignOut();
        AppServices* services = &_services;
        DiagnosticsDialog::instance()->setSourcesFactory([services] { return diagnosticsSources(*services); });
        QObject::connect(_window, &QQuickWindow::frameSwapped, _window, [this] {
            if (_firstFrameSeen) return;
            _firstFrameSeen = true;
            log::info("[bootstrap] first frame presented");
            // The keyring look-up is the longest wait before the home: it goes first.
            RootView::instance()->releaseInitialState();
            runPostFrameCallbacks();
            RootView::instance()->activateDialogs();
            // The crash reporter's first envelopes, held since start-up, go now.
            HttpClient::releaseRequests();
            // What compiling and creating the root view freed, before the post-frame work grows the heap.
            releaseFreedHeapSoon();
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
        spawn("bootstrap.complete", _services.sentry().logInfo("App bootstrap complete", attributes));
    }
    void startAutomaticUpdateChecks() override { _services.updates().startAutomaticChecks(8000, 43'200'000); }
    Task<> initializeWindow() override { co_await _services.windowManager().initialize(); }
    void initializeTray() override {
        TrayService* tray = &_services.tray();
        tray->initialize(_services.windowManager());
        // The menu speaks the application's language.
        const auto followLanguage = [tray] { tray->setLanguage(appLocalizationsQml()->catalogue().localeName()); };
        QObject::connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, tray, followLanguage);
        followLanguage();
    }

private:
    // Once the sign-in page has replaced the signed-in pages, the engine lets go of their types and
    // objects and the heap they used goes back to the system. The timer belongs to the window, so a
    // quit before it fires leaves nothing behind.
    void releaseSessionViewsAfterSignOut() {
        auto* timer = new QTimer(_window);
        timer->setSingleShot(true);
        timer->setInterval(int(kSignedOutViewsReleaseMs));
        const QPointer<QQmlEngine> engine(&_engine);
        QQuickWindow* window = _window;
        QObject::connect(timer, &QTimer::timeout, _window, [engine, window] {
            if (!engine) return;
            // The collection lets go of what script held (and deletes the objects it owned, later):
            // the component types they kept can be trimmed once those are gone.
            engine->collectGarbage();
            QMetaObject::invokeMethod(
                window,
                [engine, window] {
                    if (!engine) return;
                    engine->trimComponentCache();
                    // What the trimmed types held in the script heap.
                    engine->collectGarbage();
                    releaseFreedHeapSoon();
                    // The faces the session's pages drew with, and the heap their tables held.
                    releaseUndrawnFontFaces(window, [] { releaseFreedHeapSoon(); });
                },
                Qt::QueuedConnection);
        });
        QObject::connect(ViewContext::instance().account(), &AccountModel::signedOut, timer, qOverload<>(&QTimer::start));
    }
    static Task<> loadCachedRemoteConfig(RemoteConfigService* remote) { co_await remote->loadCachedConfig(); }
    static Task<> saveDefaultThemeMode(SafeSharedPreferences* prefs, PreferencesStore* store) {
        try {
            co_await prefs->setInt(store, "themeMode", 2, "theme_mode_default_save");
        } catch (...) {
            log::info("[Main] Error saving the default theme mode: " + describeException(std::current_exception()));
        }
    }
    // The read sets the facade's consent state; its answer is not needed here.
    static Task<> readConsent(PrivacyConsentService* consent, qint64 boundMs) {
        const bool granted = co_await consent->readWithBound(boundMs);
        Q_UNUSED(granted);
    }
    static Task<> _initializeUserAgent() {
        try {
            co_await HttpClientFactory::initializeUserAgent();
            log::info("[HTTP] Custom User-Agent initialized");
        } catch (...) {
            log::info("[HTTP] Failed to initialize User-Agent: " + describeException(std::current_exception()));
        }
    }
    AppServices& _services;
    QQmlApplicationEngine& _engine;
    std::unique_ptr<RootViewPreload> _preload;
    std::unique_ptr<RootViewPreload> _pagePreload;
    StartupPrefetch& _prefetch;
    QQuickWindow* _window = nullptr;
    std::unique_ptr<AppLifecycleForwarder> _lifecycle;
    bool _firstFrameSeen = false;
};
} // namespace

int appMain(int argc, char** argv) {
#ifdef __GLIBC__
    // glibc raises its mmap threshold to the size of each large block freed and then keeps as much
    // freed memory in the heap: the megabytes a large package's cache is decoded through would stay
    // resident after start-up. A fixed threshold hands large blocks back when they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Each thread that allocates would get an arena of its own, whose freed pages stay with it; the
    // few worker threads (the QML loader, the bus, the store's reader) share two instead.
    mallopt(M_ARENA_MAX, 2);
#endif
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // Before anything else, so its workers overlap the whole of start-up.
    StartupPrefetch prefetch;
    installZoneErrorHandler();
    // Before the toolkit prints anything: its warnings may quote a sign-in address whole.
    installRedactingMessageHandler();
    QGuiApplication app(argc, argv);
    HttpClient::holdRequests(kRequestHoldMs);
    prefetch.prefetchPlugins();
    app.setApplicationName("quorbixnet");
    app.setApplicationVersion(QN_APP_VERSION);
    app.setOrganizationDomain("zelquist.com");
    // The loader thread compiles the root view while the rest of start-up runs, and the root view's
    // creation waits for it: it goes first. Compiling creates no object and reads none of the
    // user's files, so it needs no service and may run ahead of the single-instance check.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    auto preload = preloadRootView(*engine);
    // One instance per user: a later start brings this one forward and leaves before it reads or
    // writes any of the user's files.
    SingleInstance instance(paths::privateRuntimeDir());
    if (instance.claim() == SingleInstance::Claim::handedOver) {
        log::info("[Main] QuorbixNet is already running; asked it to come forward");
        return 0;
    }
    installQuitOnSignals(app);
    // The key of the tags that stand for addresses and credentials in the log, before the first.
    if (!useInstallationTagKey(paths::stateDir())) log::warn("[Main] The log tag key could not be kept; tags hold for this run only");
    // A fatal signal of the last run, then the recorder for this one.
    const QString crashRecordFile = paths::stateDir() + QStringLiteral("/last_fatal_signal");
    const auto lastFatal = crash_signal::takeRecord(crashRecordFile);
    crash_signal::install(crashRecordFile);

    // Every service, once; the views below reach them, so the root outlives the engine.
    AppServices services;
    // What the views reach of them: shared models, navigation, the dialogs' controllers.
    ViewContext views(ViewContext::servicesOf(services));
    // The engine's objects reach both: it goes before them.
    const auto engineGoesFirst = qScopeGuard([&engine, &preload] {
        preload.reset();
        engine.reset();
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&services] {
        log::info("[Main] A later start asked this instance to come forward");
        services.windowManager().bringToFront();
    });
    if (lastFatal) {
        log::warn(QStringLiteral("[Main] The last run ended with signal %1").arg(lastFatal->signal));
        services.crashDetection().setLastExitFault(QStringLiteral("app_fault"));
    }
    // Counts this start once the key-value store is ready (it waits for that itself).
    spawn("RatingPromptService.initialize", services.ratingPrompt().initialize());
    services.tvDetector().registerDetector(TvPlatform::linuxDesktop());
    native::linux_host::LinuxNativeHost& nativeHost = *services.nativeHost();
    spawn("reconcileAfterCrash", [](native::linux_host::LinuxNativeHost* host) -> Task<> {
        co_await host->reconcileAfterCrash();
    }(&nativeHost));

#ifdef QN_TEST_BUILD
    // End-to-end tests drive the application through it; other builds have none.
    automation::AutomationServer automation(*engine, services.clock());
    automation.start();
#endif
    AppStartup startup(services, *engine, std::move(preload), prefetch);
    spawn("startup", startup.run());
    const int rc = app.exec();
    // The core's stop below changes the tunnel's state: no IP lookup may start from it now.
    services.appState().stopForShutdown();

    // Stop the core and restore the system proxy, and let every task scope end its work, all within
    // one bound.
    TaskScope shutdown(QStringLiteral("shutdown"));
    shutdown.spawn(QStringLiteral("nativeHost.shutdown"), nativeHost.shutdown());
    // Changes the store took while locked are written now, not left to a retry timer that never fires.
    shutdown.spawn(QStringLiteral("safeStorage.flushOnQuit"), [](SafeStorageService* storage) -> Task<> {
        const bool flushed = co_await storage->flushOnQuit(kShutdownBoundMs / 2);
        Q_UNUSED(flushed);
    }(&services.safeStorage()));
    ShutdownSteps steps;
    steps.telemetry = &services.sentry();
    steps.clock = &services.clock();
    steps.vpnState = [&services] { return vpnStateName(services.vpn().stateOrDisconnected()); };
    steps.clearSystemProxy = [&shutdown, &services] {
        shutdown.spawn(QStringLiteral("vpn.clearSystemProxy"), services.vpn().clearSystemProxy());
    };
    steps.markCleanExit = [&services] { return services.crashDetection().markCleanExit(QStringLiteral("lifecycle_detached")); };
    steps.cancelTimers = [&engine] {
        if (!engine) return;
        for (QObject* root : engine->rootObjects())
            for (HomeController* home : root->findChildren<HomeController*>()) home->stopTimersForShutdown();
    };
    shutdown.spawn(QStringLiteral("shutdown.sequence"), AppShutdown::run(std::move(steps)));
    ViewContext::instance().dialogs().dismissAll();
    ViewContext::instance().navigator()->releaseWaiters();
    TaskScope::drainAllBlocking(kShutdownBoundMs);
    return rc;
}

} // namespace qn
