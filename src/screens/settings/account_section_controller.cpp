/*
 * Runs the account part of the settings page: the account address, the subscription status, the
 * automatic sync switch, restoring defaults, the network reset, manual sync, settings files and
 * account deletion. Row actions such as syncSettings start a coroutine with spawn; the coroutine
 * asks through a dialog, calls a service and reports the result in a snackbar. The working
 * settings belong to the SettingsController given to setScreen, and adopt hands that screen what
 * was stored. A page can go away while a coroutine waits, so the tasks hold a QPointer to this
 * object and test it after a co_await before they touch members again.
 */
#include "screens/settings/account_section_controller.h"

#include "app/account_model.h"
#include "app/home_actions.h"
#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/services.h"
#include "app/settings_file_dialogs.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "screens/password_reset/password_reset_controller.h"
#include "services/account/account_closure.h"
#include "services/account/app_state_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/whmcs_service.h"
#include "services/settings/settings_import_export_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/preferences_backend.h"
#include "storage/safe_shared_preferences.h"
#include "storage/secure_storage_service.h"
#include "theme/app_theme.h"
#include "widgets/loading_overlay.h"

namespace qn {

namespace {
const QString kTag = QStringLiteral("[AccountSettings] ");

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }
SnackbarService& snackbar() { return SnackbarService::instance(); }


using SettingsWriteResultX::landed;

// There may be no overlay, and then both helpers below do nothing. The overlay is shared, so a
// task that calls showProgress must reach hideProgress on each way out, also after an exception.
LoadingOverlay* overlay() { return LoadingOverlay::instance(); }
void showProgress(const QString& text) {
    if (LoadingOverlay* o = overlay()) o->show(text);
}
void hideProgress() {
    if (LoadingOverlay* o = overlay()) o->hide();
}

// The plain three-button choosers: cancel, then the two answers; none when dismissed or cancelled.
Task<std::optional<int>> chooseOne(QString title, QString message, QString first, QString second) {
    DialogService* dialogs = DialogService::current();
    // Without a dialog host nothing can be asked. That counts as no choice, the same as a cancel,
    // so the caller stops.
    if (!dialogs || !dialogs->hasContext()) co_return std::nullopt;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    // The last number in each action is the answer showCustom gives back: 0 for cancel, 1 for the
    // first choice, 2 for the second.
    request.actions = {PremiumDialogAction{texts().cancel(), false, false, true, 0},
                       PremiumDialogAction{std::move(first), false, false, true, 1},
                       PremiumDialogAction{std::move(second), true, false, true, 2}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    // Cancel (0) and a dismissal (no value) become the same answer here, so a caller that gets a
    // value has only 1 and 2 to tell apart.
    if (!chosen || *chosen == 0) co_return std::nullopt;
    co_return chosen;
}

// A plain question: cancel (0) and one answer (1); none when dismissed.
// primary false: a plain alert with two text buttons (the discard question).
Task<std::optional<int>> twoButtons(QString title, QString message, QString cancel, QString confirm, bool primary = true) {
    DialogService* dialogs = DialogService::current();
    if (!dialogs || !dialogs->hasContext()) co_return std::nullopt;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.actions = {PremiumDialogAction{std::move(cancel), false, false, true, 0},
                       PremiumDialogAction{std::move(confirm), primary, false, true, 1}};
    const std::optional<int> answer = co_await dialogs->showCustom(std::move(request));
    // The answer is passed on as it came: Cancel arrives as 0, which is a value. Callers must
    // compare with 1 and not just test whether there is an answer.
    co_return answer;
}

// Takes the title first, while showWarning takes cancel, confirm, message and title in that order.
// All of them are strings, so a swapped pair would compile and show the wrong text in the wrong
// place.
Task<bool> warning(QString title, QString message, QString confirm) {
    const bool confirmed = co_await DialogService::showWarning(DialogService::current(), texts().cancel(), std::move(confirm),
                                                               std::move(message), std::move(title));
    co_return confirmed;
}
} // namespace

AccountSectionController::AccountSectionController(QObject* parent) : QObject(parent) {}

AccountSectionController::~AccountSectionController() = default;

// Null until a screen with a context has been set, so each task tests the result before using it.
// The pointer leads into the context and must not be relied on after a wait without a new check.
const ViewServices* AccountSectionController::services() const {
    if (!_screen || !_screen->context()) return nullptr;
    return &_screen->context()->services();
}

void AccountSectionController::setScreen(SettingsController* screen) {
    if (_screen == screen) return;
    // With no signal and no slot named, this removes each connection from the old screen to this
    // object, so its later changes no longer raise changed here.
    if (_screen) disconnect(_screen, nullptr, this, nullptr);
    _screen = screen;
    if (_screen) {
        connect(_screen, &SettingsController::revisionChanged, this, &AccountSectionController::changed);
        // QML may hand over the screen before the screen has its context: the loads wait for it.
        connect(_screen, &SettingsController::contextChanged, this, &AccountSectionController::startLoads);
    }
    emit changed();
    // Called directly as well as through contextChanged, for a screen that already has its context
    // when it is handed over. With a null screen it returns at once.
    startLoads();
}

void AccountSectionController::startLoads() {
    // The flag is set only when services exist, so a call that comes too early leaves the loads to
    // a later one. Once set it stays set, and another screen or context does not start the loads a
    // second time.
    if (_loadStarted || !services()) return;
    _loadStarted = true;
    spawn(QStringLiteral("account_section_email"), loadEmail());
    // Runs beside loadEmail and does not wait for it: if _email is still unset, the check looks
    // the address up itself.
    spawn(QStringLiteral("account_section_iap_status"), checkIapUserStatus());
}

// Reads as on while there is no screen. After that it follows the working settings, which
// setAutoSyncTask changes only once its write has landed.
bool AccountSectionController::autoSync() const { return _screen ? _screen->settings().enableAutoSettingsSync : true; }

void AccountSectionController::adopt(const SavedSettings& settings) {
    if (_screen) _screen->adoptStored(settings);
}

void AccountSectionController::closeSettingsPage() {
    if (!_screen || !_screen->context()) return;
    Navigator* navigator = _screen->context()->navigator();
    // A write may take long enough for the person to move to another page. Popping without testing
    // the route would then close that page instead of the settings.
    if (navigator && navigator->current() == Navigator::Route::Settings) navigator->pop();
}

SettingsFileDialogs* AccountSectionController::fileDialogs() {
    // A set _fileDialogs wins. Otherwise the desktop dialogs are made on the first call and kept,
    // with the file dialog the context had at that moment. The caller gets a plain pointer and
    // does not own it.
    if (_fileDialogs) return _fileDialogs;
    if (!_desktopDialogs)
        _desktopDialogs = std::make_unique<DesktopSettingsFileDialogs>(_screen && _screen->context() ? _screen->context()->fileDialog() : nullptr);
    return _desktopDialogs.get();
}

// ---- the address

Task<std::optional<QString>> AccountSectionController::resolveEmail(QString logContext) {
    // Adds the space only when there is a context: "for IAP check" ends the log line as "Got email
    // from SecureStorage for IAP check", and an empty context leaves nothing trailing.
    const QString suffix = logContext.isEmpty() ? QString() : QStringLiteral(" ") + logContext;
    const ViewServices* s = services();
    if (!s) co_return std::nullopt;
    QPointer<AccountSectionController> self(this);
    // Both pointers are taken out before the first wait, because the ViewServices they come from
    // may be gone after it.
    SecureStorageService* secure = s->secure;
    const AppServices* root = s->root;
    if (secure) {
        // A read that throws is logged and counts as not found, so the older store below still
        // gets its turn.
        try {
            const std::map<QString, std::optional<QString>> stored = co_await secure->getCredentials();
            const auto it = stored.find(QStringLiteral("email"));
            // A missing key, a null value and an empty string all count as no address.
            if (it != stored.end() && it->second && !it->second->isEmpty()) {
                log::info(kTag + QStringLiteral("Got email from SecureStorage") + suffix);
                co_return it->second;
            }
        } catch (const std::exception& e) {
            log::warn(kTag + QStringLiteral("Could not get email from SecureStorage: ") + QString::fromUtf8(e.what()));
        }
    }
    // The keyring answers late: the page, and the services with it, may be gone by then.
    if (!self) co_return std::nullopt;
    if (root) {
        // Where older builds kept the address.
        std::shared_ptr<PreferencesHandle> prefs = co_await root->preferences().open(QStringLiteral("account_email_legacy_load"));
        if (prefs) {
            const std::optional<Json> value = prefs->get(QStringLiteral("email"));
            // The type is tested before the value is read, because asking a JSON number or null
            // for a string throws. An empty string is passed over as well.
            if (value && value->is_string() && !value->get<std::string>().empty()) {
                log::info(kTag + QStringLiteral("Got email from SharedPreferences") + suffix);
                co_return toQString(value->get<std::string>());
            }
        }
    }
    // No value is the only sign of failure: an address that is returned is never empty, so callers
    // need no second test for that.
    co_return std::nullopt;
}

void AccountSectionController::showEmail(const QString& email) {
    // An unset _email is not equal to any string, so the first address is announced, while the
    // same address given again sends no signal.
    if (_email == email) return;
    _email = email;
    emit changed();
}

namespace {
// Three states for the log: "null" means the answer is not known, which is not the same as
// "false".
QString flag(std::optional<bool> v) { return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"); }
constexpr qint64 kIapStatusFreshMs = 5 * 60 * 1000;
} // namespace

// Takes the cached status while it is fresh and otherwise asks the account API, publishes the
// answer and then shows it. When there is no address or no clear answer, the members keep the
// values they had.
Task<> AccountSectionController::checkIapUserStatus() {
    QPointer<AccountSectionController> self(this);
    const ViewServices* s = services();
    if (!s || !s->root) co_return;
    const AppServices* root = s->root;
    IapStatusService& iap = root->iapStatus();
    try {
        const std::optional<bool> cached = iap.isIapSubscriber();
        const std::optional<qint64> stamp = iap.publishedAtMs();
        // Needs both an answer and its time. The limit is 5 * 60 * 1000 = 300000 ms: an answer
        // published 299999 ms ago is used, one of exactly 300000 ms is asked for again.
        if (cached && stamp && root->clock().epochMs() - *stamp < kIapStatusFreshMs) {
            _isIapUser = cached;
            _hasActiveIapSubscription = iap.hasActiveIapSubscription();
            log::info(kTag + QStringLiteral("Using cached IAP status: ") + flag(_isIapUser) + QStringLiteral(" (active=") +
                      flag(_hasActiveIapSubscription) + QStringLiteral(")"));
            co_return;
        }
        // A local copy: an address found here serves this check only and is not written to _email,
        // which is the work of loadEmail.
        std::optional<QString> email = _email;
        if (!email) email = co_await resolveEmail(QStringLiteral("for IAP check"));
        if (!self) co_return;
        if (!email) {
            log::info(kTag + QStringLiteral("No email available for IAP check from any storage"));
            co_return;
        }
        const AccountApiContext api = root->accountApi();
        const AccountIapLookupResult result = co_await fetchAccountIapStatus(api.apiPath, api.http, *email);
        // A failed lookup, or one that does not say whether this is an IAP user, proves nothing
        // about the subscription. Neither the cache nor the members are overwritten, so a network
        // problem cannot turn a known status into "no".
        if (result.failure || !result.isIapUser) {
            if (self)
                log::info(kTag + QStringLiteral("IAP status indeterminate after a fresh probe (") + result.diagnosticLabel() +
                          QStringLiteral(") — keeping the previous value (") + flag(_isIapUser) + QStringLiteral(")"));
            co_return;
        }
        // The address goes along with the answer, so the status is published for the account it
        // was asked about. This also runs when the page has gone during the lookup. A publish that
        // does not land is only logged: the notice below still goes out and the page still shows
        // the fresh answer.
        const bool published = co_await iap.publishStatus(result.hasActiveSubscription, *result.isIapUser, *email);
        if (!published)
            log::warn(kTag + QStringLiteral("IAP status NOT cached: the publish did not land durably — the cache stays unstamped "
                                            "(indeterminate) rather than risk attributing this answer to another account"));
        iap.notifyChanged();
        // Only the members need the page to be alive; publishing and notifying above do not depend
        // on it.
        if (self) {
            _isIapUser = result.isIapUser;
            _hasActiveIapSubscription = result.hasActiveSubscription;
        }
        log::info(kTag + QStringLiteral("IAP user status fetched and cached: ") + flag(result.isIapUser) + QStringLiteral(" (active=") +
                  flag(result.hasActiveSubscription) + QStringLiteral(")"));
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Error checking IAP status: ") + QString::fromUtf8(e.what()));
    }
}

Task<> AccountSectionController::loadEmail() {
    QPointer<AccountSectionController> self(this);
    const std::optional<QString> email = co_await resolveEmail(QString());
    // When no address is found, _email stays as it was, and the tasks that need one try the lookup
    // again.
    if (!self || !email) co_return;
    _email = email;
    emit changed();
}

// ---- rows that leave the tab

void AccountSectionController::openChangePassword() {
    if (!_screen || !_screen->context()) return;
    spawn(QStringLiteral("account_section_password"), changePasswordTask());
}

Task<> AccountSectionController::changePasswordTask() {
    QPointer<AccountSectionController> self(this);
    // A tap before the header's address arrived waits for it: the sheet sends the address.
    if (!_email) {
        const std::optional<QString> email = co_await resolveEmail(QStringLiteral("for password change"));
        if (!self) co_return;
        if (email) showEmail(*email);
    }
    // Tested again although openChangePassword did so before the start, because the lookup above
    // may have outlasted the screen or its context.
    if (!_screen || !_screen->context()) co_return;
    // The mode travels as a plain int because the request is a variant map. If no store has an
    // address, the page still opens and gets an empty string for it.
    const QVariantMap request{{QStringLiteral("mode"), int(PasswordResetController::Mode::ChangePassword)},
                              {QStringLiteral("email"), _email.value_or(QString())}};
    QPointer<Navigator> navigator = _screen->context()->navigator();
    if (!navigator) co_return;
    const std::optional<QVariant> closed = co_await navigator->push(Navigator::Route::PasswordReset, request);
    (void)closed;
}

void AccountSectionController::openSubscriptions() {
    if (!_screen || !_screen->context()) return;
    spawn(QStringLiteral("account_section_subscriptions"), _screen->context()->navigator()->push(Navigator::Route::Subscriptions));
}

void AccountSectionController::openAbout() {
    if (!_screen || !_screen->context()) return;
    spawn(QStringLiteral("account_section_about"), _screen->context()->navigator()->push(Navigator::Route::About));
}

// ---- automatic sync

void AccountSectionController::setAutoSync(bool value) { spawn(QStringLiteral("account_section_auto_sync"), setAutoSyncTask(value)); }

Task<> AccountSectionController::setAutoSyncTask(bool value) {
    // One write at a time: a second toggle that comes while the first is pending is dropped, not
    // queued.
    if (_updatingAutoSync) co_return;
    const ViewServices* s = services();
    if (!s || !s->appState) co_return;
    AppStateService* appState = s->appState;
    QPointer<AccountSectionController> self(this);
    // Set after the early returns above, so none of them can leave it set and block later toggles.
    _updatingAutoSync = true;
    emit changed();
    try {
        // On the stored settings, not the working copy, and not as a person's edit: the switch
        // itself prepares no upload.
        std::function<void(SavedSettings&)> mutation = [value](SavedSettings& stored) { stored.enableAutoSettingsSync = value; };
        const SettingsWriteResult result = co_await appState->mutateAndSaveSettings(std::move(mutation));
        if (self) {
            // The working copy follows the store and not the tap: until the write has landed,
            // autoSync keeps giving the old value, and after a refused write it still does.
            if (landed(result)) {
                if (_screen) {
                    _screen->settings().enableAutoSettingsSync = value;
                    _screen->touched();
                }
            } else {
                log::warn(kTag + QStringLiteral("Auto-sync toggle write not durable: ") + settingsWriteResultName(result));
                // An expired session and a failed overlay read have their own messages; other
                // results that did not land are shown as a storage failure, as is an exception
                // below.
                if (result == SettingsWriteResult::refusedStaleSession) snackbar().showError(texts().authSessionExpired());
                else if (result == SettingsWriteResult::forceOverlayReadFailed) snackbar().showError(texts().autoSyncSettingsOverlayFailed());
                else snackbar().showError(texts().autoSyncSettingsStorageFailed());
            }
        }
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Auto-sync toggle write threw: ") + QString::fromUtf8(e.what()));
        if (self) snackbar().showError(texts().autoSyncSettingsStorageFailed());
    }
    if (!self) co_return;
    // Reached after success, refusal and exception alike, since the catch above falls through to
    // here. Returning early from the try block would leave the switch blocked.
    _updatingAutoSync = false;
    emit changed();
}

// ---- restore defaults and reset network

void AccountSectionController::restoreDefaults(qreal windowWidth) {
    // The width is turned into a layout now, so resizing the window while the question is open
    // does not change which way the settings are written.
    spawn(QStringLiteral("account_section_restore"),
          restoreDefaultsTask(AppTheme::deviceClass(windowWidth) == AppTheme::DeviceClass::Mobile));
}

Task<> AccountSectionController::restoreDefaultsTask(bool narrow) {
    QPointer<AccountSectionController> self(this);
    const bool confirmed =
        co_await warning(texts().restoreDefaultSettingsTitle(), texts().restoreDefaultSettingsDialogContent(), texts().restoreDefaults());
    if (!self || !confirmed || !_screen) co_return;
    const ViewServices* s = services();
    if (!s || !s->appState) co_return;
    SavedSettings defaults = SavedSettings::defaults();
    // The language is carried over from the working settings, so restoring the defaults does not
    // change the language of the app.
    defaults.languagePreference = _screen->settings().languagePreference;
    const ForcedPersistencePolicy policy = _screen->forcePolicyAtLoad();
    AppStateService* appState = s->appState;
    // With a wide layout and home actions at hand the write goes through them; a narrow layout, or
    // no home actions, writes straight to the state service.
    HomeActions* home = narrow ? nullptr : s->homeActions;
    // Starts as a failure, so a write that throws takes the same path below as one that was
    // refused.
    SettingsWriteResult result = SettingsWriteResult::storageWriteFailed;
    try {
        if (home) result = co_await home->saveSettingsAndApply(defaults, policy);
        else result = co_await appState->updateAndSaveSettings(defaults, SettingsWriteOrigin::user, policy);
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Restoring defaults threw: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // Reported only once the defaults are stored: a refused write leaves the page and its copy as they were.
    if (!landed(result)) {
        log::warn(kTag + QStringLiteral("Restore defaults did not land: ") + settingsWriteResultName(result));
        snackbar().showError(texts().restoreDefaultSettingsFailed());
        co_return;
    }
    // What the state service now holds goes before the local copy, so the page shows what was
    // really kept. The local defaults are used only when the notifier has no value.
    const std::optional<SavedSettings> stored = appState->savedSettingsNotifier.value();
    adopt(stored ? *stored : defaults);
    snackbar().showSuccess(texts().settingsRestoredToDefaults());
    closeSettingsPage();
}

void AccountSectionController::resetNetwork(qreal windowWidth) {
    spawn(QStringLiteral("account_section_reset_network"),
          resetNetworkTask(AppTheme::deviceClass(windowWidth) == AppTheme::DeviceClass::Mobile));
}

Task<> AccountSectionController::resetNetworkTask(bool narrow) {
    QPointer<AccountSectionController> self(this);
    const bool confirmed = co_await warning(texts().resetNetworkSettings(), texts().resetNetworkSettingsDialogContent(), texts().reset());
    if (!self || !confirmed || !_screen) co_return;
    const ViewServices* s = services();
    if (!s || !s->appState || !s->settings) co_return;
    AppStateService* appState = s->appState;
    SettingsService* settingsService = s->settings;
    HomeActions* home = narrow ? nullptr : s->homeActions;
    SavedSettings& working = _screen->settings();
    // Only the network part goes back to defaults. The other working settings stay as they are, so
    // unsaved edits on the page are written together with the reset below.
    working.resetNetworkSettingsToDefaults();
    _screen->touched();
    const ConnectionModel* connection = _screen->context()->connection();
    // Only while disconnected, since in another state the system proxy may be in use by the
    // connection. A failed clear is logged and does not stop the reset.
    if (s->vpn && connection && connection->state() == ConnectionModel::State::Disconnected) {
        VPNService* vpn = s->vpn;
        try {
            co_await vpn->clearSystemProxy();
        } catch (const std::exception& e) {
            log::warn(kTag + QStringLiteral("Failed to clear system proxy on network reset: ") + QString::fromUtf8(e.what()));
        }
        if (!self || !_screen) co_return;
    }
    // Taken after the wait above, so it holds the latest edits, and detached from the page, so
    // edits made during the write change neither what is saved nor what is adopted afterwards.
    const SavedSettings copy = SavedSettings::fromJson(_screen->settings().toJson());
    const ForcedPersistencePolicy policy = _screen->forcePolicyAtLoad();
    bool ok = false;
    try {
        SettingsWriteResult result = SettingsWriteResult::storageWriteFailed;
        if (home) result = co_await home->saveSettingsAndApply(copy, policy);
        else result = co_await appState->updateAndSaveSettings(copy, SettingsWriteOrigin::user, policy);
        // A write that a newer edit has replaced counts as a failure here, because the settings
        // with the reset are then not the ones that were kept.
        ok = !SettingsWriteResultX::abortsSideEffects(result) && result != SettingsWriteResult::supersededByNewerEdit;
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Failed to persist network settings reset: ") + QString::fromUtf8(e.what()));
    }
    // A write that reports success is not enough: the settings service must also confirm that the
    // reset was stored. After a failed write the check is skipped and ok stays false.
    if (ok) ok = co_await settingsService->verifyNetworkResetPersisted();
    if (!self || !_screen) co_return;
    if (!ok) {
        snackbar().showError(texts().networkSettingsResetFailed());
        co_return;
    }
    adopt(copy);
    snackbar().showSuccess(texts().networkSettingsReset());
    closeSettingsPage();
}

// ---- manual sync

Task<bool> AccountSectionController::confirmDiscard() {
    const AppLocalizations& t = texts();
    const std::optional<int> chosen =
        co_await twoButtons(t.syncSettingsDiscardChangesTitle(), t.syncSettingsDiscardChangesMessage(), t.cancel(), t.discard(), false);
    // Compares the optional itself: Cancel gives 0 and a dismissal gives no value, and both come
    // out as false. Only the discard button gives 1.
    co_return chosen == 1;
}

void AccountSectionController::syncSettings() { spawn(QStringLiteral("account_section_sync"), syncSettingsTask()); }

Task<> AccountSectionController::syncSettingsTask() {
    QPointer<AccountSectionController> self(this);
    const AppLocalizations& t = texts();
    const std::optional<int> chosen =
        co_await chooseOne(t.syncSettingsTitle(), t.syncSettingsSubtitle(), t.syncSettingsDownload(), t.syncSettingsUpload());
    if (!self || !chosen) co_return;
    // The numbers follow the order of the buttons in the question above: 1 is download, 2 is
    // upload.
    if (*chosen == 2) co_await uploadTask();
    else co_await downloadTask();
}

// Works in two steps: it first looks at the cloud copy without changing it, then uploads over it.
// The person is asked in between only when there is something to replace.
Task<> AccountSectionController::uploadTask() {
    QPointer<AccountSectionController> self(this);
    const ViewServices* s = services();
    if (!s || !s->settingsSync || !_screen) co_return;
    UserSettingsSyncService* sync = s->settingsSync;
    // What this screen shows, unsaved edits included.
    const SavedSettings copy = SavedSettings::fromJson(_screen->settings().toJson());
    showProgress(texts().syncSettingsInProgress());
    // Starts as failed, so a preview that throws ends in the same error message as one that
    // returns a failure.
    ManualUploadPreviewResult preview = ManualUploadPreviewFailed{};
    try {
        preview = co_await sync->peekRemoteForManualUpload();
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Manual upload preview failed: ") + QString::fromUtf8(e.what()));
    }
    // Comes before the test of self: the overlay does not belong to this page and would stay up if
    // the page had gone.
    hideProgress();
    if (!self) co_return;
    if (std::holds_alternative<ManualUploadCleanupPending>(preview)) {
        log::info(kTag + QStringLiteral("Manual settings upload stopped before the preview: discard cleanup pending (storageWriteFailed)"));
        snackbar().showError(texts().syncSettingsCleanupPending());
        co_return;
    }
    const ManualUploadPreview* ready = std::get_if<ManualUploadPreview>(&preview);
    if (!ready) {
        snackbar().showError(texts().syncSettingsUploadFailed());
        co_return;
    }
    // Goes back with the upload so the service can tell whether the cloud copy is still the one
    // the person agreed to replace. A staleConflict result gets its own message below, apart from
    // an ordinary failure.
    const std::optional<QString> previewedHash = ready->settingsHash;
    if (ready->remotePresent) {
        const bool replace =
            co_await warning(texts().syncSettingsReplaceCloudTitle(), texts().syncSettingsReplaceCloudMessage(),
                             texts().syncSettingsReplaceCloudConfirm());
        if (!self || !replace) co_return;
    }
    showProgress(texts().syncSettingsInProgress());
    ManualUploadResult result = ManualUploadResult::failed;
    try {
        result = co_await sync->uploadSettingsReplacingRemote(copy, previewedHash);
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Manual upload failed: ") + QString::fromUtf8(e.what()));
    }
    hideProgress();
    if (!self) co_return;
    switch (result) {
    case ManualUploadResult::success: snackbar().showSuccess(texts().syncSettingsUploaded()); break;
    case ManualUploadResult::staleConflict: snackbar().showError(texts().syncSettingsReplaceCloudStale()); break;
    case ManualUploadResult::failed: snackbar().showError(texts().syncSettingsUploadFailed()); break;
    }
}

Task<> AccountSectionController::downloadTask() {
    QPointer<AccountSectionController> self(this);
    if (hasUnsavedChanges()) {
        const bool discard = co_await confirmDiscard();
        if (!self || !discard) co_return;
        const ViewServices* s = services();
        if (s && s->settings) {
            SettingsService* loader = s->settings;
            const SavedSettings stored = co_await loader->loadSettings();
            if (!self) co_return;
            // Once the person agrees to discard, the stored settings replace the working copy
            // before the download starts. If the download then fails or finds nothing, the page
            // shows the stored settings and not the edits that were given up.
            adopt(stored);
        }
    }
    co_await runDownload();
}

Task<> AccountSectionController::runDownload() {
    QPointer<AccountSectionController> self(this);
    const ViewServices* s = services();
    if (!s || !s->settingsSync) co_return;
    UserSettingsSyncService* sync = s->settingsSync;
    AppStateService* appState = s->appState;
    // Empty on the first pass. When the download is blocked by local changes and the person
    // accepts losing them, the token from that refusal goes into the next pass. If that pass is
    // blocked too, the question is asked again and a new token replaces this one.
    std::optional<ManualDownloadDiscardToken> token;
    // Only the blocked branch goes round again, and only after a yes. The other results fall
    // through to the co_return at the end of the loop.
    for (;;) {
        showProgress(texts().syncSettingsInProgress());
        DownloadResult result = DownloadFailed{};
        try {
            result = co_await sync->manualDownload(token);
        } catch (const std::exception& e) {
            hideProgress();
            if (self) snackbar().showError(texts().syncSettingsDownloadFailed());
            co_return;
        }
        hideProgress();
        if (!self) co_return;
        if (const auto* applied = std::get_if<DownloadApplied>(&result)) {
            // The state service's settings go before the ones in the result, which are used when
            // there is no state service or its notifier is empty.
            const std::optional<SavedSettings> stored = appState ? appState->savedSettingsNotifier.value() : std::nullopt;
            adopt(stored ? *stored : applied->settings);
            snackbar().showSuccess(texts().syncSettingsDownloaded());
        } else if (const auto* appliedOnly = std::get_if<DownloadAppliedPendingClearFailed>(&result)) {
            // The download was applied, so the page must take the settings over here too, although
            // the message is an error: only the cleanup after it did not finish. The next branch
            // does the same for its metadata.
            const std::optional<SavedSettings> stored = appState ? appState->savedSettingsNotifier.value() : std::nullopt;
            adopt(stored ? *stored : appliedOnly->settings);
            snackbar().showError(texts().syncSettingsCleanupPending());
        } else if (const auto* unsettled = std::get_if<DownloadAppliedMetadataSettlementFailed>(&result)) {
            const std::optional<SavedSettings> stored = appState ? appState->savedSettingsNotifier.value() : std::nullopt;
            adopt(stored ? *stored : unsettled->settings);
            log::info(kTag + QStringLiteral("Settings download committed without its metadata settlement (") + unsettled->metadataOutcome +
                      QStringLiteral(")"));
            snackbar().showError(texts().syncSettingsCleanupPending());
        } else if (std::holds_alternative<DownloadCleanupPending>(result)) {
            log::info(kTag + QStringLiteral("Settings download stopped before any request: discard cleanup pending (storageWriteFailed)"));
            snackbar().showError(texts().syncSettingsCleanupPending());
        } else if (std::holds_alternative<DownloadNoRemote>(result)) {
            snackbar().showInfo(texts().syncSettingsNoRemote());
        } else if (const auto* deferred = std::get_if<DownloadDeferred>(&result)) {
            // A deferred download is not a failure, so it is shown as information: an active VPN
            // has its own text, and other reasons share the one about trying again when idle.
            snackbar().showInfo(deferred->reason == DownloadDeferralReason::vpnActive ? texts().syncSettingsDeferredWhileConnected()
                                                                                     : texts().syncSettingsDeferredRetryWhenIdle());
        } else if (const auto* blocked = std::get_if<DownloadBlockedByPendingLocalChanges>(&result)) {
            const bool again =
                co_await warning(texts().syncSettingsRemoteWinsTitle(), texts().syncSettingsRemoteWinsMessage(), texts().syncSettingsDownload());
            if (!self || !again) co_return;
            token = blocked->discardToken;
            continue;
        } else {
            snackbar().showError(texts().syncSettingsDownloadFailed());
        }
        co_return;
    }
}

// ---- settings files

void AccountSectionController::importExport() { spawn(QStringLiteral("account_section_files"), importExportTask()); }

Task<> AccountSectionController::importExportTask() {
    QPointer<AccountSectionController> self(this);
    const AppLocalizations& t = texts();
    const std::optional<int> chosen = co_await chooseOne(t.settingsImportExportTitle(), t.settingsImportExportSubtitle(),
                                                          t.customRuleImport(), t.customRuleExport());
    if (!self || !chosen) co_return;
    // 1 is import and 2 is export, in the order of the buttons above.
    if (*chosen == 1) co_await importTask();
    else co_await exportTask();
}

Task<> AccountSectionController::importTask() {
    QPointer<AccountSectionController> self(this);
    // Unlike downloadTask, nothing is reloaded after the discard is accepted. The working copy is
    // replaced only when the import brings settings, so leaving the import at a later step keeps
    // the edits on the page.
    if (hasUnsavedChanges()) {
        const bool discard = co_await confirmDiscard();
        if (!self || !discard) co_return;
    }
    const std::optional<int> go =
        co_await twoButtons(texts().settingsImportConfirmTitle(), texts().settingsImportConfirmMessage(), texts().cancel(),
                            texts().customRuleImport());
    if (!self || go != 1) co_return;
    const ViewServices* s = services();
    if (!s || !s->settings || !s->appState || !s->clock) co_return;
    // Lives in the coroutine's frame, so it lasts through the wait below. The first three services
    // are required and tested above; the sync service is passed as a pointer and may be null.
    SettingsImportExportService files(*s->settings, *s->appState, *s->clock, s->settingsSync);
    SettingsFileDialogs* dialogs = fileDialogs();
    const SettingsImportResult result = co_await files.importSettings(dialogs, texts().settingsImportDialogTitle());
    if (!self) co_return;
    if (const auto* ok = std::get_if<SettingsImportSuccess>(&result)) {
        adopt(ok->settings);
        snackbar().showSuccess(texts().settingsImportSuccess());
    } else if (const auto* notArmed = std::get_if<SettingsImportSyncNotArmed>(&result)) {
        // The settings were imported and the page takes them over, but the sync part did not
        // follow, so the message is an error and not the success text.
        adopt(notArmed->settings);
        snackbar().showError(texts().settingsImportSyncNotArmed());
    } else if (const auto* pair = std::get_if<SettingsImportInvalidModePair>(&result)) {
        log::warn(kTag + QStringLiteral("Settings import refused: routing wire pair problem ") +
                  settingsImportModePairProblemName(pair->problem));
        snackbar().showError(texts().settingsImportInvalidModePair());
    } else if (std::holds_alternative<SettingsImportInvalid>(result)) {
        snackbar().showError(texts().settingsImportInvalidFile());
    } else if (std::holds_alternative<SettingsImportFailed>(result)) {
        // There is no final else: a result that is not named in this chain ends without a message
        // and leaves the page as it was.
        snackbar().showError(texts().settingsImportFailed());
    }
}

Task<> AccountSectionController::exportTask() {
    QPointer<AccountSectionController> self(this);
    const std::optional<int> chosen = co_await chooseOne(
        texts().settingsExportScopeTitle(),
        texts().settingsExportRulesOnly() + QStringLiteral(": ") + texts().settingsExportRulesOnlyDescription() + QStringLiteral("\n") +
            texts().settingsExportAllSettings() + QStringLiteral(": ") + texts().settingsExportAllSettingsDescription(),
        texts().settingsExportRulesOnly(), texts().settingsExportAllSettings());
    if (!self || !chosen || !_screen) co_return;
    const ViewServices* s = services();
    if (!s || !s->settings || !s->appState || !s->clock) co_return;
    SettingsImportExportService files(*s->settings, *s->appState, *s->clock, s->settingsSync);
    const SettingsExportScope scope = *chosen == 1 ? SettingsExportScope::rulesOnly : SettingsExportScope::full;
    SettingsFileDialogs* dialogs = fileDialogs();
    // Gets the working settings, so unsaved edits are included in what is exported.
    const SettingsExportResult result = co_await files.exportSettings(_screen->settings(), scope, dialogs, texts().settingsExportDialogTitle());
    if (!self) co_return;
    // Success and two kinds of failure are reported; another result ends quietly.
    if (result == SettingsExportResult::success) snackbar().showSuccess(texts().settingsExportSuccess());
    else if (result == SettingsExportResult::writeFailed) snackbar().showError(texts().settingsExportWriteFailed());
    else if (result == SettingsExportResult::failed) snackbar().showError(texts().settingsExportFailed());
}

// ---- account deletion

void AccountSectionController::deleteAccount(qreal windowWidth) {
    // The lambda captures nothing and takes the object and the layout as parameters. A coroutine
    // keeps its parameters in its own frame, while captures would vanish with the temporary lambda
    // at its first wait. The wrapper also drops the outcome, since the spawned task returns
    // nothing.
    spawn(QStringLiteral("account_section_delete"),
          [](AccountSectionController* self, bool narrow) -> Task<> {
              const DeletionOutcome outcome = co_await self->deleteAccountTask(narrow);
              (void)outcome;
          }(this, AppTheme::deviceClass(windowWidth) == AppTheme::DeviceClass::Mobile));
}

// Asks the account API afresh and does not use the five-minute cache of checkIapUserStatus, so the
// answer is current when the account is about to go. A missing address or a page that has gone
// gives unknown, never notIap.
Task<AccountIapBillingState> AccountSectionController::resolveBillingState() {
    QPointer<AccountSectionController> self(this);
    std::optional<QString> email = _email;
    if (!email) email = co_await resolveEmail(QStringLiteral("for the delete IAP check"));
    if (!self) co_return AccountIapBillingState::unknown;
    if (!email) {
        log::info(kTag + QStringLiteral("Delete flow: no email to run the account-level IAP check with — treating billing source as UNKNOWN"));
        co_return AccountIapBillingState::unknown;
    }
    const ViewServices* s = services();
    const AccountApiContext api = s && s->root ? s->root->accountApi() : AccountApiContext{};
    const AccountIapLookupResult result = co_await fetchAccountIapStatus(api.apiPath, api.http, *email);
    if (result.failure)
        log::info(kTag + QStringLiteral("Delete flow: fresh account-level IAP check did not answer (") + result.diagnosticLabel() +
                  QStringLiteral(") — treating billing source as UNKNOWN (conservative interstitial)"));
    co_return accountIapStateFromLookup(result);
}

Task<bool> AccountSectionController::interstitial(AccountIapBillingState state) {
    // Only a definite notIap skips the question. Both iapBilled and unknown ask, each with its own
    // title and text, so a lookup that failed never lets the deletion go on unannounced.
    if (state == AccountIapBillingState::notIap) co_return true;
    DialogService* dialogs = DialogService::current();
    // If the question cannot be shown, the answer is no and the deletion stops.
    if (!dialogs || !dialogs->hasContext()) co_return false;
    const AppLocalizations& t = texts();
    PremiumDialogRequest request;
    const bool billed = state == AccountIapBillingState::iapBilled;
    request.title = billed ? t.deleteAccountAppleBillingTitle() : t.deleteAccountAppleBillingUnknownTitle();
    request.message = billed ? t.deleteAccountAppleBillingMessage() : t.deleteAccountAppleBillingUnknownMessage();
    request.type = PremiumDialogType::warning;
    request.maxWidth = 560;
    // No App Store on this platform: its subscription management is not offered here.
    request.actions = {PremiumDialogAction{t.deleteAccountDeleteAnyway(), false, true, true, 1},
                       PremiumDialogAction{t.cancel(), false, false, true, 0}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    // Only "delete anyway" gives 1; cancel (0) and a dismissal (no value) both come out as false.
    co_return chosen == 1;
}

QString AccountSectionController::filterConfirmEdit(const QString& oldValue, const QString& newValue) const {
    return noPasteEdit(oldValue, newValue);
}

// The styled dialog with the typed address as its content. Delete keeps the dialog open while
// what was typed (trimmed, in any case) is not the address, names the mismatch and may be tapped
// again; Cancel and a dismissal answer no.
Task<bool> AccountSectionController::confirmByTypingEmail(QString expected) {
    DialogService* dialogs = DialogService::current();
    if (!dialogs || !dialogs->hasContext()) co_return false;
    const AppLocalizations& t = texts();
    constexpr int kDelete = 1;
    PremiumDialogRequest request;
    request.title = t.deleteAccountFinalConfirmTitle();
    request.type = PremiumDialogType::danger;
    request.maxWidth = 560;
    request.content = QStringLiteral("screens/settings/DeleteAccountConfirmContent.qml");
    request.contentData = {{QStringLiteral("expected"), expected},
                           {QStringLiteral("error"), QString()},
                           {QStringLiteral("refusals"), 0},
                           {QStringLiteral("submitAction"), kDelete},
                           {QStringLiteral("controller"), QVariant::fromValue<QObject*>(this)}};
    // Both sides are trimmed and lowercased before they are compared: "  AbC " and "abc" match.
    // The expected address must not be blank, because an empty field would then match it.
    const QString wanted = expected.trimmed().toLower();
    // Everything is captured by value, because the check is moved into the request and runs later,
    // each time Delete is tapped.
    auto check = [wanted, mismatch = t.deleteAccountEmailMismatch()](const QVariant& typed, QVariantMap& data) {
        if (typed.toString().trimmed().toLower() == wanted) return true;
        data[QStringLiteral("error")] = mismatch;
        // The error text is the same for each mismatch, so the count is what makes a repeated
        // refusal a change in the data: 0 at the start, then 1, 2 and so on.
        data[QStringLiteral("refusals")] = data.value(QStringLiteral("refusals")).toInt() + 1;
        return false;
    };
    request.actions = {PremiumDialogAction{t.cancel(), false, false, true, 0},
                       PremiumDialogAction{t.accountDelete(), true, true, false, kDelete, std::move(check)}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    co_return chosen == kDelete;
}

// The order matters: a general question, the address, the billing check with its own question, and
// last the typed address. Nothing is sent before performDeletion, so stopping at an earlier step
// leaves the account as it is. After each wait, self is tested before the answer, so a page that
// has gone gives disposed.
Task<AccountSectionController::DeletionOutcome> AccountSectionController::deleteAccountTask(bool narrow) {
    QPointer<AccountSectionController> self(this);
    // Says what goes (the account, its access, this device's session) before it asks.
    const QString question = texts().deleteAccountConfirmMessage() + QStringLiteral("\n\n") + texts().areYouSure();
    const bool sure = co_await DialogService::showPremiumConfirmation(DialogService::current(), texts().no(), texts().yes(), question,
                                                                      texts().notice(), true);
    if (!self) co_return DeletionOutcome::disposed;
    if (!sure) co_return DeletionOutcome::notStarted;
    // Kept for the whole flow, so the address the person types against is also the one sent for
    // closing, even if _email changes in between.
    std::optional<QString> flowEmail = _email;
    if (!flowEmail) flowEmail = co_await resolveEmail(QStringLiteral("for delete confirmation"));
    if (!self) co_return DeletionOutcome::disposed;
    if (!flowEmail) {
        snackbar().showError(texts().noStoredCredentials());
        co_return DeletionOutcome::notStarted;
    }
    // Also puts the address into _email, where resolveBillingState finds it without reading the
    // stores again.
    showEmail(*flowEmail);

    showProgress(texts().loading());
    AccountIapBillingState billing = AccountIapBillingState::unknown;
    try {
        billing = co_await resolveBillingState();
    } catch (const std::exception&) {
        // An exception counts as not knowing who bills the account, which leads to the cautious
        // question and not past it.
        billing = AccountIapBillingState::unknown;
    }
    hideProgress();
    if (!self) co_return DeletionOutcome::disposed;
    const bool despiteBilling = co_await interstitial(billing);
    if (!self) co_return DeletionOutcome::disposed;
    if (!despiteBilling) co_return DeletionOutcome::declinedInterstitial;
    const bool typed = co_await confirmByTypingEmail(*flowEmail);
    if (!self) co_return DeletionOutcome::disposed;
    if (!typed) co_return DeletionOutcome::declinedFinalConfirmation;
    co_await performDeletion(*flowEmail, narrow);
    co_return DeletionOutcome::deleted;
}

Task<> AccountSectionController::performDeletion(QString flowEmail, bool narrow) {
    QPointer<AccountSectionController> self(this);
    const ViewServices* s = services();
    if (!s || !s->root) co_return;
    // Held apart from self, because the sign-out below must still run when this page has gone but
    // the context has not.
    QPointer<ViewContext> context = _screen ? _screen->context() : nullptr;
    showProgress(texts().accountDeleting());
    AccountClosureService closure(s->root->accountApi());
    // Once sent, the request completes and is reported even when the page has gone.
    const AccountClosureOutcome outcome = co_await closure.closeAccount(flowEmail);
    // From here on only locals, the shared overlay and the shared snackbar are used. Code added
    // below must keep to that or test self first, since this object may be gone.
    hideProgress();
    // Only closed goes on past the switch. The other outcomes report and return, so the
    // preferences and the sign-in on this device stay in place when the account was not closed.
    switch (outcome.kind) {
    case AccountClosureOutcome::noCredentials: snackbar().showError(texts().noStoredCredentials()); co_return;
    case AccountClosureOutcome::accountChanged: snackbar().showError(texts().deleteAccountAccountChanged()); co_return;
    case AccountClosureOutcome::refused: snackbar().showError(texts().deleteAccountFailed(outcome.detail)); co_return;
    case AccountClosureOutcome::failed: snackbar().showError(texts().iapErrorOccurred(outcome.detail)); co_return;
    case AccountClosureOutcome::closed: break;
    }
    log::info(kTag + QStringLiteral("Account deletion confirmed, proceeding with logout"));
    log::info(kTag + QStringLiteral("Clearing legacy SharedPreferences after account deletion"));
    try {
        // The closed account's preferences go with it; a store that does not open is left alone.
        PreferencesStore* store = co_await SafeSharedPreferences::instance().getInstance(QStringLiteral("account_deletion_legacy_prefs_load"));
        if (store) {
            const bool cleared = co_await SafeSharedPreferences::instance().clear(store);
            (void)cleared;  // a failed clear is recorded by the store wrapper; the sign-out still runs
            log::info(kTag + QStringLiteral("Legacy SharedPreferences clear attempted"));
        }
        if (context) {
            AccountModel* account = context->account();
            // The sign-out comes after the preferences are cleared and is awaited, so the success
            // message appears only once both steps are over.
            co_await account->signOutTask();
            log::info(kTag + QStringLiteral("HomePage logout completed without confirmation"));
        }
        snackbar().showSuccess(texts().accountSuccessfullyDeleted());
    } catch (const std::exception& e) {
        log::warn(kTag + QStringLiteral("Error during storage clearing: ") + QString::fromUtf8(e.what()));
        // The account is already closed at this point, so an error here is reported as a problem
        // with the sign-out and not as a failed deletion.
        snackbar().showError(texts().deleteAccountLogoutError(QString::fromUtf8(e.what())));
    }
    (void)narrow;  // the sign-out replaces the page stack with the sign-in screen in every layout
    (void)self;
}

} // namespace qn
