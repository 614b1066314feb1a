/*
 * Keeps one editable copy of the settings between loading and saving, and decides when it may be
 * replaced, written or dropped. load() subscribes to the published settings and starts the
 * asynchronous read; cards then edit the copy and report it through touched() or markDirty().
 * While the dirty flag is set, published changes are not taken over and leave() asks before
 * closing. save() validates first, then pops with a handoff or starts its own write, depending on
 * the window width. Coroutines that touch the controller after a wait check a QPointer first,
 * since the page may be gone by then.
 */
#include "screens/settings/settings_controller.h"

#include "screens/home/package_names.h"
#include "app/home_actions.h"
#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "services/platform/tv_detector.h"
#include "services/settings/settings_service.h"
#include "app/services.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/navigation_service.h"
#include "services/ui/snackbar_service.h"
#include "theme/app_theme.h"

namespace qn {

namespace {
constexpr const char* kCustomRulesCode = "CUSTOM_RULES_VALIDATION_ERROR";
constexpr const char* kDomainRulesCode = "DOMAIN_RULES_EMPTY_ERROR";
constexpr qint64 kValidationNoticeMs = 4000;

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// A null remote counts as nothing forced, so validation then applies its full checks.
bool forced(const RemoteConfigService* remote, const char* key) {
    return remote && remote->overrideFor(QString::fromLatin1(key)).active;
}

// A deep copy through the JSON form, as the cards' saves take it.
SavedSettings deepCopy(const SavedSettings& settings) { return SavedSettings::fromJson(settings.toJson()); }
} // namespace

// Ties the listeners to the lifetime of one object: destroying it detaches them, after which the
// controller pointer they captured can no longer be called. The listener ids mean something only
// while appState is set, and that raw pointer must stay valid until the destructor has run.
// Disconnecting a default Connection does nothing.
struct SettingsSubscriptions {
    AppStateService* appState = nullptr;
    int settingsListener = 0;
    int productListener = 0;
    QMetaObject::Connection revision;
    ~SettingsSubscriptions() {
        if (appState) appState->savedSettingsNotifier.removeListener(settingsListener);
        if (appState) appState->selectedProductNotifier.removeListener(productListener);
        QObject::disconnect(revision);
    }
};

SettingsController::SettingsController(QObject* parent) : QObject(parent) {}

// The listeners go first, while the members they reach are still alive.
SettingsController::~SettingsController() { _subscriptions.reset(); }

void SettingsController::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    emit contextChanged();
}

AppStateService* SettingsController::appState() const { return _context ? _context->services().appState : nullptr; }
RemoteConfigService* SettingsController::remote() const { return _context ? _context->services().remote : nullptr; }
Clock* SettingsController::clock() const { return _context ? _context->services().clock : nullptr; }

void SettingsController::setCurrentTab(int tab) {
    // Values outside 0 to 3 are dropped without a signal: setCurrentTab(4) leaves the tab where it
    // was.
    if (tab < SettingsTab || tab > AccountTab || tab == _currentTab) return;
    _currentTab = tab;
    emit changed();
}

QString SettingsController::packageName() const {
    AppStateService* state = appState();
    if (state && state->selectedProductNotifier.value() && state->selectedProductNotifier.value()->name)
        return shownPackageName(state->selectedProductNotifier.value()->name, texts());
    return texts().selectPackage();
}

bool SettingsController::tunMode() const {
    // Both flags are optional and an unset one counts as false, so TUN mode without known
    // administrator rights reads as off.
    return _settings.linuxUseTunMode.value_or(false) && _settings.linuxIsAdmin.value_or(false);
}

bool SettingsController::tv() const {
    // The override wins in both directions: one that holds false hides a real TV.
    if (_tvOverride) return *_tvOverride;
    const ViewServices* s = _context ? &_context->services() : nullptr;
    return s && s->root && s->root->tvDetector().isTV();
}

#ifdef QN_TEST_BUILD
void SettingsController::setTvOverride(std::optional<bool> tv) {
    _tvOverride = tv;
    emit changed();
}
#endif

void SettingsController::touched() {
    // The settings are edited in place and announce nothing themselves; the growing counter is
    // what makes bindings read them again.
    ++_revision;
    emit revisionChanged();
}

void SettingsController::adoptStored(const SavedSettings& settings) {
    _settings = deepCopy(settings);
    const bool wasDirty = _dirty;
    // Cleared before either signal goes out, so their handlers already see a clean form. changed()
    // is needed only when the flag flipped, while the values may differ either way.
    _dirty = false;
    setFormDirty(false);
    if (wasDirty) emit changed();
    touched();
}

void SettingsController::load() {
    // An opener may ask for a tab (the rules tab, for a domain rule staked by the home screen).
    if (_context && _context->navigator()->current() == Navigator::Route::Settings) {
        const QVariant tab = _context->navigator()->argument().toMap().value(QStringLiteral("tab"));
        // Written to the field directly, because the changed() below announces it together with
        // the loading state. An argument of {"tab": 1} selects RulesTab; without a tab the current
        // one stays.
        if (tab.isValid() && tab.toInt() >= SettingsTab && tab.toInt() <= AccountTab) _currentTab = tab.toInt();
    }
    // The navigation shows where the user is, whichever opener brought the page.
    if (_context && _context->services().navigation) _context->services().navigation->select(NavigationItem::settings);
    // Defaults fill the copy until loadCopy() finishes. _loading makes save() refuse meanwhile, so
    // this form's Save cannot write them over the stored settings.
    _settings = SavedSettings::defaults();
    _forcePolicyAtLoad = ForcedPersistencePolicy::capture(remote());
    _loading = true;
    _dirty = false;
    emit changed();
    auto subs = std::make_shared<SettingsSubscriptions>();
    if (AppStateService* state = appState()) {
        subs->appState = state;
        subs->settingsListener = state->savedSettingsNotifier.addListener([this] { onAppSettingsChanged(); });
        // The package card names the selected package.
        subs->productListener = state->selectedProductNotifier.addListener([this] { touched(); });
    }
    if (RemoteConfigService* config = remote())
        subs->revision = connect(config, &RemoteConfigService::configRevisionChanged, this, &SettingsController::touched);
    // The member is a shared_ptr<void>, yet the struct's destructor still runs, because
    // make_shared recorded the concrete type. The assignment also releases the set of an earlier
    // load(), so repeated loads do not stack listeners.
    _subscriptions = subs;
    if (!_context || !_context->services().settings) {
        _loading = false;  // previews: the defaults, or what they set
        emit changed();
        return;
    }
    spawn(QStringLiteral("settings_screen_load"), loadCopy());
}

Task<> SettingsController::loadCopy() {
    QPointer<SettingsController> self(this);
    // load() has already checked the context and this service. The pointer is used again after the
    // wait, so the service has to outlive the read.
    SettingsService* loader = _context->services().settings;
    workStarted();
    SavedSettings loaded = co_await loader->loadSettings();
    if (!self) co_return;
    workFinished();
    _settings = std::move(loaded);
    // The loader's own record replaces the capture made in load(), which was taken before the
    // read.
    _forcePolicyAtLoad = loader->forcePolicyAtLastLoad();
    _loading = false;
    emit changed();
    touched();
}

void SettingsController::onAppSettingsChanged() {
    AppStateService* state = appState();
    // Unsaved edits win over a published change, and a notifier without a value has nothing to
    // adopt.
    if (_dirty || !state || !state->savedSettingsNotifier.value()) return;
    SavedSettings copy = deepCopy(*state->savedSettingsNotifier.value());
    // A publication equal to the copy, such as the echo of a save, ends here without a revision
    // bump. JSON is the common form for the comparison.
    if (copy.toJson() == _settings.toJson()) return;
    _settings = std::move(copy);
    // The policy is captured again along with the copy, because the two are handed to a save as a
    // pair.
    _forcePolicyAtLoad = ForcedPersistencePolicy::capture(remote());
    touched();
}

void SettingsController::unload() {
    _subscriptions.reset();
    setFormDirty(false);
    if (!_context || !_context->services().settingsSync) return;
    UserSettingsSyncService* sync = _context->services().settingsSync;
    // The service is a parameter and not a capture: parameters are kept in the coroutine frame,
    // while captures die with the lambda when unload() returns. The task does not use the
    // controller, so it may outlive the page. The upload retry finishes before the download retry
    // starts.
    auto retry = [](UserSettingsSyncService* s) -> Task<> {
        co_await s->retryPendingUploadIfNeeded();
        co_await s->retryDeferredDownloadIfPending();
    };
    spawn(QStringLiteral("settings_screen_sync_retry"), retry(sync));
}

void SettingsController::setFormDirty(bool dirty) {
    if (_context && _context->services().settingsSync) _context->services().settingsSync->settingsFormDirty = dirty;
}

void SettingsController::markDirty() {
    // changed() is sent for the first edit only; the sync flag and the revision are renewed on
    // each call.
    if (!_dirty) {
        _dirty = true;
        emit changed();
    }
    setFormDirty(true);
    touched();
}

std::optional<QString> SettingsController::validateRulesSettings(const SavedSettings& s, const RemoteConfigService* remote) {
    // Checked first, so when both rule sets fail only this code is returned.
    if (s.useCustomRules && s.customRuleUrls.isEmpty()) return QString::fromLatin1(kCustomRulesCode);
    const bool switchForced =
        forced(remote, "features.enable_domain_rules_default") || forced(remote, "features.enable_bypass_domains_default");
    const bool listForced =
        forced(remote, "domain_rules.domain_rules_default") || forced(remote, "bypass.bypass_domains_default");
    // An empty list passes only when the switch and the list are both forced, since the user could
    // then correct neither. With the switch forced alone the list can still be filled, so the
    // error stands. Either of the two keys is enough to force its half.
    if (s.enableDomainRules && s.domainRules.isEmpty() && !(switchForced && listForced))
        return QString::fromLatin1(kDomainRulesCode);
    return std::nullopt;
}

SettingsController::SaveOutcome SettingsController::save(qreal windowWidth) {
    // A refusal leaves the copy and the dirty flag as they were, so the user can correct the form
    // and save again.
    if (_loading) return SaveOutcome::Refused;
    if (const auto code = validateRulesSettings(_settings, remote())) {
        // A code without a text of its own would be shown as it is.
        const QString message = *code == QLatin1String(kCustomRulesCode)   ? texts().customRulesValidationError()
                                : *code == QLatin1String(kDomainRulesCode) ? texts().domainRulesEmptyError()
                                                                           : *code;
        SnackbarService::instance().showError(message, kValidationNoticeMs);
        setCurrentTab(RulesTab);
        return SaveOutcome::Refused;
    }
    // An unset id and an empty one are treated alike: the chain is on but has no proxy to lead to.
    if (_settings.enableProxyChain && _settings.customProxyConfigId.value_or(QString()).isEmpty()) {
        SnackbarService::instance().showError(texts().proxyChainUnconfiguredError(), kValidationNoticeMs);
        setCurrentTab(SettingsTab);
        return SaveOutcome::Refused;
    }
    // The sync receives the copy before the form flag drops, so it is not told the form is clean
    // without knowing what is about to be saved.
    if (_context && _context->services().settingsSync) _context->services().settingsSync->markDirtyInMemory(_settings);
    _dirty = false;
    setFormDirty(false);
    emit changed();
    Navigator* navigator = _context ? _context->navigator() : nullptr;
    if (AppTheme::deviceClass(windowWidth) == AppTheme::DeviceClass::Mobile) {
        // The handoff carries values, so the opener can save them after this page is gone. Nothing
        // is written here on a narrow window.
        const SettingsSaveHandoff handoff{_settings, _forcePolicyAtLoad};
        if (navigator) navigator->pop(QVariant::fromValue(handoff));
        return SaveOutcome::HandedOff;
    }
    // The task owns its copy: neither later edits nor the destruction of the page can change what
    // is written.
    spawn(QStringLiteral("settings_screen_save"), wideSave(deepCopy(_settings), _forcePolicyAtLoad));
    if (navigator) navigator->pop();
    return SaveOutcome::SavedInPlace;
}

// The wide window's Save: the home screen saves and reconnects when the tunnel's shape changed;
// the home content shows at once and the save finishes on its own.
Task<> SettingsController::wideSave(SavedSettings settings, ForcedPersistencePolicy policy) {
    // Both pointers are taken before the wait, because the pop in save() may destroy the
    // controller while the write is running.
    HomeActions* home = _context ? _context->services().homeActions : nullptr;
    AppStateService* state = appState();
    if (!home && !state) co_return;
    QPointer<SettingsController> self(this);
    workStarted();
    SettingsWriteResult result = SettingsWriteResult::storageWriteFailed;
    if (home) result = co_await home->saveSettingsAndApply(settings, policy);
    else result = co_await state->updateAndSaveSettings(settings, SettingsWriteOrigin::user, policy);
    // The pending count belongs to the controller and is lowered only if that still exists; the
    // log line needs nothing but locals.
    if (self) workFinished();
    log::info(QStringLiteral("[SettingsScreen.save] write result ") + settingsWriteResultName(result));
}

void SettingsController::back() { spawn(QStringLiteral("settings_screen_back"), leave()); }

void SettingsController::leaveThen(QJSValue next) {
    spawn(QStringLiteral("settings_screen_leave"), leaveThenTask(QPointer<SettingsController>(this), std::move(next)));
}

// Static: the screen (and this controller) may be gone once it has been left.
Task<> SettingsController::leaveThenTask(QPointer<SettingsController> self, QJSValue next) {
    if (!self) co_return;
    const bool left = co_await self->leave();
    // A value that is not a function is ignored, and the call then works like back().
    if (left && next.isCallable()) next.call();
}

Task<bool> SettingsController::leave() {
    QPointer<SettingsController> self(this);
    // Set while the question is open, so a second request to leave answers false instead of
    // stacking another dialog.
    if (_leaving) co_return false;
    if (_dirty) {
        _leaving = true;
        const AppLocalizations& t = texts();
        // Discarding loses the edits: it is offered, not filled in as the button to press.
        std::optional<int> answer;
        if (DialogService* dialogs = DialogService::current(); dialogs && dialogs->hasContext()) {
            PremiumDialogRequest request;
            request.title = t.unsavedChangesTitle();
            request.message = t.unsavedChangesMessage();
            request.actions = {PremiumDialogAction{t.cancel(), false, false, true, 0},
                               PremiumDialogAction{t.discard(), false, false, true, 1}};
            answer = co_await dialogs->showCustom(std::move(request));
        }
        if (!self) co_return false;
        _leaving = false;
        // Cancel answers 0 and Discard 1. An empty answer, as when no dialog could be shown, is
        // not 1 either, so the edits are kept.
        if (answer != 1) co_return false;
    }
    Navigator* navigator = _context ? _context->navigator() : nullptr;
    // Another page may have become current during the question; popping without this check would
    // close that one. The answer is true even when there was nothing to pop.
    if (navigator && navigator->current() == Navigator::Route::Settings) navigator->pop();
    co_return true;
}

} // namespace qn
