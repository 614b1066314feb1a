#pragma once
// What views reach of the application, once and typed: the shared models that bridge the services'
// notifiers (connection, account, settings), the Navigator, the root view's state and the dialog
// controllers. The composition root owns one for as long as the views live; QML reaches it as the
// singleton ViewContext, a screen's controller through the `context` its page hands it.
#include "app/account_model.h"
#include "app/keyring_status.h"
#include "app/connection_model.h"
#include "app/root_view.h"
#include "app/navigator.h"
#include "app/settings_model.h"
#include "app/toolkit_file_dialog.h"
#include "app/view_dialogs.h"
#include "app/notification_feed_model.h"
#include "app/notification_tap_router.h"
#include "app/wiring_pages.h"
#include "components/dialogs/crash_recovery_dialog.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "components/dialogs/launch_announcement_dialog.h"
#include "components/dialogs/referral_dialog.h"
#include "components/dialogs/update_dialog.h"
#include "core/service_root.h"
#include "widgets/loading_overlay.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qn {

class AppServices;
class AppStateService;
class PrivacyConsentService;
class AuthService;
class Clock;
class RemoteConfigService;
class SecureStorageService;
class NodeTapService;
class SettingsService;
class UserSettingsSyncService;
class ServersWiring;
class ServerListViews;
class VPNConnectionService;
class VPNService;
class WindowManagerService;
class SettingsService;
class NavigationService;
class HomeActions;
class AutoNodePoll;
class DirectPriorityCardDismissalStore;
class ApplePushBypassHintStore;
class DirectPriorityToggleHandler;
class PendingCancellationStore;
class RenewalNoticeService;
class VpnNativeApi;
class LinuxAdminService;
class LinuxAppImageRuntimeService;
class UpdateService;
class OriginIPService;
class NodeTapHome;
class StorageInitService;

// The services screens drive; unset ones (previews, dialog tests) leave the models at rest.
struct ViewServices {
    AppStateService* appState = nullptr;
    VPNService* vpn = nullptr;
    VPNConnectionService* connection = nullptr;
    AuthService* auth = nullptr;
    SecureStorageService* secure = nullptr;
    RemoteConfigService* remote = nullptr;
    Clock* clock = nullptr;
    WindowManagerService* windowManager = nullptr;
    // Settings screen: the loader of the working copy and the settings sync's form-dirty flag.
    SettingsService* settings = nullptr;
    UserSettingsSyncService* settingsSync = nullptr;
    NodeTapService* nodeTaps = nullptr;  // node and automatic-node taps (server list, tray)
    ServersWiring* servers = nullptr;
    // The account pages: support tickets, invoices, announcements.
    PagesServices pages;
    // sign-in screens: the consent they record, and the root that makes their account clients
    PrivacyConsentService* consent = nullptr;
    const AppServices* root = nullptr;
    // The shell and the home screen: settings saves, the highlighted navigation entry, the core's
    // version and the home screen's timers.
    NavigationService* navigation = nullptr;
    VpnNativeApi* vpnNative = nullptr;
    HomeActions* homeActions = nullptr;
    AutoNodePoll* autoNodePoll = nullptr;
    DirectPriorityCardDismissalStore* directPriorityDismissals = nullptr;  // the home screen's suggestion card
    ApplePushBypassHintStore* applePushBypassHint = nullptr;  // the rules card's push-bypass hint
    // The one Direct Priority switch handler of the home screen and the rules settings.
    DirectPriorityToggleHandler* directPriorityToggle = nullptr;
    // subscriptions: the pending-cancellation mirror and the renewal reminder
    PendingCancellationStore* pendingCancellations = nullptr;
    RenewalNoticeService* renewalNotice = nullptr;
    // The settings screen's Linux card: TUN rights and the managed AppImage runtime.
    LinuxAdminService* linuxAdmin = nullptr;
    LinuxAppImageRuntimeService* linuxRuntime = nullptr;
    // The update dialog: the found update and its download.
    UpdateService* updates = nullptr;
    // The home screen's resume: the address seen outside the tunnel.
    OriginIPService* origin = nullptr;
    // The key-value store's ready signal, which the home screen's start-up waits for.
    StorageInitService* storageInit = nullptr;
};

class ViewContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(qn::ConnectionModel* connection READ connection CONSTANT)
    Q_PROPERTY(qn::AccountModel* account READ account CONSTANT)
    Q_PROPERTY(qn::SettingsModel* settings READ settings CONSTANT)
    Q_PROPERTY(qn::Navigator* navigator READ navigator CONSTANT)
    Q_PROPERTY(qn::LaunchAnnouncementDialog* launchAnnouncement READ launchAnnouncement CONSTANT)
    Q_PROPERTY(qn::NotificationFeedModel* notifications READ notifications CONSTANT)
    // The window's dialogs, each drawn by its view in the root window.
    Q_PROPERTY(qn::CrashRecoveryDialog* crashRecoveryDialog READ crashRecoveryDialogObject CONSTANT)
    Q_PROPERTY(qn::DiagnosticsDialog* diagnosticsDialog READ diagnosticsDialogObject CONSTANT)
    Q_PROPERTY(qn::ReferralDialog* referralDialog READ referralDialogObject CONSTANT)
    Q_PROPERTY(qn::UpdateDialog* updateDialog READ updateDialogObject CONSTANT)
    // The styled modal dialogs services ask for, one at a time.
    Q_PROPERTY(qn::ViewDialogService* dialogs READ dialogsObject CONSTANT)
    Q_PROPERTY(qn::LoadingOverlay* loadingOverlay READ loadingOverlayObject CONSTANT)
    // The line that says the application waits for the keyring.
    Q_PROPERTY(qn::KeyringStatus* keyring READ keyringStatus CONSTANT)
    // Language, direction and title every screen inherits.
    Q_PROPERTY(qn::RootView* rootView READ rootViewObject CONSTANT)
    // The toolkit's file dialog, asked where the desktop portal does not answer.
    Q_PROPERTY(qn::ToolkitFileDialog* fileDialog READ fileDialog CONSTANT)
    // Whether the remote-control layouts apply; never on the Linux desktop.
    Q_PROPERTY(bool isTV READ isTV CONSTANT)

public:
    using Services = ViewServices;
    static Services servicesOf(AppServices& root);

    explicit ViewContext(Services services = {}, QObject* parent = nullptr);
    ~ViewContext() override;

    // The root's; fails loudly without one.
    static ViewContext& instance();

    // Rich text as the views hand it to their document: nothing left in it that would be loaded.
    Q_INVOKABLE QString richTextWithoutLoads(const QString& html) const;

    const Services& services() const { return _services; }
    ConnectionModel* connection() { return &_connection; }
    AccountModel* account() { return &_account; }
    SettingsModel* settings() { return &_settings; }
    Navigator* navigator() { return &_navigator; }
    RootView& rootView() { return _rootView; }
    CrashRecoveryDialog& crashRecoveryDialog() { return _crashRecovery; }
    DiagnosticsDialog& diagnosticsDialog() { return _diagnostics; }
    ReferralDialog& referralDialog() { return _referral; }
    UpdateDialog& updateDialog() { return _update; }
    ViewDialogService& dialogs() { return _dialogs; }
    CrashRecoveryDialog* crashRecoveryDialogObject() { return &_crashRecovery; }
    DiagnosticsDialog* diagnosticsDialogObject() { return &_diagnostics; }
    ReferralDialog* referralDialogObject() { return &_referral; }
    UpdateDialog* updateDialogObject() { return &_update; }
    ViewDialogService* dialogsObject() { return &_dialogs; }
    LoadingOverlay* loadingOverlayObject() { return &_loadingOverlay; }
    KeyringStatus* keyringStatus() { return &_keyringStatus; }
    RootView* rootViewObject() { return &_rootView; }
    LaunchAnnouncementDialog* launchAnnouncement() { return &_launchAnnouncement; }
    LoadingOverlay& loadingOverlay() { return _loadingOverlay; }
    ToolkitFileDialog* fileDialog() { return &_fileDialog; }
    // The in-app notification feed: the bell's count and the notification centre's entries.
    NotificationFeedModel* notifications() { return &_notifications; }
    bool isTV() const;
    // The server list's entry and latency registry; null without services (previews).
    ServerListViews* serverList() { return _serverList.get(); }
    // The home screen as node taps see it (its connecting flag, its automatic-node poll); expired
    // while no home screen is loaded.
    std::weak_ptr<NodeTapHome> nodeTapHome() const { return _nodeTapHome; }
    void setNodeTapHome(std::weak_ptr<NodeTapHome> home) { _nodeTapHome = std::move(home); }

private:
    Services _services;
    Navigator _navigator{Navigator::Route::Bootstrap};
    ConnectionModel _connection;
    AccountModel _account;
    SettingsModel _settings;
    RootView _rootView;
    LoadingOverlay _loadingOverlay{nullptr};
    KeyringStatus _keyringStatus;
    CrashRecoveryDialog _crashRecovery{nullptr};
    DiagnosticsDialog _diagnostics{nullptr};
    ReferralDialog _referral{nullptr};
    UpdateDialog _update{nullptr};
    ViewDialogService _dialogs{nullptr};
    ToolkitFileDialog _fileDialog;
    std::unique_ptr<ServerListViews> _serverList;
    std::weak_ptr<NodeTapHome> _nodeTapHome;
    LaunchAnnouncementDialog _launchAnnouncement;
    NotificationTapRouter _notificationTaps{_navigator, _services.pages.arguments};
    NotificationFeedModel _notifications;
    // Last: released first, so nothing reaches a half-destroyed context.
    RootBinding<ViewContext> _binding{*this, "ViewContext"};
};

struct ViewContextForeign {
    Q_GADGET
    QML_FOREIGN(qn::ViewContext)
    QML_NAMED_ELEMENT(ViewContext)
    QML_SINGLETON

public:
    static ViewContext* create(QQmlEngine*, QJSEngine*) {
        ViewContext* context = &ViewContext::instance();
        QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
        return context;
    }
};

} // namespace qn
