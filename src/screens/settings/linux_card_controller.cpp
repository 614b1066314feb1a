/*
 * Drives the Linux card, where the user moves between TUN and proxy mode. Once the screen's
 * settings are loaded, start() queries the administrator rights and the AppImage runtime; taps
 * then spawn coroutines that switch the mode, ask for rights, or install a runtime and restart
 * into it. These flows edit the screen's working copy, call touched() and then await save(), which
 * writes only the Linux keys. The card can be destroyed at a wait, so long flows such as
 * updateTunMode() hold a QPointer to it and test that before going on.
 */
#include "screens/settings/linux_card_controller.h"

#include "app/home_actions.h"
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_support.h"
#include "services/account/app_state_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/linux_admin_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_mode_utils.h"
#include "services/vpn/vpn_service.h"

namespace qn {

using settings_cards::texts;

namespace {
constexpr const char* kTag = "[LinuxSettings]";
constexpr const char* kLockKey = "platform.linux_use_tun_default";
constexpr qint64 kModeMessageMs = 4000;
constexpr qint64 kRestartMessageMs = 2000;

// Shared by all cards in the process, because an install can outlast the card that began it. A
// card built meanwhile copies the flag in its constructor and shows the install as running.
bool s_installInProgress = false;

// The card's line for a refused request: what stopped the install and what the user can do.
QString refusalText(ElevationOutcome outcome) {
    const AppLocalizations& t = texts();
    switch (outcome) {
    case ElevationOutcome::coreAccessNotPrivate: return t.tunCoreAccessNotPrivate();
    case ElevationOutcome::cancelled: return t.tunRefusedCancelled();
    case ElevationOutcome::coreNotFound: return t.tunRefusedCoreNotFound();
    case ElevationOutcome::coreNotTrusted: return t.tunRefusedCoreNotTrusted();
    case ElevationOutcome::noPolkit: return t.tunRefusedNoPolkit();
    case ElevationOutcome::helperUnsafe: return t.tunRefusedHelperUnsafe();
    case ElevationOutcome::coreChanged: return t.tunRefusedCoreChanged();
    case ElevationOutcome::helperFailed: return t.tunRefusedHelperFailed();
    // Neither has a line of its own, so both end in the general message. The callers here ask for
    // a text only when the outcome is not granted.
    case ElevationOutcome::granted:
    case ElevationOutcome::refused: break;
    }
    return t.failedRequestElevatedPrivileges();
}

bool tunnelActive(const VPNService* vpn) {
    if (!vpn) return false;
    const VpnConnectionState state = vpn->stateOrDisconnected();
    // Connecting counts as active, so a tunnel still being set up is also taken down before a
    // restart and marked for reconnecting.
    return state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
}

// Builds the patch save() writes. An unset TUN choice is written as false, whereas an unknown
// administrator answer is left out, so that "not checked yet" is never written as "no".
Json linuxKeys(const SavedSettings& s) {
    Json patch = Json::object();
    patch["linuxUseTunMode"] = s.linuxUseTunMode.value_or(false);
    patch["linuxAutoConfigureProxy"] = s.linuxAutoConfigureProxy;
    patch["linuxPendingElevatedReconnect"] = s.linuxPendingElevatedReconnect;
    if (s.linuxIsAdmin) patch["linuxIsAdmin"] = *s.linuxIsAdmin;
    return patch;
}
} // namespace

LinuxCardController::LinuxCardController(QObject* parent)
    : SettingsCardController(parent), _installingRuntime(s_installInProgress) {}

LinuxCardController::~LinuxCardController() { disconnect(_screenLoaded); }

bool LinuxCardController::installInProgress() { return s_installInProgress; }

void LinuxCardController::onScreenSet() {
    // Drops the link to an earlier screen, whose changes would otherwise keep calling start() on
    // this card.
    disconnect(_screenLoaded);
    // The checks write into the working copy, so they wait until it is loaded.
    if (_screen) _screenLoaded = connect(_screen, &SettingsController::changed, this, &LinuxCardController::start);
    // The screen may be loaded already, in which case no further changed() need come.
    start();
}

void LinuxCardController::start() {
    // Called on every changed() of the screen until it is loaded and the admin service is there.
    // _started is set before the spawns, so signals raised while the checks run cannot start them
    // twice.
    if (_started || !_screen || _screen->loading() || !admin()) return;
    _started = true;
    spawn(QStringLiteral("linux_card_admin_check"), checkAdminStatus());
    spawn(QStringLiteral("linux_card_runtime_status"), refreshRuntimeStatus());
}

// Preview settings take precedence over the screen's. The cast is needed because this const method
// sees _preview as const while callers write through the result. Null means neither source exists,
// so callers test it first.
SavedSettings* LinuxCardController::settings() const {
    if (_preview) return const_cast<SavedSettings*>(&_preview->settings);
    return _screen ? &_screen->settings() : nullptr;
}

void LinuxCardController::preview(PreviewState state) {
    _preview = std::move(state);
    _installingRuntime = _preview->installing;
    _runtimeStatus = _preview->runtime;
    emit changed();
}
LinuxAdminService* LinuxCardController::admin() const {
    return _screen && _screen->context() ? _screen->context()->services().linuxAdmin : nullptr;
}
LinuxAppImageRuntimeService* LinuxCardController::runtime() const {
    return _screen && _screen->context() ? _screen->context()->services().linuxRuntime : nullptr;
}

bool LinuxCardController::isAdmin() const {
    const SavedSettings* s = settings();
    return s && s->linuxIsAdmin.value_or(false);
}
bool LinuxCardController::useTun() const {
    const SavedSettings* s = settings();
    return s && s->linuxUseTunMode.value_or(false);
}
bool LinuxCardController::fromAppImage() const {
    if (_preview) return _preview->fromAppImage;
    const LinuxAppImageRuntimeService* r = runtime();
    return r && r->isRunningFromAppImage();
}
bool LinuxCardController::runtimeReady() const {
    // False until a status has been read. An installed runtime without the network capability is
    // not ready either, and the panel then offers the install again.
    return _runtimeStatus && _runtimeStatus->isInstalled && _runtimeStatus->hasNetAdminCapability;
}
bool LinuxCardController::autoConfigureProxy() const {
    const SavedSettings* s = settings();
    return s && s->linuxAutoConfigureProxy;
}
bool LinuxCardController::locked() const {
    if (_preview) return !_preview->lockCaption.isEmpty();
    return _screen && settings_cards::lockOf(_screen->remote(), QString::fromLatin1(kLockKey)).locked;
}
QString LinuxCardController::lockCaption() const {
    if (_preview) return _preview->lockCaption;
    return _screen ? settings_cards::lockOf(_screen->remote(), QString::fromLatin1(kLockKey)).caption : QString();
}

LinuxCardController::TunSubtitle LinuxCardController::tunSubtitle() const {
    if (fromAppImage()) return runtimeReady() ? LaunchInstalled : InstallForTun;
    return isAdmin() ? SystemTunnel : RequiresAdmin;
}

LinuxCardController::PanelAction LinuxCardController::panelAction() const {
    // Tested first, so a running install hides the launch action even if an earlier runtime is
    // ready.
    if (_installingRuntime) return PanelInstalling;
    return runtimeReady() ? PanelLaunch : PanelInstall;
}

void LinuxCardController::touched() {
    if (_screen) _screen->touched();
    emit changed();
}

// --- taps -------------------------------------------------------------------------------------

void LinuxCardController::tapTun() {
    if (!settings() || locked() || _switchingMode) return;
    // The order decides the route. With rights and proxy mode active, the mode is switched in
    // place, even in an AppImage. Otherwise an AppImage goes through its installed runtime, and a
    // plain install without rights asks for them. A plain install already in TUN mode with rights
    // does nothing.
    if (isAdmin() && !useTun())
        spawn(QStringLiteral("linux_card_tun"), updateTunMode(true));
    else if (fromAppImage())
        spawn(QStringLiteral("linux_card_appimage_tun"), handleAppImageTunSelection());
    else if (!isAdmin())
        spawn(QStringLiteral("linux_card_elevation"), requestElevation());
}

void LinuxCardController::tapProxy() {
    if (!settings() || locked() || _switchingMode) return;
    // Switching back applies only when TUN is in use with rights; in any other state the tap has
    // no effect.
    if (isAdmin() && useTun()) spawn(QStringLiteral("linux_card_proxy"), updateTunMode(false));
}

void LinuxCardController::requestPrivileges() { spawn(QStringLiteral("linux_card_elevation"), requestElevation()); }

void LinuxCardController::refreshAdminStatus() {
    if (_checkingAdmin) return;
    spawn(QStringLiteral("linux_card_admin_check"), checkAdminStatus());
}

void LinuxCardController::pressRuntimeButton() {
    if (_installingRuntime) return;
    // runtimeReady() already implies that a status is present, so it can be dereferenced here. The
    // install directory is a separate optional and needs its own test.
    if (runtimeReady() && _runtimeStatus->installDir)
        spawn(QStringLiteral("linux_card_runtime_restart"), restartIntoInstalledRuntime(*_runtimeStatus->installDir));
    else
        spawn(QStringLiteral("linux_card_runtime_install"), installRuntime());
}

void LinuxCardController::setAutoConfigureProxy(bool on) {
    SavedSettings* s = settings();
    if (!s || s->linuxAutoConfigureProxy == on) return;
    s->linuxAutoConfigureProxy = on;
    touched();
    // The early return above leaves only real changes, so the old value is the opposite of the new
    // one: switching on passes false, and a refused write puts false back.
    spawn(QStringLiteral("linux_card_auto_proxy"), saveAutoConfigure(!on));
}

Task<> LinuxCardController::saveAutoConfigure(bool previous) {
    QPointer<LinuxCardController> self(this);
    const bool stored = co_await save();
    if (!self) co_return;
    // A refused write shows the stored choice again.
    if (!stored && _screen) _screen->settings().linuxAutoConfigureProxy = previous;
    touched();
}

// --- flows ------------------------------------------------------------------------------------

Task<bool> LinuxCardController::save() {
    // Everything used after the wait is local, not a member, so the save can finish, and
    // workStarted() gets its workFinished(), even if the card is destroyed meanwhile.
    QPointer<SettingsController> screen = _screen;
    AppStateService* state = screen ? screen->appState() : nullptr;
    if (!state) co_return false;
    const Json patch = linuxKeys(screen->settings());
    const ForcedPersistencePolicy policy = screen->forcePolicyAtLoad();
    screen->workStarted();
    bool stored = false;
    try {
        const SettingsWriteResult result = co_await state->patchAndSaveSettings(patch, SettingsWriteOrigin::localDevice, policy);
        // Any result that does not call for aborting side effects counts as stored. An exception
        // skips this line and leaves it false.
        stored = !SettingsWriteResultX::abortsSideEffects(result);
        log::info(QStringLiteral("🔧 Linux settings saved to disk and notifier updated (result %1)").arg(settingsWriteResultName(result)));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("❌ Error saving Linux settings: ") + QString::fromUtf8(e.what()));
    }
    if (screen) screen->workFinished();
    if (!stored) SnackbarService::instance().showError(settings_cards::texts().settingsAutoSaveFailed());
    co_return stored;
}

Task<> LinuxCardController::checkAdminStatus() {
    QPointer<LinuxCardController> self(this);
    LinuxAdminService* a = admin();
    if (!a) co_return;
    _checkingAdmin = true;
    emit changed();
    const bool answer = co_await a->checkAdminPrivileges();
    // The answer belongs in the working copy, so it is dropped when the card or its screen has
    // gone.
    if (!self || !_screen) co_return;
    _checkingAdmin = false;
    SavedSettings* s = settings();
    s->linuxIsAdmin = answer;
    touched();
    SettingsService* store = _screen->context() ? _screen->context()->services().settings : nullptr;
    if (!store) co_return;
    QPointer<SettingsController> screen = _screen;
    screen->workStarted();
    try {
        co_await store->persistAdminStatus(*s);
    } catch (const std::exception& e) {
        // A failed write is only logged; the working copy keeps the answer, and the card goes on
        // using it.
        log::warn(QString(kTag) + " storing the administrator answer failed: " + QString::fromUtf8(e.what()));
    }
    if (screen) screen->workFinished();
    if (self) touched();
}

Task<> LinuxCardController::refreshRuntimeStatus() {
    QPointer<LinuxCardController> self(this);
    LinuxAppImageRuntimeService* r = runtime();
    // Outside an AppImage there is no runtime to ask about, and the status stays as it was. A
    // failed query below also keeps the earlier status.
    if (!r || !r->isRunningFromAppImage()) co_return;
    try {
        const LinuxAppImageRuntimeStatus status = co_await r->getRuntimeStatus();
        if (!self) co_return;
        _runtimeStatus = status;
        emit changed();
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Error refreshing AppImage runtime status: ") + QString::fromUtf8(e.what()));
    }
}

Task<> LinuxCardController::updateTunMode(bool tun) {
    QPointer<LinuxCardController> self(this);
    SavedSettings* s = settings();
    VPNService* vpn = _screen && _screen->context() ? _screen->context()->services().vpn : nullptr;
    if (!s || !vpn || _switchingMode) co_return;
    // Stays set through the save and the reconnect until the end of the flow. Taps on either mode
    // are ignored in that time, so two switches cannot overlap.
    _switchingMode = true;
    emit changed();
    // Has to be read before linuxUseTunMode is overwritten further down, as the VPN service is
    // told both the old and the new mode.
    const bool wasProxy = VpnModeUtils::isProxyMode(*s);
    const bool willUseTun = tun && s->linuxIsAdmin.value_or(false);
    bool disconnected = false;
    try {
        disconnected = co_await vpn->handleVpnModeSwitch(wasProxy, willUseTun);
    } catch (const std::exception& e) {
        // A failed teardown does not stop the change: disconnected stays false, so the mode is
        // still stored but no reconnect is tried.
        log::warn(QString(kTag) + " mode switch teardown failed: " + QString::fromUtf8(e.what()));
    }
    if (!self || !_screen) co_return;
    // Fetched anew, since the pointer taken before the wait may belong to a screen that has since
    // been replaced.
    settings()->linuxUseTunMode = tun;
    touched();
    co_await save();
    if (!self) co_return;
    if (disconnected) {
        // The tunnel went down for the change: it comes back once, in the new mode.
        co_await reconnect();
    } else {
        const AppLocalizations& t = texts();
        SnackbarService::instance().showInfo(tun ? t.tunModeEnabled() : t.proxyModeEnabled(), kModeMessageMs);
    }
    if (!self) co_return;
    _switchingMode = false;
    emit changed();
}

Task<> LinuxCardController::reconnect() {
    const ViewServices* sv = _screen && _screen->context() ? &_screen->context()->services() : nullptr;
    if (!sv || !sv->vpn || !sv->connection || !sv->appState) co_return;
    // Taken as locals before the first wait, so the later steps do not have to go through _screen
    // again.
    VPNService* vpn = sv->vpn;
    VPNConnectionService* connection = sv->connection;
    AppStateService* appState = sv->appState;
    try {
        // Connecting while the old tunnel may still be up has to be avoided. If the wait throws,
        // the user is told that the disconnect failed and the flow ends without a connection
        // attempt.
        co_await vpn->awaitCorroboratedDisconnected(std::nullopt, 10000);
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " ⚠️ mode change: teardown not corroborated (" + QString::fromUtf8(e.what()) + "), no reconnect");
        SnackbarService::instance().showError(texts().vpnErrorDisconnectFailed());
        co_return;
    }
    const auto product = appState->selectedProductNotifier.value();
    const std::optional<VpnNode> node = HomeActions::liveNode(appState->selectedNodeNotifier.value(), product);
    if (!node) {
        // Nothing to come back on: the tunnel stays down and the user reconnects by hand.
        const AppLocalizations& t = texts();
        const bool tun = settings() && settings()->linuxUseTunMode;
        SnackbarService::instance().showInfo(tun ? t.tunModeEnabledVpnDisconnected() : t.proxyModeEnabledVpnDisconnected(), kModeMessageMs);
        co_return;
    }
    // Filled after the teardown, so the attempt uses the user, products and node as they are now
    // and not as they were when the mode was tapped.
    ConnectTap tap;
    tap.userState = appState->userStateNotifier.value();
    tap.products = appState->productsNotifier().value();
    tap.selectedProduct = product;
    tap.selectedNode = node;
    tap.l10n = [] { return &texts(); };
    // Captures nothing from the card, so an error can be reported after the card has closed. The
    // log gets the first 200 characters of the message, the user a general line.
    tap.showError = [](const QString& message) {
        log::error(QString(kTag) + " ❌ Reconnect after the mode change failed: " + message.left(200));
        SnackbarService::instance().showError(texts().vpnErrorConnectionFailed());
    };
    co_await connection->connectAfterTeardown(std::move(tap));
}

Task<> LinuxCardController::requestElevation() {
    QPointer<LinuxCardController> self(this);
    LinuxAdminService* a = admin();
    VPNService* vpn = _screen && _screen->context() ? _screen->context()->services().vpn : nullptr;
    if (_requestingElevation || !a || !settings()) co_return;
    // Set before the warning opens, so a second tap cannot open another one. Declining resets it,
    // as do a refusal and an exception below.
    _requestingElevation = true;
    emit changed();
    const AppLocalizations& t = texts();
    const bool confirmed =
        co_await settings_cards::showWarning(t.elevationConfirmTitle(), t.elevationConfirmMessage(), t.continueText(), t.cancel());
    if (!self) co_return;
    if (!confirmed || !_screen) {
        _requestingElevation = false;
        emit changed();
        co_return;
    }
    QString error;
    try {
        // Must be read before the disconnect, after which the answer would be no. It is stored
        // later as linuxPendingElevatedReconnect, which carries the fact across the restart.
        const bool wasActive = tunnelActive(vpn);
        if (wasActive && vpn) {
            log::info(QString(kTag) + " Disconnecting VPN before elevation...");
            co_await vpn->disconnect();
        }
        // Runs whether or not a tunnel was active, before the rights are requested.
        if (vpn) co_await vpn->clearSystemProxy();
        const ElevationOutcome outcome = co_await a->requestAdminPrivileges();
        if (!self || !_screen) co_return;
        if (outcome != ElevationOutcome::granted) {
            _requestingElevation = false;
            emit changed();
            SnackbarService::instance().showError(refusalText(outcome));
            co_return;
        }
        SavedSettings* s = settings();
        s->linuxUseTunMode = true;
        s->linuxPendingElevatedReconnect = wasActive;
        touched();
        // The working copy ends with this process, so the TUN choice and the reconnect mark have
        // to be saved before restartApp().
        co_await save();
        if (self) SnackbarService::instance().showInfo(texts().appWillRestartElevated(), kRestartMessageMs);
        // The busy flag stays: the process is replaced.
        co_await a->restartApp();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Without an exception the flow stops here with the flag still set; only a caught error frees
    // the card for another try.
    if (error.isEmpty() || !self) co_return;
    _requestingElevation = false;
    emit changed();
    SnackbarService::instance().showError(texts().unexpectedError(error));
}

Task<> LinuxCardController::handleAppImageTunSelection() {
    QPointer<LinuxCardController> self(this);
    LinuxAppImageRuntimeService* r = runtime();
    if (!r) co_return;
    // Uses the status already known and asks only when there is none. If that query fails the
    // status stays empty, and the flow falls through to the install.
    std::optional<LinuxAppImageRuntimeStatus> status = _runtimeStatus;
    if (!status) {
        try {
            const LinuxAppImageRuntimeStatus fresh = co_await r->getRuntimeStatus();
            status = fresh;
        } catch (const std::exception& e) {
            log::error(QStringLiteral("❌ Error refreshing AppImage runtime status: ") + QString::fromUtf8(e.what()));
        }
        if (!self) co_return;
    }
    if (status && status->isInstalled && status->hasNetAdminCapability && status->installDir)
        co_await restartIntoInstalledRuntime(*status->installDir);
    else
        co_await installRuntime();
}

Task<> LinuxCardController::installRuntime() {
    if (s_installInProgress) co_return;
    QPointer<LinuxCardController> self(this);
    LinuxAppImageRuntimeService* r = runtime();
    LinuxAdminService* a = admin();
    if (!r || !a) co_return;
    s_installInProgress = true;
    _installingRuntime = true;
    emit changed();
    QString error;
    try {
        const std::optional<LinuxAppImageInstallResult> installed = co_await r->installFromCurrentAppImage();
        // Caught by the handler below, so a missing runtime reaches the user by the same path as
        // any other install error.
        if (!installed) throw std::runtime_error("No AppImage runtime available to install");
        // The TUN rights come from the managed core copy (one administrator prompt), never from a
        // capability on the user's own copy of the application.
        ElevationOutcome outcome = ElevationOutcome::granted;
        // Asked first, so a user who already holds the rights gets no administrator prompt.
        const bool held = co_await a->checkAdminPrivileges();
        if (!held) {
            const ElevationOutcome asked = co_await a->requestAdminPrivileges();
            outcome = asked;
        }
        if (outcome != ElevationOutcome::granted) {
            // The runtime stays installed, but without the rights there is no restart into it; the
            // user sees the reason instead.
            error = refusalText(outcome);
        } else {
            co_await refreshRuntimeStatus();
            if (self) co_await restartIntoInstalledRuntime(installed->installDir);
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) SnackbarService::instance().showError(error);
    // Comes before the card test on purpose: if a destroyed card left it set, every later install
    // in this process would return at its first line.
    s_installInProgress = false;
    if (!self) co_return;
    _installingRuntime = false;
    emit changed();
}

// Takes the VPN down, clears the system proxy and saves the TUN choice for the next start. The
// tunnel state is read first, since it decides whether a reconnect is marked. False means the
// settings are gone, and the caller then does not restart.
Task<bool> LinuxCardController::prepareForRuntimeRestart() {
    VPNService* vpn = _screen && _screen->context() ? _screen->context()->services().vpn : nullptr;
    const bool wasActive = tunnelActive(vpn);
    if (wasActive && vpn) {
        log::info(QString(kTag) + " Disconnecting VPN before Linux runtime restart...");
        co_await vpn->disconnect();
    }
    if (vpn) co_await vpn->clearSystemProxy();
    SavedSettings* s = settings();
    if (!s) co_return false;
    s->linuxUseTunMode = true;
    s->linuxPendingElevatedReconnect = wasActive;
    touched();
    co_await save();
    co_return true;
}

// Takes the directory by value, so the coroutine owns it. pressRuntimeButton() passes a string
// held in _runtimeStatus, which a refresh can replace during a wait.
Task<> LinuxCardController::restartIntoInstalledRuntime(QString installDir) {
    QPointer<LinuxCardController> self(this);
    LinuxAppImageRuntimeService* r = runtime();
    SavedSettings* s = settings();
    if (!r || !s) co_return;
    // Saved before prepareForRuntimeRestart() overwrites both fields. Kept as an optional, so an
    // unset choice returns to unset in the working copy: unset, then true for the restart, then
    // unset again on failure, which linuxKeys() writes as false.
    const std::optional<bool> useTunBefore = s->linuxUseTunMode;
    const bool pendingBefore = s->linuxPendingElevatedReconnect;
    QString error;
    try {
        const bool prepared = co_await prepareForRuntimeRestart();
        if (!prepared) co_return;
        SnackbarService::instance().showInfo(self ? texts().appWillRestartElevated()
                                                  : QStringLiteral("QuorbixNet restarts to use TUN mode"),
                                             kRestartMessageMs);
        co_await r->restartFromInstallDir(installDir);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // The undo stands after the handler because C++ does not allow co_await inside a catch block,
    // and it ends with an awaited save.
    if (error.isEmpty() || !self || !settings()) co_return;
    settings()->linuxUseTunMode = useTunBefore;
    settings()->linuxPendingElevatedReconnect = pendingBefore;
    touched();
    // The preparation has already stored TUN mode, so restoring the working copy alone would leave
    // the failed choice on disk.
    co_await save();
    SnackbarService::instance().showError(error);
}

} // namespace qn
