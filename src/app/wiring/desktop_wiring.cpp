#include "app/wiring/desktop_wiring.h"
#include "services/selection/node_tap_service.h"

#include "app/l10n_qml.h"
#include "app/notice_presenter.h"
#include "app/tray_connect.h"
#include "app/view_context.h"
#include "app/wiring/app_parts.h"
#include "core/async/spawn.h"
#include "core/http/bootstrap_http_client.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/desktop/tray_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/platform/url_opener.h"
#include "services/selection/node_tap_service.h"
#include "services/settings/remote_config_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/update/update_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"

#include <QCoreApplication>

namespace qn {

namespace {
// The tray as a node tap sees it: the application's texts, and no page of its own to close.
class TrayNodeTapView final : public NodeTapView {
public:
    const AppLocalizations* l10n() const override { return &appLocalizationsQml()->catalogue(); }
    void close(std::optional<NodeService::SelectedNode>) override {}
};

// Disconnects under a reconnect intent, waits until the tunnel is down and connects again unless
// a manual disconnect revoked the intent meanwhile.
Task<> trayRestart(TrayConnectDeps connectDeps, VPNService* vpn, std::function<bool()> superseded) {
    const QString intent = vpn->beginReconnectIntent();
    try {
        co_await vpn->disconnect(intent);
        co_await vpn->awaitCorroboratedDisconnected(std::nullopt, 8000);
        if (vpn->isReconnectIntentLive(intent)) {
            co_await trayConnect(std::move(connectDeps), std::move(superseded));
        } else {
            log::info("TrayService: restart reconnect REVOKED — a manual disconnect owns the tunnel now; leaving it down");
        }
    } catch (...) {
        log::info("TrayService: restart aborted — teardown not corroborated: " + describeException(std::current_exception()));
        vpn->surfaceStopFailureToUser();
    }
    vpn->endReconnectIntent(intent);
}

} // namespace

DesktopWiring::DesktopWiring(AppParts& root)
    : updates(root.clock), snackbar(root.clock), trayTapView(std::make_shared<TrayNodeTapView>()) {}

// Desktop presence: update checks, the tray's actions and the window's close policy.
void DesktopWiring::wire(AppParts& root) {
    AppStateService* app = &root.account.appState;
    VPNService* vpn = &root.vpn.vpn;
    RemoteConfigService* remote = &root.settings.remoteConfig;
    NoticePresenter* notices = &root.notices;
    TrayService* tray = &this->tray;
    snackbar.setDismissText([] { return appLocalizationsQml()->catalogue().dismiss(); });

    UpdateService::Deps u;
    u.clock = &root.clock;
    u.http = std::shared_ptr<HttpTransport>(HttpClientFactory::createClient(root.clock, UpdateService::kClientTimeoutMs));
    u.settings = &root.settings.settings;
    u.remote = remote;
    u.appVersion = QCoreApplication::applicationVersion();
    u.telemetry = &root.telemetry.sentry;
    u.notice = [notices](UpdateNotice notice, const QString& detail) { notices->updateNotice(notice, detail); };
    // A newly found version opens the update dialog over whatever the views show.
    u.openDialog = [] {
        if (ViewContext* views = RootInstance<ViewContext>::find()) views->updateDialog().show();
        else log::info(QStringLiteral("UpdateService: no view to open the update dialog in"));
    };
    updates.setDeps(std::move(u));

    TrayActionDeps a;
    a.clock = &root.clock;
    a.updates = &updates;
    // The tray's connect runs through the same rule-set fallbacks as every reconnect.
    TrayConnectDeps c;
    c.app = app;
    c.vpn = vpn;
    c.vpnConfig = &root.vpn.vpnConfig;
    c.adapter = &root.vpn.configAdapter;
    c.ruleSets = &root.vpn.ruleSets;
    c.remote = remote;
    c.clock = &root.clock;
    SettingsService* settings = &root.settings.settings;
    c.loadSettings = [settings] { return settings->loadSettings(); };
    NodeTapService* connectedTaps = &root.selection.nodeTaps;
    c.onConnected = [connectedTaps](const NodeService::SelectedNode& node) { connectedTaps->updateConnectedAutoNode(node); };
    a.connect = [c](std::function<bool()> superseded) { return trayConnect(c, std::move(superseded)); };
    a.disconnect = [vpn] { return vpn->disconnect(); };
    a.restartConnection = [c, vpn](std::function<bool()> superseded) { return trayRestart(c, vpn, std::move(superseded)); };
    a.clearSystemProxy = [vpn] { return vpn->clearSystemProxy(); };
    AppCrashDetectionService* crash = &root.telemetry.crashDetection;
    a.markCleanExit = [crash](QString reason) { return crash->markCleanExit(std::move(reason)); };
    // The tray's node items take the server list's road: the choice reaches a running tunnel too.
    // The tap needs a view for its texts; the tray's lives as long as the wiring.
    NodeTapService* taps = &root.selection.nodeTaps;
    std::shared_ptr<NodeTapView> view = trayTapView;
    a.selectNode = [taps, view](TrayNodePayload node, std::optional<UserProductsResponse> product) {
        const std::weak_ptr<NodeTapView> tapView = view;
        // The home screen, when loaded, shows the switch as it does for the server list's taps.
        ViewContext* views = RootInstance<ViewContext>::find();
        const std::weak_ptr<NodeTapHome> home = views ? views->nodeTapHome() : std::weak_ptr<NodeTapHome>();
        return taps->onNodeSelected(std::move(node), tapView, home, std::move(product));
    };
    a.saveSettings = [app](SavedSettings settings) { return app->updateAndSaveSettings(std::move(settings), SettingsWriteOrigin::user); };
    a.openUrl = [](const QUrl& url) { return UrlOpener::open(url.toString()); };
    a.purchaseUrl = [remote] { return remote->getPurchaseUrl(); };
    a.faqUrl = [remote] { return remote->getFaqUrl(); };
    a.feedbackUrl = [remote] { return remote->getFeedbackUrl(); };
    a.exit = [](int code) { QCoreApplication::exit(code); };
    a.stopBudgetMs = VPNService::kStopBudgetMs;
    tray->setUp(root.clock, &root.settings.settings, remote, std::move(a));
    tray->setTelemetry(&root.telemetry.sentry);

    // The full menu while an account is signed in (what the home screen shows), the short one otherwise.
    const auto followAccount = [app, tray] {
        if (app->userStateNotifier.value() == UserState::notLogin) tray->unbindAppStateService(app);
        else if (tray->stateController().appState() != app) tray->bindAppStateService(app);
    };
    app->userStateNotifier.addListener(followAccount);
    // A new remote configuration may lock or unlock the routing mode rows.
    QObject::connect(remote, &RemoteConfigService::configRevisionChanged, tray, [tray] { tray->scheduleRebuild(false); });

    // The remote's Back button acts on the pages and leaves through the tray's quit.
    tvDetector.setNavigation(&tvBack);

    windowManager.setClosePolicy([tray] { return tray->isShown(); }, [tray] { tray->requestQuit(); });
}

} // namespace qn
