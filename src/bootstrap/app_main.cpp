#include "bootstrap/app_main.h"

#include "app/engine_setup.h"
#include "app/my_app.h"
#include "bootstrap/bootstrap_timing.h"
#include "bootstrap/startup.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_locator.h"
#include "services/app_state_service.h"
#include "services/notification_poll_service.h"
#include "services/singbox_groups_service.h"
#include "services/tray_service.h"
#include "services/tv_detector.h"
#include "services/update_service.h"
#include "services/vpn_service.h"
#include "services/window_manager_service.h"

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

class AppStartup final : public StartupSequence {
public:
    explicit AppStartup(QQmlApplicationEngine& engine) : _engine(engine) {}

protected:
    void startUserAgent() override {}
    void startVpnService() override { spawn("VPNService.initialize", VPNService::instance().initialize()); }
    void registerServices() override {
        auto& locator = ServiceLocator::instance();
        locator.put(std::make_shared<SingboxGroupsService>(), true);
        locator.put(std::make_shared<UpdateService>());
        _poll = std::make_shared<NotificationPollService>();
        locator.put(_poll);
    }
    Task<> notificationPollInitialize() override { return _poll->initialize(); }
    void registerLateServices() override { ServiceLocator::instance().put(std::make_shared<TVDetector>()); }

    void showRoot(const std::optional<QString>& languageSelection, int themeMode) override {
        const bool followSystem = !languageSelection || *languageSelection == "follow_the_system";
        MyApp::instance()->start(languageSelection, themeMode,
                                 followSystem ? std::optional<QString>(QLocale::system().name()) : std::nullopt);
        configureEngine(_engine);
        _engine.load(QUrl(QString::fromLatin1(kRootViewUrl)));
        if (_engine.rootObjects().isEmpty()) throw std::runtime_error("root view failed to load");
        _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().first());
        if (!_window) return;
        WindowManagerService::instance().setWindow(_window);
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
    void logBootstrapComplete(bool) override {}
    void startAutomaticUpdateChecks() override {
        auto* updates = ServiceLocator::instance().find<UpdateService>();
        if (!updates) throw std::runtime_error("UpdateService is not registered");
        updates->startAutomaticChecks(8000, 43'200'000);
    }
    Task<> initializeWindow() override { co_await WindowManagerService::instance().initialize(); }
    void initializeTray() override { TrayService::instance().initialize(WindowManagerService::instance()); }

private:
    QQmlApplicationEngine& _engine;
    QQuickWindow* _window = nullptr;
    bool _firstFrameSeen = false;
    std::shared_ptr<NotificationPollService> _poll;
};
} // namespace

int appMain(int argc, char** argv) {
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    app.setApplicationName("quorbixnet");
    app.setApplicationVersion(QN_APP_VERSION);
    app.setOrganizationDomain("zelquist.com");
    installQuitOnSignals(app);

    QQmlApplicationEngine engine;
    AppStartup startup(engine);
    spawn("startup", startup.run());
    const int rc = app.exec();
    return rc;
}

} // namespace qn
