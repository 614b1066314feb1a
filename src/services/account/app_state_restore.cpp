// Restoring a signed-in account at start and publishing a fresh sign-in.
#include "app_localizations.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/selected_node_store.h"
#include "services/settings/remote_config_service.h"
#include "storage/auth_session_generation.h"
#include "storage/secure_storage_service.h"
#include "storage/safe_storage_service.h"

#include <QDateTime>

namespace qn {

namespace {

// Gives false both for a key that yields no value and for one stored as false, so callers can't
// tell the two apart. The key goes through Latin-1, which keeps it to plain ASCII names.
bool storedFlag(const char* key) {
    return SafeStorageService::instance().readBool(QString::fromLatin1(key), QStringLiteral("AppStateService")).value_or(false);
}

// The stored time of the last successful product fetch: none when absent; unparsable when the
// text does not read as a time.
struct CacheStamp {
    // The two fields give three states: both empty means no time is stored, text alone means it
    // could not be parsed, and both set means the age can be used.
    std::optional<QString> text;
    std::optional<qint64> ageMs;
    bool unparsable() const { return text && !ageMs; }
};

// The name must match exactly, including case, and the first match in list order wins when two
// products share a name. Products without a name are passed over. The result is a copy, so it
// doesn't depend on the list afterwards.
std::optional<UserProductsResponse> productNamed(const QList<UserProductsResponse>& products, const QString& name) {
    for (const UserProductsResponse& p : products)
        if (p.name && *p.name == name) return p;
    return std::nullopt;
}

// Reads storage afresh on each call. _restore relies on this by calling it twice, once to judge
// the cache and once after publishing, so the second call sees a time that was removed or
// rewritten in between.
CacheStamp cacheStamp(const Clock& clock) {
    CacheStamp stamp;
    stamp.text = SafeStorageService::instance().readString(QStringLiteral("lastProductRefresh"), QStringLiteral("AppStateService"));
    if (!stamp.text) return stamp;
    const QDateTime at = QDateTime::fromString(*stamp.text, Qt::ISODateWithMs);
    // The age is set only for a valid date. Otherwise text stays set without an age, which is what
    // unparsable() reports.
    if (at.isValid()) stamp.ageMs = clock.epochMs() - at.toMSecsSinceEpoch();
    return stamp;
}

} // namespace

// Runs one restore at a time. A call that arrives during a restore waits for it to end and then
// returns. Its own view and callbacks are not used, so only the first caller's callbacks report
// the result. Exceptions derived from std::exception stop here and turn into a signed-out
// publication.
Task<> AppStateService::checkAndRestoreAuthState(std::shared_ptr<AppStateView> view, UserStateCallback onUserState,
                                                 ProductsCallback onRestored) {
    if (_restoreCompleter) {
        // The future is held in a local because the running restore resets _restoreCompleter when
        // it ends, while this call may still be suspended on it.
        const SharedFuture<void> running = _restoreCompleter->future();
        co_await running;
        co_return;
    }
    if (_isRestoringState) co_return;
    // Both markers are set before the first co_await. Once this coroutine suspends, another call
    // can enter, and it must find the completer to wait on.
    _restoreCompleter.emplace();
    _isRestoringState = true;
    // The service can be destroyed while this coroutine is suspended, so alive is tested after the
    // awaits before any member is touched, including in the catch block.
    const Liveness alive = _scope.watch();
    try {
        // Must come before _restore, which decides on stored credentials: with remember-me off
        // they have to be gone by the time it looks for them.
        co_await clearCredentialsIfRememberDisabledAtStart(userStateNotifier.value());
        if (alive) co_await _restore(view, onUserState, onRestored);
    } catch (const std::exception& e) {
        if (alive) {
            log::error(QStringLiteral("❌ Error in state restoration: ") + QString::fromUtf8(e.what()));
            // The guard is created at the moment of failure, not taken over from _restore, whose
            // own guards ended with its frame.
            const AccountWriteGuard guard = AccountWriteGuard::teardown(QStringLiteral("auth-state restore"));
            publishRestoreSignedOut(guard, onUserState, QStringLiteral("restore failure publication"));
        }
    }
    if (!alive) co_return;
    // Whatever way the restore ended, it is over: a later tick or restore must not wait for it.
    _isRestoringState = false;
    if (_restoreCompleter) {
        // Completed before it is dropped, because the calls that joined at the top are waiting on
        // this completer's future.
        _restoreCompleter->complete();
        _restoreCompleter.reset();
    }
}

// Forgets the previous session's stored account data when the remember-me preference is off. A
// state of loginNormal returns at once, so an account already signed in does not lose its
// credentials. An injected _secure takes precedence over the shared keyring instance.
Task<> AppStateService::clearCredentialsIfRememberDisabledAtStart(UserState state) {
    if (state == UserState::loginNormal) co_return;
    SecureStorageService& keyring = _secure ? *_secure : SecureStorageService::instance();
    const bool remember = co_await keyring.getRememberCredentialsPreference();
    if (remember) co_return;
    log::info(QStringLiteral("🧹 Remember-me is off: forgetting the previous session's account data"));
    co_await keyring.clearCredentialsIfRememberDisabled();
}

// Tells the callback first and the notifier second. If the guard refuses the purpose, neither
// hears anything and the result is false.
bool AppStateService::publishRestoreSignedOut(const AccountWriteGuard& guard, const UserStateCallback& onUserState,
                                              const QString& purpose) {
    if (!guard.permits(purpose)) return false;
    if (onUserState) onUserState(UserState::notLogin);
    userStateNotifier.setValue(UserState::notLogin);
    return true;
}

// The guard, view and purpose are taken by value so that they live in the coroutine frame across
// the delay. Returns true only if the login page was actually requested.
Task<bool> AppStateService::navigateToLoginAfterTeardownDelay(qint64 delayMs, AccountWriteGuard guard, std::shared_ptr<AppStateView> view,
                                                              QString purpose) {
    const Liveness alive = _scope.watch();
    co_await _clock.delay(delayMs);
    // Everything is checked after the wait, since the service, the view or the account session may
    // have changed during it. alive is tested first, and the null test on view must precede
    // isMounted().
    if (!alive || !view || !view->isMounted() || !guard.permits(purpose)) co_return false;
    view->navigateToLogin();
    co_return true;
}

namespace {
// Handles its own std::exception failures with a warning, so a failed fetch does not end the
// spawned task with an error. It works on the bare pointer it is given: callers test it for null,
// and the service must outlive the task.
Task<> fetchRemoteConfig(RemoteConfigService* remote, bool force) {
    try {
        const RemoteConfigPtr fetched = co_await remote->fetchConfig(force);
        Q_UNUSED(fetched);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Remote configuration fetch failed: ") + QString::fromUtf8(e.what()));
    }
}
} // namespace

// Returns without waiting for the fetch, which runs as a task of _scope. Does nothing when no
// remote configuration service is set. Unlike onAppForeground, it does not force the fetch.
void AppStateService::refreshRemoteConfigIfDue() {
    if (_remoteConfig) _scope.spawn(QStringLiteral("AppStateService.remoteConfigIfDue"), fetchRemoteConfig(_remoteConfig, false));
}

// Starts two independent tasks and returns. Neither waits for the other, so a slow configuration
// fetch does not hold back the credential notice.
void AppStateService::onAppForeground(std::shared_ptr<AppStateView> view) {
    log::info(QStringLiteral("🔄 App returned to foreground"));
    if (_remoteConfig) _scope.spawn(QStringLiteral("AppStateService.foregroundRemoteConfig"), fetchRemoteConfig(_remoteConfig, true));
    _scope.spawn(QStringLiteral("AppStateService.checkForPendingCredentialError"), _checkForPendingCredentialError(std::move(view)));
}

// A forced sign-out that happened while nobody was looking (window hidden) is told now, once.
Task<> AppStateService::_checkForPendingCredentialError(std::shared_ptr<AppStateView> view) {
    const QString caller = QStringLiteral("checkForPendingCredentialError");
    const std::optional<Json> flag = co_await SafeStorageService::instance().readBlocking(QStringLiteral("pendingCredentialError"), caller, 2000);
    // Only a JSON boolean true counts. A missing value, false or a value of another type ends the
    // check and leaves storage as it was.
    if (!flag || !flag->is_boolean() || !flag->get<bool>()) co_return;
    const AccountWriteGuard guard = AccountWriteGuard::teardown(QStringLiteral("pending credential-error notice"));
    // Removed before the message is shown, so an exception while showing it does not bring the
    // same notice back on the next return to the foreground.
    co_await safeRemoveFromStorage(QStringLiteral("pendingCredentialError"), guard);
    try {
        if (view && view->isMounted()) {
            // The view may have no localizations, in which case the English text is used.
            const AppLocalizations* l10n = view->l10n();
            view->showError(l10n ? l10n->text(u"loginCredentialsChanged")
                                 : QStringLiteral("Your login credentials have changed. Please log in again."),
                            5000);
            // The login page follows one second after the message. The helper checks the view and
            // guard again after that second, so a view closed meanwhile is left alone.
            const bool navigated =
                co_await navigateToLoginAfterTeardownDelay(1000, guard, view, QStringLiteral("pending credential-error login navigation"));
            Q_UNUSED(navigated);
        }
        // Leaves on the normal path, so the navigation below the catch block runs only after an
        // exception.
        co_return;
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error showing credential error message: ") + QString::fromUtf8(e.what()));
    }
    // The error path goes to the login page at once, without the delay, but under the same view
    // and guard conditions.
    if (view && view->isMounted() && guard.permits(QStringLiteral("pending credential-error login navigation (error path)")))
        view->navigateToLogin();
}

// Signs out after the server's refusal of the credentials was confirmed. With a mounted view the
// work goes through handleCredentialChange, which receives the callback; without one the teardown
// is done here directly. The label tells the callers apart and is the stem of each guard purpose.
Task<> AppStateService::_signOutForCredentialError(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, QString label) {
    const AccountWriteGuard guard = AccountWriteGuard::teardown(label);
    // Cleared first, because _restore signs out whenever it finds this flag set; left behind, it
    // would end the next restore the same way.
    co_await safeRemoveFromStorage(QStringLiteral("credentialErrorConfirmed"), guard);
    if (!view || !view->isMounted()) {
        // With no view to involve, the steps run in a fixed order: the VPN goes down, the account
        // data is removed, and only then is the callback told.
        co_await disconnectVpnForLogout(QStringLiteral("credential error"));
        co_await _teardownAccountData(guard);
        if (guard.permits(label + QStringLiteral(" state callback")) && onUserState) onUserState(UserState::notLogin);
    } else {
        co_await handleCredentialChange(view, onUserState, guard);
    }
    if (guard.permits(label + QStringLiteral(" publication"))) publishSignedOut();
}

// Checks stored credentials against the server for a session that has not yet fetched. Only a
// closed account or a confirmed refusal has an effect, namely a sign-out; the products that come
// back are not used here.
Task<> AppStateService::revalidateStoredSignIn(std::shared_ptr<AppStateView> view, UserStateCallback onUserState) {
    // Once per sign-in session: a sign-in or a restore that fetched through one already checked.
    const bool alreadyChecked = _verifiedSessionGeneration == AuthSessionGeneration::current();
    if (alreadyChecked || userStateNotifier.value() == UserState::notLogin || !view || !view->isMounted()) co_return;
    // Recorded before the fetch is awaited, so a second call in the same session returns instead
    // of fetching too. For example, if current() is 7, the first call stores 7 and the next finds
    // 7 equal to 7; a session numbered 8 would be checked again. An unmounted view returns
    // earlier, without using up the check.
    _verifiedSessionGeneration = AuthSessionGeneration::current();
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("restore sign-in revalidation"));
    log::info(QStringLiteral("🔐 Checking the stored credentials with the server"));
    const ProductsFetchResult check = co_await _refresh.getProductsWithSource();
    // If the session changed during the fetch, the answer concerns an account that is no longer
    // current and must not sign out its successor.
    if (!guard.canWrite()) co_return;
    // A rejected outcome alone does not sign out: the stored credentialErrorConfirmed flag must be
    // set as well. A closed account needs no such confirmation.
    if (check.outcome == ProductsFetchOutcome::accountClosed) {
        co_await _signOutForClosedAccount(view, onUserState, QStringLiteral("restore revalidation account-closed"));
    } else if (check.outcome == ProductsFetchOutcome::credentialsRejected && storedFlag("credentialErrorConfirmed")) {
        log::warn(QStringLiteral("🔴 Stored credentials refused on revalidation - logging out"));
        co_await _signOutForCredentialError(view, onUserState, QStringLiteral("restore revalidation credential-error"));
    }
}

// Follows the same two paths as _signOutForCredentialError, but has no stored flag to clear. The
// closing publication runs after either path, provided the guard still permits it.
Task<> AppStateService::_signOutForClosedAccount(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, QString label) {
    log::warn(QStringLiteral("🚫 Account closed during state restoration - logging out"));
    const AccountWriteGuard guard = AccountWriteGuard::teardown(label);
    if (view && view->isMounted()) {
        co_await handleAccountClosed(view, onUserState, guard);
    } else {
        co_await disconnectVpnForLogout(QStringLiteral("account closed"));
        co_await _teardownAccountData(guard);
        if (guard.permits(label + QStringLiteral(" state callback")) && onUserState) onUserState(UserState::notLogin);
    }
    if (guard.permits(label + QStringLiteral(" publication"))) publishSignedOut();
}

// Works in stages: credentials, cached products and selection, a fetch if the cache is empty or
// stale, then user state, node and publication. The guard is asked again after awaits because a
// new sign-in or a user's selection can intervene; a refusal ends the restore quietly and leaves
// what is already published in place.
Task<> AppStateService::_restore(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, ProductsCallback onRestored) {
    const quint64 revisionAtStart = selectionRevision;
    const AccountWriteGuard teardown = AccountWriteGuard::teardown(QStringLiteral("auth-state restore"));
    // A selection the user makes meanwhile ends the restore's right to write.
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("stored WHMCS credential read and selection"),
                                                               [this, revisionAtStart] { return selectionRevision == revisionAtStart; });
    // The exception is caught in checkAndRestoreAuthState, which then publishes the signed-out
    // state.
    if (!_account) throw std::runtime_error("account services not available");
    const StoredCredentialsStatus status = co_await _account->hasStoredCredentialsWithStatus();
    if (!guard.permits(QStringLiteral("stored WHMCS credential result"))) co_return;
    // A keychain that can't be read right now says nothing about whether credentials exist.
    // Returning without publishing keeps the user from being shown as signed out for a passing
    // failure.
    if (status.isTransientFailure) {
        log::warn(QStringLiteral("⚠️ Keychain temporarily unavailable; skipping auth state restoration"));
        co_return;
    }
    if (!status.hasCredentials) {
        publishRestoreSignedOut(teardown, onUserState, QStringLiteral("restore no-credentials publication"));
        co_return;
    }
    log::info(QStringLiteral("🔐 WHMCS credentials detected"));
    if (storedFlag("credentialErrorConfirmed")) {
        log::warn(QStringLiteral("🔴 Credential error confirmed during state restoration - logging out"));
        co_await _signOutForCredentialError(view, onUserState, QStringLiteral("restore credential-error"));
        co_return;
    }
    // The sign-out paths above cope without a view, but everything from here on needs one. Later
    // lines use view without a null test and check only isMounted().
    if (!view || !view->isMounted()) co_return;

    ProductState loaded = co_await ProductService::loadProductState(guard);
    if (!guard.permits(QStringLiteral("loaded selection reconciliation"))) co_return;
    ProductState state = loaded;
    // A selection from the xboard provider is taken as loaded; any other is first reconciled with
    // ensureValidSelectedProduct.
    if (loaded.sourceProvider != AuthProvider::xboard) {
        ProductState reconciled = co_await ensureValidSelectedProduct(loaded, guard);
        state = reconciled;
    }
    if (!guard.permits(QStringLiteral("reconciled selection publication"))) co_return;
    // A selection is stored but could not be decrypted. While this is set, the code below does not
    // put another product in its place, so the stored one is not overwritten by a guess.
    preservingUndecryptableSelection = state.selectedProductUndecryptable && !state.selectedProduct;
    std::optional<UserProductsResponse> saved = state.selectedProduct;
    // The interval arrives in seconds and is compared in milliseconds. 7200 becomes 7,200,000,
    // which the log lines show as 2 hours; their integer division drops fractions, so 5400 shows
    // as 1 hour.
    const qint64 intervalMs = (co_await _getRefreshInterval()) * 1000;
    QList<UserProductsResponse> products = state.products;
    bool stale = false;
    const CacheStamp stamp = cacheStamp(_clock);
    const std::optional<qint64> age = stamp.ageMs;
    // Only a cache with products in it is judged. An empty one is fetched in any case and keeps
    // stale false, which is how the log tells missing from stale.
    if (!products.isEmpty()) {
        if (storedFlag("credentialErrorConfirmed")) {
            log::warn(QStringLiteral("🔴 Credential error flag detected - forcing fresh fetch instead of using cache"));
            stale = true;
        } else if (stamp.unparsable()) {
            // An unreadable time would keep every later start from judging the cache: it goes.
            log::warn(QStringLiteral("⚠️ Bad cache timestamp (%1), clearing: not an ISO-8601 time").arg(*stamp.text));
            co_await safeRemoveFromStorage(QStringLiteral("lastProductRefresh"), guard);
            stale = true;
        } else if (age) {
            // The limit itself still counts as fresh: with an interval of 7,200,000 ms, an age of
            // 7,200,000 is used from the cache and 7,200,001 is fetched again.
            stale = *age > intervalMs;
            log::info(QStringLiteral("📊 Cache age: %1 minutes, refresh interval: %2 hours, stale: %3")
                          .arg(*age / 60000)
                          .arg(intervalMs / 3600000)
                          .arg(stale ? QStringLiteral("true") : QStringLiteral("false")));
        } else {
            log::warn(QStringLiteral("⚠️ No cache timestamp found, treating as stale"));
            stale = true;
        }
    }
    if (products.isEmpty() || stale) {
        // This fetch also tests the credentials, so the session is marked as checked and
        // revalidateStoredSignIn does not ask the server a second time.
        _verifiedSessionGeneration = AuthSessionGeneration::current();
        log::info(QStringLiteral("🔄 Cache is %1, fetching fresh product data...").arg(stale ? QStringLiteral("stale") : QStringLiteral("missing")));
        try {
            ProductsFetchResult fetched = co_await _refresh.getProductsWithSource();
            if (!guard.permits(QStringLiteral("restore fetch reconciliation"))) co_return;
            if (fetched.outcome == ProductsFetchOutcome::supersededBySuccessor) {
                log::info(QStringLiteral("⏭️ Restore: product fetch abandoned (a newer sign-in owns this session); leaving the cached "
                                         "selection and cache untouched"));
                co_return;
            }
            // Tested before the product list, so a closed account signs out even if products came
            // with the answer.
            if (fetched.outcome == ProductsFetchOutcome::accountClosed) {
                co_await _signOutForClosedAccount(view, onUserState, QStringLiteral("restore account-closed"));
                co_return;
            }
            if (!fetched.products.isEmpty()) {
                log::info(QStringLiteral("✅ Got fresh products from server: %1 products").arg(fetched.products.size()));
                // A match takes the product from the fresh list in place of the saved copy.
                // Without one there are three cases: an undecryptable selection stays unset, no
                // saved selection takes the first usable product, and a saved product missing from
                // the list is kept.
                std::optional<UserProductsResponse> selection = ProductService::matchStoredProduct(saved, fetched.products);
                if (!selection) {
                    if (state.selectedProductUndecryptable && !saved) selection = std::nullopt;
                    else if (!saved) selection = ProductService::pickFirstUsableProduct(fetched.products);
                    else {
                        log::info(QStringLiteral("⏸️ Retaining saved subscription absent from returned list"));
                        selection = saved;
                    }
                }
                // Skipped when there is no selection, which leaves an undecryptable stored one
                // untouched. products and saved change only after this step, so an exception here
                // falls back to the cached list and the earlier selection.
                if (selection) co_await persistSelectedProductLocally(selection, guard);
                products = fetched.products;
                saved = selection;
            } else if (fetched.outcome == ProductsFetchOutcome::credentialsRejected && storedFlag("credentialErrorConfirmed")) {
                log::warn(QStringLiteral("🔴 Fresh fetch returned empty due to credential error - logging out"));
                co_await _signOutForCredentialError(view, onUserState, QStringLiteral("restore fresh-fetch credential-error"));
                co_return;
            } else if (!products.isEmpty()) {
                log::warn(QStringLiteral("⚠️ Fresh fetch returned empty (non-credential error), will use cache"));
            } else {
                log::warn(QStringLiteral("⚠️ No fresh products and no cached products available"));
            }
        } catch (const std::exception& e) {
            // A failed fetch does not end the restore. With cached products it goes on using them,
            // even if stale; without any it takes the offline branch below.
            log::warn(QStringLiteral("⚠️ Could not fetch fresh products, using cache if available: ") + QString::fromUtf8(e.what()));
        }
    } else {
        log::info(QStringLiteral("✅ Using cached products (age: %1 minutes, %2 products)").arg(age.value_or(0) / 60000).arg(products.size()));
    }
    // Neither cache nor server gave products. Only the saved selection is published; the user
    // state is not changed, no node is restored and onRestored is not called.
    if (products.isEmpty()) {
        if (guard.permits(QStringLiteral("offline saved selection publication"))) {
            selectedProductNotifier.setValue(saved);
            preservingUndecryptableSelection = state.selectedProductUndecryptable;
            _selectionRestored = true;
        }
        co_return;
    }
    // The flag is read again because it may have been set during the awaits above. If so, the
    // cached products must not be published as a working sign-in.
    if (!guard.permits(QStringLiteral("restore user-state publication")) || storedFlag("credentialErrorConfirmed")) co_return;
    if (_account) _account->markAuthenticatedSession(guard);
    const UserState userState = computeUserState(products);
    if (onUserState) onUserState(userState);
    userStateNotifier.setValue(userState);

    // The stored node, rebuilt against the products; a node of another package is not restored.
    std::optional<SelectedNode> node;
    // Starts as the saved selection and may move to the product that owns the stored node. promote
    // records that move, so that the new selection is also written to storage before it is
    // published.
    std::optional<UserProductsResponse> publishProduct = saved;
    bool promote = false;
    try {
        const std::optional<Json> stored = co_await SelectedNodeStore::read(QStringLiteral("AppStateService.restore"));
        const std::optional<Json> record = decodeStoredNode(stored);
        // Nothing stored is normal and stays silent; the warning is only for stored data that did
        // not decode.
        if (stored && !record) log::warn(QStringLiteral("⚠️ Stored node was invalid JSON, skipping restoration"));
        if (record) {
            auto owner = memberText(*record, "productUuid");
            if (!owner) owner = memberText(*record, "packageUuid");
            // The node is refused only when both sides are known and differ. A record without an
            // owner id, or a restore without a saved selection, goes on to the branches below.
            if (saved && owner && !ProductService::productMatchesUuid(*saved, *owner)) {
                log::info(QStringLiteral("⏸️ Ignoring saved node from a different subscription"));
            } else if (AutoNode::isAutoNode(*record)) {
                log::info(QStringLiteral("🔄 Restoring auto node during app startup"));
                std::optional<UserProductsResponse> found = owner ? ProductService::findProductByUuid(products, owner) : std::nullopt;
                if (owner) {
                    log::info(found ? QStringLiteral("✅ Found auto node product by UUID during startup: ") + formatUuidPrefix(*owner)
                                    : QStringLiteral("⚠️ Could not find product by UUID during startup: ") + formatUuidPrefix(*owner));
                }
                // A package whose id changed on the server is still found by the name it was stored with.
                if (const auto name = memberText(*record, "productName"); !found && name && !name->isEmpty()) {
                    found = productNamed(products, *name);
                    log::info(found ? QStringLiteral("✅ Found auto node product by name during startup: ") + *name
                                    : QStringLiteral("⚠️ Could not find product by name during startup: ") + *name);
                }
                // The saved selection comes first, then the product found by id or name, then the
                // first usable one. The lookup above therefore decides the target only when
                // nothing was saved.
                std::optional<UserProductsResponse> target = saved ? saved : found;
                if (!target) target = ProductService::pickFirstUsableProduct(products);
                if (target) {
                    if (!preservingUndecryptableSelection && !productsMatch(saved, target)) {
                        publishProduct = target;
                        promote = true;
                    }
                    // Done even when the promotion was held back for an undecryptable selection,
                    // so a node can be published while the selected product stays empty.
                    node = NodeService::resolveLiveAutoNode(SelectedNode{*record}, *target);
                } else {
                    log::warn(QStringLiteral("❌ Could not find suitable product for auto node during app startup"));
                }
            } else {
                // The presence of a protocolType text decides which of the two record formats is
                // parsed.
                const bool newSystem = memberText(*record, "protocolType").has_value();
                ProductNode restored = newSystem ? ProductNode{NewSystemProduct::fromJson(*record)}
                                                 : ProductNode{UserClassicVmessProduct::fromJson(*record)};
                if (!NodeService::isProtocolSupported(restored)) {
                    log::warn(QStringLiteral("⚠️ Stored node \"%1\" uses a protocol this build does not support — discarding the "
                                             "restored selection").arg(nodeName(restored)));
                } else {
                    // The node is kept even if its owner is not among the products. The owner is
                    // looked up only to decide on the promotion, and by id alone, without the name
                    // search used for auto nodes.
                    node = SelectedNode{restored};
                    const auto found = owner ? ProductService::findProductByUuid(products, owner) : std::nullopt;
                    if (!preservingUndecryptableSelection && found && !productsMatch(saved, found)) {
                        publishProduct = found;
                        promote = true;
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // A node that can't be restored does not stop the restore: the default below fills in if
        // node is still empty and there is a product.
        log::error(QStringLiteral("❌ Error restoring node during app startup: ") + QString::fromUtf8(e.what()));
    }
    // Covers every way of arriving without a node: none stored, invalid, from another
    // subscription, unsupported or failed. Without a product nothing is built and an empty node is
    // published.
    if (!node && publishProduct) {
        if (auto autoNode = NodeService::buildDefaultAutoNode(*publishProduct)) {
            log::info(QStringLiteral("🎯 Created default WHMCS auto node with %1 servers").arg(autoNode->nodeCount()));
            node = SelectedNode{*autoNode};
        } else {
            log::warn(QStringLiteral("⚠️ No WHMCS nodes available for default auto node"));
        }
    }
    if (promote) co_await persistSelectedProductLocally(publishProduct, guard);
    // Asked again because reading the node and saving the selection both suspend; a selection the
    // user made meanwhile must not be replaced by the restored one.
    if (!guard.permits(QStringLiteral("restore products/selection publication"))) co_return;
    publishProducts(products, ProductsPublicationOutcome::fetched);
    _selectionRestored = true;
    // The node before its package: a listener of the package finds the restored node in place
    // and never takes the package's automatic node for a missing one.
    selectedNodeNotifier.setValue(node);
    selectedProductNotifier.setValue(publishProduct);
    // A published product ends the preserving state. With none, the state carries on as loaded.
    preservingUndecryptableSelection = publishProduct ? false : state.selectedProductUndecryptable;
    if (publishProduct && view->isMounted() && view->l10n()) {
        QMap<QString, AutoNode> countries = generateCountryAutoNodes(*publishProduct, *view->l10n());
        if (guard.permits(QStringLiteral("restore country nodes publication"))) updateCountryAutoNodes(countries);
    }
    if (onRestored) onRestored(publishProduct, node, products);

    const CacheStamp now = cacheStamp(_clock);
    if (now.unparsable()) log::warn(QStringLiteral("Failed to parse lastProductRefresh: ") + *now.text);
    const std::optional<qint64> ageNow = now.ageMs;
    // A missing time counts as due. If the fetch above failed and the old time is still stored,
    // its age is still over the interval, so the server is tried once more here. The log shows a
    // missing age as 0 minutes.
    if ((!ageNow || *ageNow > intervalMs) && guard.permits(QStringLiteral("restore follow-up refresh")) && view->isMounted()) {
        log::info(QStringLiteral("💫 Cache age: %1min, interval: %2h - refreshing from server")
                      .arg(ageNow.value_or(0) / 60000)
                      .arg(intervalMs / 3600000));
        co_await refreshFromServer(view, publishProduct, node, onRestored);
    }
}

// Saves and publishes the products of a new sign-in. The guard is checked on both sides of the
// save; if it fails either time, the result is supersededBySuccessor and nothing is published.
Task<LoginPublicationOutcome> AppStateService::handleLoginSuccess2(QList<UserProductsResponse> products, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("login-success product cache"))) co_return LoginPublicationOutcome::supersededBySuccessor;
    co_await ProductService::saveProductState(guard, products, true, AuthProvider::whmcs);
    if (!guard.canWrite()) {
        log::info(QStringLiteral("⏭️ Login success: the session changed while the products cache was being saved — standing down"));
        co_return LoginPublicationOutcome::supersededBySuccessor;
    }
    // The sign-in itself counts as the check for this session, so revalidateStoredSignIn returns
    // early.
    _verifiedSessionGeneration = AuthSessionGeneration::current();
    publishProducts(products, ProductsPublicationOutcome::unknown);
    _selectionRestored = true;
    // The first product is selected as it comes, without the search for a usable one that _restore
    // makes. The empty test is required because first() must not be called on an empty list.
    selectedProductNotifier.setValue(products.isEmpty() ? std::nullopt : std::optional<UserProductsResponse>(products.first()));
    preservingUndecryptableSelection = false;
    // The server list of the signed-in package offers its countries from the start.
    if (!products.isEmpty()) rebuildCountryAutoNodesInViews(products.first(), guard);
    // Set last, so a listener of the user state already finds the new products and selection in
    // place.
    userStateNotifier.setValue(computeUserState(products));
    co_return LoginPublicationOutcome::applied;
}

} // namespace qn
