// The periodic product refresh and every way the application state lets go of an account.
#include "app_localizations.h"
#include "core/memory/heap_release.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "core/config/build_config.h"
#include "services/account/account_notices.h"
#include "core/async/spawn.h"
#include "services/account/last_used_credentials_service.h"
#include "services/products/selected_node_store.h"
#include "storage/auth_session_generation.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_failure_notice.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>
#include <stdexcept>

namespace qn {

namespace {

// Localized text for key, or the fallback when there is no view or the view has no localizations
// yet, so callers supply readable English themselves.
QString textOr(const AppStateView* view, const char16_t* key, const QString& fallback) {
    const AppLocalizations* l10n = view ? view->l10n() : nullptr;
    return l10n ? l10n->text(QStringView(key)) : fallback;
}

} // namespace

// ---- refresh interval -----------------------------------------------------------------------------

qint64 AppStateService::_getRefreshIntervalDuration(const QString& refreshInterval) {
    static const QMap<QString, qint64> table{{QStringLiteral("1h"), 3600},   {QStringLiteral("3h"), 10800},
                                             {QStringLiteral("6h"), 21600},  {QStringLiteral("12h"), 43200},
                                             {QStringLiteral("24h"), 86400}, {QStringLiteral("3d"), 259200},
                                             {QStringLiteral("7d"), 604800}, {QStringLiteral("14d"), 604800},
                                             {QStringLiteral("30d"), 604800}};
    return table.value(refreshInterval, 21600);
}

// Reads the settings anew on each call, which is how a running tick notices a changed period. With
// periodic refresh switched off the answer is kIdleIntervalSeconds rather than "no loop": the loop
// keeps firing, and _tick leaves before the refresh but can still see the setting being switched
// back on.
Task<qint64> AppStateService::_getRefreshInterval() {
    if (!_settings) co_return qint64(21600);
    SavedSettings settings = co_await _settings->loadSettings();
    if (!settings.enablePeriodicRefresh) co_return kIdleIntervalSeconds;
    co_return _getRefreshIntervalDuration(settings.refreshInterval);
}

// ---- check loop ----------------------------------------------------------------------------------------

void AppStateService::_cancelCheckLoop() {
    _clock.cancelTimer(_checkLoopTimer);
    _checkLoopTimer = 0;
    ++_checkLoopGeneration;
}

// Asked by a tick after it has been suspended. It may go on only if the loop was not cancelled or
// replaced, no teardown is pending and the session is still the one it started under; otherwise
// its result may belong to an account that is gone.
bool AppStateService::_tickOwnsLoop(quint64 loopGeneration, quint64 sessionGeneration) const {
    return _checkLoopGeneration == loopGeneration && !AuthSessionGeneration::teardownPending() &&
           AuthSessionGeneration::current() == sessionGeneration;
}

// ---- connectivity ----------------------------------------------------------------------------------

namespace {

// The machine's own interfaces; an empty listing (not even loopback) means the listing failed.
class SystemNetworkInterfaces final : public NetworkInterfaceSource {
public:
    QList<NetworkInterfaceEntry> listInterfaces() override {
        QList<NetworkInterfaceEntry> entries;
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            NetworkInterfaceEntry entry;
            entry.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
            for (const QNetworkAddressEntry& address : iface.addressEntries()) entry.addresses << address.ip();
            entries << entry;
        }
        // An empty list would otherwise look like a machine without any network. The exception
        // lets isLinuxOfflineWithoutDbus tell "could not find out" from "offline".
        if (entries.isEmpty()) throw std::runtime_error("no network interfaces could be listed");
        return entries;
    }
};

} // namespace

// Online when some interface has a usable address: IPv4, or IPv6 that is not link-local.
Task<bool> AppStateService::isLinuxOfflineWithoutDbus() {
    SystemNetworkInterfaces system;
    // A source held in _interfaces takes precedence over the real system listing. The local object
    // is declared outside the try block because the reference may point to it for the whole probe.
    NetworkInterfaceSource& source = _interfaces ? *_interfaces : system;
    try {
        for (const NetworkInterfaceEntry& iface : source.listInterfaces()) {
            if (iface.loopback) continue;
            for (const QHostAddress& ip : iface.addresses) {
                if (ip.isLoopback()) continue;
                if (ip.protocol() == QAbstractSocket::IPv4Protocol) co_return false;
                // A scoped address prints as fe80::1%eth0, so the test looks at the beginning of
                // the text and is not disturbed by the interface suffix.
                if (ip.protocol() == QAbstractSocket::IPv6Protocol && !ip.toString().toLower().startsWith(QLatin1String("fe80:")))
                    co_return false;
            }
        }
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Linux connectivity probe failed (without DBus), skipping offline dialog: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}

// Every origin the account is reached through is on this machine (a local demo or test server):
// without any other network the application still works.
static bool accountOriginsOnThisMachine() {
    const QStringList origins = BuildConfig::instance().stringList("builtInApiOrigins");
    // With no origins configured nothing shows that the account is local, so the offline notice
    // stays possible. Without this check the loop would run zero times and answer true.
    if (origins.isEmpty()) return false;
    for (const QString& origin : origins) {
        const QString host = QUrl(origin).host();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && (address.isNull() || !address.isLoopback()))
            return false;
    }
    return true;
}

Task<> AppStateService::checkNetworkConnection(std::shared_ptr<AppStateView> view) {
    const bool offline = co_await isLinuxOfflineWithoutDbus();
    // The view is tested after the await, since it may have been unmounted while the probe ran.
    if (!offline || !view || !view->isMounted()) co_return;
    if (accountOriginsOnThisMachine()) {
        log::info(QStringLiteral("No network interface, but the account's origins are on this machine: no offline notice"));
        co_return;
    }
    AccountNotices* notices = AccountNotices::current();
    if (!notices) {
        log::info(QStringLiteral("No presenter for notices, skipping network dialog"));
        co_return;
    }
    co_await notices->networkUnavailable();
}

// Replaces whatever loop was running. The connectivity notice is awaited first, so the timer is
// armed only once that call has finished. The interval read here is handed to each tick, which
// compares it with the setting of its own time.
Task<> AppStateService::initCheckLoop(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, ProductsCallback onProducts) {
    co_await checkNetworkConnection(view);
    _cancelCheckLoop();
    const qint64 interval = co_await _getRefreshInterval();
    const quint64 loopGeneration = _checkLoopGeneration;
    _armCheckLoop(loopGeneration, interval, view, onUserState, onProducts);
}

// Periodic: each firing arms the next one, while the loop is still the same.
void AppStateService::_armCheckLoop(quint64 loopGeneration, qint64 interval, std::shared_ptr<AppStateView> view,
                                    UserStateCallback onUserState, ProductsCallback onProducts) {
    // Intervals are kept in seconds and the timer takes milliseconds: 21600 becomes 21600000. The
    // callback carries its own copies of the view pointer and both callbacks, so they stay
    // available until it fires.
    _checkLoopTimer = _clock.startTimer(interval * 1000, [this, loopGeneration, interval, view, onUserState, onProducts] {
        // This timer has fired, so its id is dropped before the generation test; otherwise a later
        // cancel would be handed an id that is already spent.
        _checkLoopTimer = 0;
        if (_checkLoopGeneration != loopGeneration) return;
        // Re-arming comes before the tick is spawned. The period therefore does not stretch by the
        // length of a refresh, and a tick that calls _cancelCheckLoop finds the new timer to
        // cancel. In the other order a tick that ran at once could end the loop and see it armed
        // again.
        _armCheckLoop(loopGeneration, interval, view, onUserState, onProducts);
        _scope.spawn(QStringLiteral("AppStateService.checkLoopTick"), _tick(loopGeneration, interval, view, onUserState, onProducts));
    });
}

// One pass of the loop: check the interval, wait for a running restore, refresh, then handle the
// outcome. The failure flags are examined before the products, and each of those branches returns.
// After a suspension, alive is tested before _tickOwnsLoop, because the latter reads members of an
// object that may have been destroyed.
Task<> AppStateService::_tick(quint64 loopGeneration, qint64 interval, std::shared_ptr<AppStateView> view,
                              UserStateCallback onUserState, ProductsCallback onProducts) {
    const Liveness alive = _scope.watch();
    const quint64 session = AuthSessionGeneration::current();
    // Storage writes of this tick go through a guard taken for the session it began in. The
    // sign-out branches take a teardown guard of their own instead.
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("check-loop tick"));
    // C++ does not allow co_await inside a catch handler, so the handler only keeps the text and
    // the sign-out it may call for happens after the block.
    std::optional<QString> failure;
    try {
        const qint64 current = co_await _getRefreshInterval();
        if (!alive || !_tickOwnsLoop(loopGeneration, session)) co_return;
        // A tick armed for 21600 that now reads 3600 ends its loop and starts a new one with the
        // new period. The change is thus noticed at the next firing of the old timer, not at the
        // moment it is saved. The restart is spawned as a task of its own, so this tick can
        // finish.
        if (current != interval) {
            _cancelCheckLoop();
            if (!view || !view->isMounted()) co_return;
            _scope.spawn(QStringLiteral("AppStateService.initCheckLoop"), initCheckLoop(view, onUserState, onProducts));
            co_return;
        }
        // The idle loop exists only to read the setting above; it goes no further and contacts no
        // server.
        if (interval >= kIdleIntervalSeconds) co_return;
        if (_restoreCompleter) {
            // The local future keeps the wait valid even if logout resets _restoreCompleter
            // meanwhile. Ownership is then checked again, since a restore can outlast the session.
            const SharedFuture<void> restore = _restoreCompleter->future();
            co_await restore;
            if (!alive || !_tickOwnsLoop(loopGeneration, session)) co_return;
        }
        if (_isRestoringState || !view || !view->isMounted()) co_return;
        // These values are captured before the request. The refresh revision later shows whether a
        // newer refresh was applied in between, and the selection revision lets
        // applyRefreshedProducts notice a choice made by the user while the request was under way.
        const quint64 refreshRevision = productRefreshRevision;
        const quint64 selection = selectionRevision;
        const auto node = selectedNodeNotifier.value();
        const auto product = selectedProductNotifier.value();
        // Preservation is requested only while no package is selected in memory; once a product is
        // there, the refresh works with that one.
        const bool preserve = preservingUndecryptableSelection && !product;
        RefreshResult result = co_await _refresh.refreshProducts(view.get(), preserve, node, product, false);
        if (!alive) co_return;
        if (!_tickOwnsLoop(loopGeneration, session)) {
            log::info(QStringLiteral("Refresh: discarding a result from a superseded check-loop tick"));
            co_return;
        }
        // Tested before missingCredentials, so that a locked keychain after sleep is not taken for
        // an account without credentials and signed out. The loop is already armed, and a later
        // tick tries again.
        if (result.keychainUnavailable) {
            log::info(QStringLiteral("Refresh skipped: Keychain temporarily unavailable (sleep/wake)"));
            co_return;
        }
        if (result.missingCredentials) {
            log::info(QStringLiteral("Refresh: Missing stored credentials; logging out"));
            if (view->isMounted()) co_await handleMissingCredentials(view, onUserState);
            co_return;
        }
        if (result.accountClosed) {
            _cancelCheckLoop();
            // The session guard is replaced here because this branch ends the session itself. Each
            // later step that reaches the user asks this guard first, so a sign-in completed
            // during the awaits is not reported as signed out.
            const AccountWriteGuard teardown = AccountWriteGuard::teardown(QStringLiteral("check-loop account-closed teardown"));
            // Without a mounted view there is nobody to show a message to or navigate, so the
            // tunnel, the data and the callback are handled directly; with one,
            // handleAccountClosed takes that path with the message and the login page.
            if (!view->isMounted()) {
                co_await disconnectVpnForLogout(QStringLiteral("account closed"));
                co_await _teardownAccountData(teardown);
                if (teardown.permits(QStringLiteral("account-closed state callback")) && onUserState) onUserState(UserState::notLogin);
            } else {
                co_await handleAccountClosed(view, onUserState, teardown);
            }
            if (teardown.permits(QStringLiteral("account-closed notifier publication"))) publishSignedOut();
            co_return;
        }
        if (result.credentialsRejected) {
            co_await _handleInvalidCredentialsDuringLoop(view, onUserState);
            co_return;
        }
        // The remote configuration is considered only after a live, non-empty answer; a cached
        // result does not prove that the server was reached.
        if (result.success && !result.fromCache && !result.serverConfirmedEmpty) refreshRemoteConfigIfDue();
        if (isConfirmedNoPackages(result)) {
            // An empty answer to an older request must not wipe products that a newer refresh has
            // delivered in the meantime.
            if (productRefreshRevision != refreshRevision) {
                log::info(QStringLiteral("Periodic refresh: discarding stale confirmed-empty result (superseded by a newer refresh)."));
                co_return;
            }
            if (userStateNotifier.value() == UserState::notLogin) co_return;
            // Read before the empty list is published, because confirmedNoPackagesState depends on
            // whether there was something to lose.
            const bool hadProducts = !_products.value().isEmpty();
            log::info(QStringLiteral("Periodic refresh: confirmed no active packages - updating user state."));
            // Memory and notifiers are emptied before the stored copies. These assignments have no
            // await between them, so no other coroutine on this thread sees an empty list with the
            // old product still selected.
            publishProducts({}, ProductsPublicationOutcome::serverConfirmedEmpty);
            selectedProductNotifier.setValue(std::nullopt);
            preservingUndecryptableSelection = false;
            selectedNodeNotifier.setValue(std::nullopt);
            const UserState state = confirmedNoPackagesState(hadProducts);
            userStateNotifier.setValue(state);
            markProductRefreshApplied();
            if (onUserState) onUserState(state);
            co_await ProductService::clearProductState(guard);
            // The clearing above was awaited, and a new session may have started since. The guard
            // is asked again so that the stored selection of that session is not removed.
            if (guard.permits(QStringLiteral("confirmed-empty selection/node removal"))) {
                co_await safeRemoveFromStorage(QStringLiteral("selectedProduct"), guard);
                co_await SelectedNodeStore::remove(guard, QStringLiteral("AppStateService"));
            }
            co_return;
        }
        if (result.success && result.products) {
            // The list is saved before the user state is derived from it and before the selection
            // is applied. Those steps use this same result, so storage and the published state
            // start from one list.
            co_await ProductService::saveProductState(guard, *result.products, true, result.sourceProvider);
            reconcileUserStateFromProducts(*result.products, result.sourceProvider);
            markProductRefreshApplied();
            const RefreshApplyOutcome applied = co_await applyRefreshedProducts(guard, result, selection);
            // Nothing is reported once another session has taken over or the guard no longer
            // allows writes; the callback would show the old account's products.
            if (applied == RefreshApplyOutcome::supersededBySuccessor || !guard.canWrite()) co_return;
            // The refresh result carries the selection as it stood when the request began. If the
            // user chose another node during the request, or an unreadable selection was kept, the
            // live notifier values are reported instead, so the callback does not undo that
            // choice.
            const bool live = applied == RefreshApplyOutcome::supersededBySelectionChange || result.preservedUndecryptableSelection;
            const auto reportProduct = live ? selectedProductNotifier.value() : result.selectedProduct;
            const auto reportNode = live ? selectedNodeNotifier.value() : result.selectedNode;
            if (reportProduct && view->isMounted()) {
                // The refreshed package's per-country automatic nodes replace the old ones.
                if (!view->l10n()) {
                    log::info(QStringLiteral("AppLocalizations not available, skipping country auto nodes generation"));
                } else {
                    // Caught here and not by the outer handler: a failure to build the country
                    // nodes is only logged, and onProducts below still receives the refreshed
                    // list.
                    try {
                        const QMap<QString, AutoNode> countries = generateCountryAutoNodes(*reportProduct, *view->l10n());
                        updateCountryAutoNodes(countries);
                        log::info(QStringLiteral("Startup refresh: Generated and cached %1 country auto nodes").arg(countries.size()));
                    } catch (const std::exception& e) {
                        log::warn(QStringLiteral("Error generating country auto nodes during startup refresh: ") + QString::fromUtf8(e.what()));
                    }
                }
            }
            // Applying the products was awaited as well, so ownership is checked one last time.
            // What has been stored by then stays; only the callback is withheld.
            if (_tickOwnsLoop(loopGeneration, session)) {
                if (onProducts) onProducts(reportProduct, reportNode, *result.products);
            } else {
                log::info(QStringLiteral("Refresh: not publishing products from a superseded check-loop tick"));
            }
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // If the state object is gone, the tick ends without logging or touching a member. Otherwise
    // the error is logged even for a superseded tick, but only the owner of the loop may act on
    // it.
    if (!failure || !alive) co_return;
    log::error(QStringLiteral("Error in initCheckLoop: ") + *failure);
    if (!_tickOwnsLoop(loopGeneration, session)) {
        log::info(QStringLiteral("Refresh: discarding error from a superseded check-loop tick"));
    } else if (RefreshService::isCredentialError(*failure)) {
        co_await _handleInvalidCredentialsDuringLoop(view, onUserState);
    } else {
        log::warn(QStringLiteral("Network or other non-credential error: ") + *failure);
    }
}

// Ends the session after rejected credentials, from a result flag or from an error text. It
// cancels the loop of the very tick that called it, so from here on the teardown guard, not
// _tickOwnsLoop, decides whether the work may continue.
Task<> AppStateService::_handleInvalidCredentialsDuringLoop(std::shared_ptr<AppStateView> view, UserStateCallback onUserState) {
    const AccountWriteGuard guard = AccountWriteGuard::teardown(QStringLiteral("check-loop invalid-credentials teardown"));
    co_await _safeWriteToStorage(QStringLiteral("credentialErrorConfirmed"), true, guard);
    _cancelCheckLoop();
    co_await _safeWriteToStorage(QStringLiteral("pendingCredentialError"), true, guard);
    // The direct path for a missing view does the same disconnect and teardown as
    // handleCredentialChange, without message, delays or navigation.
    if (!view || !view->isMounted()) {
        co_await disconnectVpnForLogout(QStringLiteral("credential error"));
        co_await _teardownAccountData(guard);
        if (!guard.permits(QStringLiteral("invalid-credentials notifier publication"))) co_return;
        if (onUserState) onUserState(UserState::notLogin);
    } else {
        co_await handleCredentialChange(view, onUserState, guard);
        // handleCredentialChange waits for the disconnect, the teardown and its delays, long
        // enough for a new sign-in. If the guard refuses, the signed-out state is not published
        // over that session.
        if (!guard.permits(QStringLiteral("invalid-credentials notifier publication"))) co_return;
    }
    publishSignedOut();
}

// ---- sign-out ------------------------------------------------------------------------------------------

void AppStateService::_resetAllNotifiers() {
    publishSignedOut();
    vpnStateNotifier.setValue(VpnConnectionState::disconnected);
    ipAddressNotifier.setValue(QString::fromLatin1(kUnknownIp));
    isLoadingNotifier.setValue(false);
    savedSettingsNotifier.setValue(std::nullopt);
}

void AppStateService::_cancelAllTimersAndSubscriptions() {
    _cancelCheckLoop();
    // The loop works on pointers to the members, so each id is zeroed in the object itself and
    // cannot be cancelled a second time later.
    for (Clock::TimerId* t : {&_ipRefreshTimer, &_ipDebounceTimer, &_privateIpRetryTimer}) {
        _clock.cancelTimer(*t);
        *t = 0;
    }
    _privateIpRetryCount = 0;
    _vpnStateSubscribed = false;
}

// The two steps have separate handlers: if the disconnect fails, the system proxy is still
// cleared. Their standard exceptions are logged and not passed on, so callers proceed to the
// account teardown even when the tunnel could not be closed. The reason is taken by value because
// the coroutine needs it after suspensions.
Task<> AppStateService::disconnectVpnForLogout(QString reason) {
    log::info(QStringLiteral("Disconnecting VPN for logout (") + reason + QStringLiteral(")"));
    if (!_vpn) co_return;
    try {
        co_await _vpn->disconnect();
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("VPN disconnect failed during logout (%1): %2").arg(reason, QString::fromUtf8(e.what())));
    }
    try {
        co_await _vpn->clearSystemProxy();
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Failed to clear system proxy during logout (%1): %2").arg(reason, QString::fromUtf8(e.what())));
    }
}

// Turns an exception into false so that one failed step does not prevent the next. The step is
// held by value: a coroutine lambda reaches its captures through the closure object, which has to
// outlive its suspensions.
Task<bool> AppStateService::_runTeardownStep(QString label, std::function<Task<>()> step) {
    try {
        co_await step();
        co_return true;
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Sign-out step failed (") + label + QStringLiteral("): ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log::error(QStringLiteral("Sign-out step failed (") + label + QStringLiteral(")"));
    }
    co_return false;
}

// Each step runs whatever the others did; the answer is whether all of them did their part.
Task<bool> AppStateService::_teardownAccountData(std::optional<AccountWriteGuard> claimGuard) {
    bool ok = true;
    std::function<Task<>()> signOut = [this, claimGuard]() -> Task<> {
        // An empty claimGuard is passed on by a logout the user asked for and by the completion at
        // the next start; the other callers hand in their teardown guard.
        if (_account) co_await _account->signOut(claimGuard);
    };
    // The await stands to the left of && on purpose. Written as ok && co_await, the step would be
    // skipped once an earlier one had failed; this way it runs, and a single false still makes the
    // total false.
    ok = (co_await _runTeardownStep(QStringLiteral("account sign-out"), signOut)) && ok;
    ok = (co_await _teardownStoredAccountData()) && ok;
    co_return ok;
}

// Clears only what is stored for the product, node and package. It is separate from the account's
// own signOut so that endPendingSignOutBeforeSignIn can use it without signing the account out.
Task<bool> AppStateService::_teardownStoredAccountData() {
    bool ok = true;
    std::function<Task<>()> products = []() -> Task<> { co_await ProductService::clearProductStateForSignOut(); };
    ok = (co_await _runTeardownStep(QStringLiteral("product cache"), products)) && ok;
    std::function<Task<>()> node = []() -> Task<> {
        const StorageMutationOutcome o =
            co_await SelectedNodeStore::remove(AccountWriteGuard::unbound(QStringLiteral("sign-out")), QStringLiteral("AppStateService"));
        // The removal reports failure through its return value, while _runTeardownStep recognizes
        // only exceptions, so the outcome is converted here. Outcomes other than failed count as
        // done.
        if (o == StorageMutationOutcome::failed) throw std::runtime_error("selectedNode not removed");
    };
    ok = (co_await _runTeardownStep(QStringLiteral("stored node"), node)) && ok;
    std::function<Task<>()> product = []() -> Task<> {
        if (!SafeStorageService::instance().remove(QStringLiteral("selectedProduct"), QStringLiteral("AppStateService")))
            throw std::runtime_error("selectedProduct not removed");
        co_return;
    };
    ok = (co_await _runTeardownStep(QStringLiteral("stored package"), product)) && ok;
    co_return ok;
}

Task<bool> AppStateService::_clearStoredSettingsForSignOut() {
    // Without a settings service there is nothing to clear, which counts as success and does not
    // hold back the completion of the sign-out.
    if (!_settings) co_return true;
    std::function<Task<>()> clear = [this]() -> Task<> {
        const bool cleared = co_await _settings->clearSettings();
        if (!cleared) throw std::runtime_error("settings not cleared");
    };
    const bool ok = co_await _runTeardownStep(QStringLiteral("settings"), clear);
    co_return ok;
}

// Whether anything is left for the next start to finish.
void AppStateService::_recordSignOutCompletion(bool complete) {
    auto& store = SafeStorageService::instance();
    if (complete) {
        store.remove(QString::fromLatin1(kPendingSignOutKey), QStringLiteral("AppStateService"));
    } else {
        log::warn(QStringLiteral("Sign-out incomplete: it will be completed at the next start"));
        store.write(QString::fromLatin1(kPendingSignOutKey), true, QStringLiteral("AppStateService"));
    }
}

// Repeats the whole teardown, including steps that succeeded last time, since the marker does not
// say which one failed. If something fails again the marker stays for another attempt.
Task<bool> AppStateService::completePendingSignOut() {
    bool ok = co_await _teardownAccountData(std::nullopt);
    ok = (co_await _clearStoredSettingsForSignOut()) && ok;
    _recordSignOutCompletion(ok);
    co_return ok;
}

Task<bool> AppStateService::endPendingSignOutBeforeSignIn() {
    auto& store = SafeStorageService::instance();
    const QString key = QString::fromLatin1(kPendingSignOutKey);
    // An absent marker, an unreadable one and a stored false are treated alike: no sign-out is
    // pending and the sign-in may proceed.
    if (!store.readBool(key, QStringLiteral("AppStateService")).value_or(false)) co_return true;
    log::warn(QStringLiteral("🔐 Sign-in: ending a sign-out that did not finish before the new session is stored"));
    bool ok = co_await _teardownStoredAccountData();
    std::function<Task<bool>()> clear = [this]() { return _clearStoredSettingsForSignOut(); };
    // Goes through the settings save chain, so the clearing takes its turn among queued writes
    // instead of running beside them.
    ok = (co_await runInSettingsSaveChain<bool>(clear)) && ok;
    // Leftover data does not refuse the sign-in. Only the marker can do that, further down,
    // because it would affect the new session.
    if (!ok) log::warn(QStringLiteral("Sign-in: some of the earlier account's data could not be cleared; the new session replaces it"));
    // Awaited to the disk: a marker left behind would sign the new session out at the next start.
    try {
        co_await store.writeStrict(key, false);
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Sign-in refused: the unfinished sign-out could not be ended: ") + QString::fromUtf8(e.what()));
        StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
        co_return false;
    }
    // The false already written is enough by itself, since readBool then finds nothing pending;
    // the outcome of this removal therefore does not change the answer.
    store.remove(key, QStringLiteral("AppStateService"));
    co_return true;
}

// The complete sign-out at the user's request. The order matters: end the session, record the
// marker, queue the settings clearing, stop timers and tunnel, tear down the data, and only then
// reset the notifiers. A second call during this time returns at once and does not invoke its
// callback.
Task<> AppStateService::logout(UserStateCallback onUserState) {
    if (_isLoggingOut) co_return;
    _isLoggingOut = true;
    // Published before the first suspension, so a check-loop tick that resumes while the sign-out
    // is running can find its session ended.
    AuthSessionGeneration::publishEnd();
    _sync->invalidateSyncSession();
    // The sync's gate opens at once; its own clearing is awaited further down.
    const SharedFuture<void> transition = share(_sync->beginLogoutTransition());
    // Recorded first: a sign-out cut short (a failed step, a crash) is finished at the next start.
    SafeStorageService::instance().write(QString::fromLatin1(kPendingSignOutKey), true, QStringLiteral("AppStateService"));
    // Queued now, so every settings write queued before the sign-out lands first and none after it.
    std::function<Task<bool>()> clear = [this]() { return _clearStoredSettingsForSignOut(); };
    const SharedFuture<bool> firstClear = share(runInSettingsSaveChain<bool>(clear));
    try {
        _cancelAllTimersAndSubscriptions();
        co_await disconnectVpnForLogout(QStringLiteral("user logout"));
        // The sign-in form of the next session starts empty.
        LastUsedCredentialsService::clear();
        // Both operations were started above and are collected only here, after the tunnel is
        // down. The account teardown begins once the earlier settings writes and the clearing of
        // the sync have finished.
        bool ok = co_await firstClear;
        co_await transition;
        ok = (co_await _teardownAccountData(std::nullopt)) && ok;
        // Whatever the account's sign-out let through meanwhile is cleared too.
        ok = (co_await runInSettingsSaveChain<bool>(clear)) && ok;
        // Decides the marker from all the results: one failed step among settings and account data
        // is enough to leave it set.
        _recordSignOutCompletion(ok);
        _resetAllNotifiers();
        _isRestoringState = false;
        _selectionRestored = false;
        _restoreCompleter.reset();
        _ipDebounceTargetState.reset();
        if (onUserState) onUserState(UserState::notLogin);
        log::info(QStringLiteral("Logout completed successfully - all providers and state cleared"));
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error during logout: ") + QString::fromUtf8(e.what()));
        // The interface still shows signed out after an exception. If it came before
        // _recordSignOutCompletion, the marker written at the beginning remains and the next start
        // finishes the work.
        _resetAllNotifiers();
        if (onUserState) onUserState(UserState::notLogin);
    }
    // Reached after success and after a caught exception alike. If the gate or the flag stayed
    // set, later sign-outs would return at the top without doing anything.
    _sync->endLogoutTransitionGate();
    _isLoggingOut = false;
    // The session's products, documents and caches are freed: their pages go back to the system.
    releaseFreedHeapSoon();
}

// Ends the account session without touching the VPN, unlike the other sign-out paths here. It is
// valid only while the claim is current; a null claim counts as not current. The answer tells the
// caller whether the sign-out was carried through or a newer session took over.
Task<AccountSignOutOutcome> AppStateService::forceAccountSignOutPreservingTunnel(std::shared_ptr<AuthTeardownClaim> claim) {
    log::info(QStringLiteral("Forced account sign-out (ticket credential) - tunnel preserved"));
    _cancelCheckLoop();
    auto ours = [claim] { return claim && claim->isCurrent(); };
    if (!ours()) {
        log::info(QStringLiteral("Forced sign-out abandoned before teardown: the claim is no longer current"));
        log::info(QStringLiteral("Forced sign-out abandoned: a successor session was committed while it ran"));
        co_return AccountSignOutOutcome::supersededBySuccessor;
    }
    const AccountWriteGuard guard = AccountWriteGuard::forClaim(claim);
    // The exception is held back so that the signed-out state and the error flags are still
    // published after a failed step. It is rethrown at the end, even if the claim has been lost in
    // the meantime.
    std::exception_ptr error;
    try {
        if (_account) co_await _account->signOut(guard);
        co_await ProductService::clearProductState(guard);
        co_await SelectedNodeStore::remove(guard, QStringLiteral("AppStateService"));
    } catch (...) {
        error = std::current_exception();
    }
    if (ours()) {
        publishSignedOut();
        // The claim is asked again before each write because the previous step may have let a new
        // session in; its storage must not receive error flags meant for the old one.
        if (ours()) co_await _safeWriteToStorage(QStringLiteral("credentialErrorConfirmed"), true, guard);
        if (ours()) co_await _safeWriteToStorage(QStringLiteral("pendingCredentialError"), true, guard);
    } else {
        log::info(QStringLiteral("Forced sign-out abandoned: a successor session was committed while it ran"));
    }
    if (error) std::rethrow_exception(error);
    // Evaluated once more at the end, so a session committed during the last write is still
    // reported as a successor.
    co_return ours() ? AccountSignOutOutcome::signedOut : AccountSignOutOutcome::supersededBySuccessor;
}

// Used when the refresh finds no stored credentials. The tunnel and the data go first, then
// callback and notifiers, and the message last, so the login page opens on a state that is already
// signed out.
Task<> AppStateService::handleMissingCredentials(std::shared_ptr<AppStateView> view, UserStateCallback onUserState) {
    const AccountWriteGuard guard = AccountWriteGuard::teardown(QStringLiteral("missing-credentials teardown"));
    _clock.cancelTimer(_checkLoopTimer);
    _checkLoopTimer = 0;
    for (Clock::TimerId* t : {&_ipRefreshTimer, &_ipDebounceTimer}) {
        _clock.cancelTimer(*t);
        *t = 0;
    }
    co_await disconnectVpnForLogout(QStringLiteral("missing credentials"));
    co_await _teardownAccountData(guard);
    if (!guard.permits(QStringLiteral("missing-credentials publication"))) co_return;
    if (onUserState) onUserState(UserState::notLogin);
    publishSignedOut();
    if (view && view->isMounted()) {
        view->showError(textOr(view.get(), u"noStoredCredentials", QStringLiteral("No stored credentials")), 5000);
        // The message is requested for 5000 ms and navigation follows after 500 ms. Both the view
        // and the guard are checked again afterwards, since the page may have closed or a new
        // session begun during the pause.
        co_await _clock.delay(500);
        if (view->isMounted() && guard.permits(QStringLiteral("missing-credentials login navigation"))) view->navigateToLogin();
    }
}

Task<> AppStateService::handleAccountClosed(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, AccountWriteGuard guard) {
    co_await disconnectVpnForLogout(QStringLiteral("account closed"));
    // The VPN disconnect may take a while, so guard and view are tested after it. The notifiers
    // are left to the caller, which publishes the signed-out state.
    if (guard.permits(QStringLiteral("account-closed teardown after VPN disconnect")) && view && view->isMounted()) {
        // Without localizations the override stays empty, and _signOutAfterCredentialLoss shows
        // its general text about changed credentials.
        const auto message = view->l10n() ? std::optional<QString>(view->l10n()->text(u"accountClosed")) : std::nullopt;
        co_await _signOutAfterCredentialLoss(view, onUserState, guard, message);
    }
}

Task<> AppStateService::handleCredentialChange(std::shared_ptr<AppStateView> view, UserStateCallback onUserState,
                                               AccountWriteGuard guard) {
    co_await disconnectVpnForLogout(QStringLiteral("credential change"));
    if (guard.permits(QStringLiteral("credential-change teardown after VPN disconnect")))
        co_await _signOutAfterCredentialLoss(view, onUserState, guard, std::nullopt);
}

// Shared end of the closed-account and changed-credentials paths, with the tunnel already
// disconnected by the caller. It shows the message, waits 500 ms, tears down, informs the
// callback, waits another 500 ms and navigates, so at least a second passes before the login page.
// The guard is asked after each wait.
Task<> AppStateService::_signOutAfterCredentialLoss(std::shared_ptr<AppStateView> view, UserStateCallback onUserState,
                                                    AccountWriteGuard guard, std::optional<QString> overrideMessage) {
    if (!view || !view->isMounted()) co_return;
    view->showError(overrideMessage.value_or(textOr(view.get(), u"loginCredentialsChanged",
                                                    QStringLiteral("Your login credentials have changed. Please log in again."))),
                    5000);
    co_await _clock.delay(500);
    if (!guard.permits(QStringLiteral("credential-change sign-out"))) co_return;
    co_await _teardownAccountData(guard);
    if (!guard.permits(QStringLiteral("credential-change state callback"))) co_return;
    if (onUserState) onUserState(UserState::notLogin);
    co_await _clock.delay(500);
    // The view was mounted at the start, but two delays and the teardown lie in between, so it is
    // tested again before navigation.
    if (view->isMounted() && guard.permits(QStringLiteral("credential-change login navigation"))) view->navigateToLogin();
}

} // namespace qn
