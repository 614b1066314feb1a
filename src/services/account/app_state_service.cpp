/*
 * Publishes the user state, products, VPN state and public IP through notifiers, and drives
 * start-up and the IP look-ups. setCollaborators has to run before initializeApp: without an
 * account backend start-up answers notLogin, and without an IP lookup the address stays unknown.
 * From then on onVpnState is the entry point: a state change arms a debounce timer, whose callback
 * spawns getCurrentIp, and a local address seen while connected leads to retries with growing
 * delays. The timers are one-shot, their ids are members where 0 means none is armed, and their
 * look-ups run as tasks of _scope. _connectGeneration tells a retry of an earlier connection from
 * a current one, and _shuttingDown keeps timers from being armed again.
 */
#include "services/account/app_state_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/products/package_usage.h"
#include "storage/auth_session_generation.h"
#include "storage/keyring_notice.h"
#include "storage/safe_storage_service.h"

#include <QHostAddress>

namespace qn {

QString vpnConnectionStateName(VpnConnectionState s) { return vpnStateName(s); }

QString refreshApplyOutcomeText(RefreshApplyOutcome o) {
    switch (o) {
    case RefreshApplyOutcome::applied: return QStringLiteral("RefreshApplyOutcome.applied");
    case RefreshApplyOutcome::supersededBySuccessor: return QStringLiteral("RefreshApplyOutcome.supersededBySuccessor");
    case RefreshApplyOutcome::supersededBySelectionChange: return QStringLiteral("RefreshApplyOutcome.supersededBySelectionChange");
    }
    // Reached only for a value outside the enumerators above. With no default label, a compiler
    // can warn when a new enumerator has no case.
    return {};
}

QString accountSignOutOutcomeText(AccountSignOutOutcome o) {
    return o == AccountSignOutOutcome::signedOut ? QStringLiteral("AccountSignOutOutcome.signedOut")
                                                 : QStringLiteral("AccountSignOutOutcome.supersededBySuccessor");
}

bool isLocalAddress(const QString& text) {
    if (text == QLatin1String("localhost")) return true;
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol) return false;
    static const std::pair<const char*, int> ranges[] = {{"10.0.0.0", 8},     {"127.0.0.0", 8},   {"100.64.0.0", 10},
                                                         {"172.16.0.0", 12},  {"192.168.0.0", 16}, {"169.254.0.0", 16}};
    for (const auto& [net, bits] : ranges)
        if (address.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits)) return true;
    return false;
}

AppStateService& AppStateService::instance() { return RootInstance<AppStateService>::get("AppStateService"); }

AppStateService::AppStateService(Clock& clock)
    : _clock(clock), _products([this] { _beginProductsPublication(); }) {}

AppStateService::~AppStateService() {
    // Timer callbacks capture this and spawn into _scope, so the timers go before the scope is
    // closed.
    _cancelAllTimersAndSubscriptions();
    _scope.close();
}

// The pointers are kept, not owned, and null is accepted. The launch schedule dereferences its
// settings without a test, so the refresh service gets the schedule only when there are settings
// behind it.
void AppStateService::setCollaborators(AccountBackend* account, AppStateVpn* vpn, IpLookup* ip, SettingsService* settings) {
    _account = account;
    _vpn = vpn;
    _ip = ip;
    _settings = settings;
    _refresh.setAccountBackend(account);
    _launchSchedule.settings = settings;
    _refresh.setNotificationSchedule(settings ? &_launchSchedule : nullptr);
}

// ---- user state and publication ------------------------------------------------------------------

UserState AppStateService::computeUserState(const QList<UserProductsResponse>& products) {
    // One active package anywhere decides for loginNormal at once. Otherwise a suspended package
    // outranks the rest: one expired and one suspended package give loginSuspended, two expired
    // ones loginExpired.
    if (products.isEmpty()) return UserState::loginInactive;
    bool anyPackages = false;
    bool anySuspended = false;
    for (const auto& p : products) {
        if (!p.package || p.package->isEmpty()) continue;
        anyPackages = true;
        for (const auto& pkg : *p.package) {
            if (isActivePackageStatus(pkg.status)) return UserState::loginNormal;
            anySuspended = anySuspended || isSuspendedPackageStatus(pkg.status);
        }
    }
    if (anyPackages) return anySuspended ? UserState::loginSuspended : UserState::loginExpired;
    // Reached only when no product carries a package, so classic or newSystem entries never lift
    // an account whose packages have all lapsed.
    for (const auto& p : products)
        if ((p.classic && !p.classic->isEmpty()) || (p.newSystem && !p.newSystem->isEmpty())) return UserState::loginNormal;
    return UserState::loginInactive;
}

// Moves the pending outcome to the public field and resets it, so an outcome describes one
// publication; a publication that set none is recorded as unknown.
void AppStateService::_beginProductsPublication() {
    lastProductsPublicationOutcome = _pendingProductsPublicationOutcome;
    _pendingProductsPublicationOutcome = ProductsPublicationOutcome::unknown;
}

void AppStateService::publishProducts(QList<UserProductsResponse> products, ProductsPublicationOutcome outcome) {
    // Stored before the value is set, because the notifier's hook, _beginProductsPublication,
    // takes the outcome from here.
    _pendingProductsPublicationOutcome = outcome;
    _products.setValue(std::move(products));
}

void AppStateService::publishSignedOut() {
    // Made from the packages cleared here, before anyone hears of it: the next account must not see them.
    countryAutoNodes.clear();
    userStateNotifier.setValue(UserState::notLogin);
    // The signedOut outcome lets a listener tell this empty list from that of an account without
    // products.
    publishProducts({}, ProductsPublicationOutcome::signedOut);
    selectedProductNotifier.setValue(std::nullopt);
    preservingUndecryptableSelection = false;
    selectedNodeNotifier.setValue(std::nullopt);
}

// ---- start-up ------------------------------------------------------------------------------------

Task<> AppStateService::initializeApp() {
    isLoadingNotifier.setValue(true);
    try {
        const auto seeded = _vpn ? _vpn->authoritativeState() : std::nullopt;
        vpnStateNotifier.setValue(seeded.value_or(VpnConnectionState::disconnected));
        // onVpnState drops every state until this flag is set. Setting it after the seed keeps the
        // seed from overwriting a delivered state; setting it before initialize() lets states that
        // arrive during that wait through.
        _vpnStateSubscribed = true;
        if (_vpn) co_await _vpn->initialize();
        // Not awaited: the first screen does not wait for the origin's network look-ups.
        if (_vpn) _scope.spawn(QStringLiteral("AppStateService.startupOrigin"), _vpn->prepareOriginAtStartup());
        log::info(QStringLiteral("AppStateService: Starting initial IP fetch with synchronized VPN state: ") +
                  vpnConnectionStateName(vpnStateNotifier.value()));
        _scope.spawn(QStringLiteral("AppStateService.initialIp"), getCurrentIp(true, vpnStateNotifier.value()));
    } catch (const std::exception& e) {
        // A VPN failure ends only this part of the start; the sign-in state is still worked out
        // below.
        log::error(QStringLiteral("Error initializing VPN service: ") + QString::fromUtf8(e.what()));
    }
    // Created before the waits in getInitialState and tested after them, when the state is about
    // to be published.
    const AccountWriteGuard guard = AccountWriteGuard::teardown(QStringLiteral("startup initial state"));
    const UserState state = co_await getInitialState();
    publishInitialUserState(state, guard);
}

// The checks run in order of precedence: an unfinished sign-out, a missing account backend, cached
// products during a transient keyring failure, then stored credentials. An exception in any of
// them is logged and ends as notLogin.
Task<UserState> AppStateService::getInitialState() {
    try {
        // A sign-out that did not finish is finished before anybody is shown as signed in.
        const bool pending = SafeStorageService::instance().readBool(QString::fromLatin1(kPendingSignOutKey),
                                                                     QStringLiteral("AppStateService")).value_or(false);
        if (pending) {
            log::warn(QStringLiteral("🔐 Initial state: completing a sign-out that did not finish"));
            // The result is not used: the person is shown as signed out even when the teardown
            // could not be completed.
            co_await completePendingSignOut();
            co_return UserState::notLogin;
        }
        if (!_account) co_return UserState::notLogin;
        const StoredCredentialsStatus status = co_await _account->hasStoredCredentialsWithStatus();
        // With the credentials unreadable for the moment, cached products are enough to count as
        // signed in. An empty cache decides nothing, and the credential test below still applies.
        if (status.isTransientFailure) {
            log::warn(QStringLiteral("⚠️ Initial state: Keychain temporarily unavailable (using cache if available)"));
            const auto guard = AccountWriteGuard::session(QStringLiteral("initial-state cached product load"));
            ProductState cached = co_await ProductService::loadProductState(guard);
            if (!cached.products.isEmpty()) co_return UserState::loginNormal;
        }
        if (status.hasCredentials) {
            log::info(QStringLiteral("🔐 Initial state: WHMCS credentials found"));
            co_return UserState::loginNormal;
        }
        // Why the person has to sign in: the keyring would not give the stored sign-in. No keyring
        // at all is worth a word only when an account was signed in here.
        if (status.keyringFailure &&
            (*status.keyringFailure != KeyringFailure::unavailable ||
             SafeStorageService::instance().readString(QStringLiteral("currentUserEmail"), QStringLiteral("AppStateService")).value_or(QString()).size() > 0))
            KeyringNotice::instance().report(KeyringNoticeKind::unreadableAtStart);
        log::info(QStringLiteral("🔓 Initial state: No authentication found"));
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error getting initial state: ") + QString::fromUtf8(e.what()));
    }
    co_return UserState::notLogin;
}

void AppStateService::publishInitialUserState(UserState state, const AccountWriteGuard& guard) {
    // A refused guard leaves the user state as it is, but loading ends either way, so the
    // interface does not wait forever.
    if (guard.permits(QStringLiteral("startup initial user-state publication"))) userStateNotifier.setValue(state);
    isLoadingNotifier.setValue(false);
}

// ---- VPN state and public IP -----------------------------------------------------------------------

void AppStateService::onVpnState(VpnConnectionState state) {
    if (!_vpnStateSubscribed) return;
    const VpnConnectionState previous = vpnStateNotifier.value();
    if (state == previous) {
        log::info(QStringLiteral("AppStateService: VPN state received (%1) is same as current. Ignoring.").arg(vpnConnectionStateName(state)));
        return;
    }
    log::info(QStringLiteral("AppStateService: VPN state changed to: %1. Previous: %2")
                  .arg(vpnConnectionStateName(state), vpnConnectionStateName(previous)));
    vpnStateNotifier.setValue(state);
    if (_ip) _ip->onTunnelStateChanged(state);
    _ipDebounceTargetState = state;
    _clock.cancelTimer(_ipDebounceTimer);
    _ipDebounceTimer = 0;
    // Retries belong to the state that started them; a new state starts with the full number of
    // attempts.
    _clock.cancelTimer(_privateIpRetryTimer);
    _privateIpRetryTimer = 0;
    _privateIpRetryCount = 0;
    switch (state) {
    case VpnConnectionState::connected:
        // Raised on each new connection, which makes a retry scheduled under an earlier one stale.
        ++_connectGeneration;
        _armIpDebounce(state, kConnectedIpDelayMs);
        startPeriodicIpRefresh();
        break;
    case VpnConnectionState::disconnected:
        _armIpDebounce(state, kDisconnectedIpDelayMs);
        stopPeriodicIpRefresh();
        break;
    case VpnConnectionState::connecting:
        ipAddressNotifier.setValue(QString::fromLatin1(kUnknownIp));
        stopPeriodicIpRefresh();
        break;
    // Other states arm nothing. A running periodic refresh is left alone here and ends at its next
    // tick, when _ipTick finds the VPN not connected.
    default: break;
    }
}

// Delays the look-up until the state has settled. If connected arrives at 0 ms and disconnected at
// 1000 ms, onVpnState cancels the first timer before its 2100 ms are over, and one look-up runs at
// 1400 ms, for disconnected.
void AppStateService::_armIpDebounce(VpnConnectionState state, qint64 ms) {
    if (_shuttingDown) return;
    _ipDebounceTimer = _clock.startTimer(ms, [this, state] {
        _ipDebounceTimer = 0;
        if (_ipDebounceTargetState == state && vpnStateNotifier.value() == state) {
            log::info(QStringLiteral("AppStateService: Executing debounced IP update for state: ") + vpnConnectionStateName(state));
            _scope.spawn(QStringLiteral("AppStateService.debouncedIp"), getCurrentIp(true, state));
            // However the tunnel went down (a tap, the core dying), sync work held back while it ran
            // goes now: the pending upload first, then a deferred download.
            if (state == VpnConnectionState::disconnected)
                _scope.spawn(QStringLiteral("AppStateService.syncAfterDisconnect"), _retrySyncWorkAfterDisconnect());
        } else {
            log::info(QStringLiteral("AppStateService: Skipping IP update - state changed during debounce"));
        }
    });
}

Task<> AppStateService::_retrySyncWorkAfterDisconnect() {
    // Copied so that both steps use the same service even if setSettingsSync replaces it during
    // the first wait. It is never null, since that setter falls back to _ownSync.
    UserSettingsSyncService* sync = _sync;
    co_await sync->retryPendingUploadIfNeeded();
    co_await sync->retryDeferredDownloadIfPending();
}

void AppStateService::startPeriodicIpRefresh() {
    // Cancelling first keeps at most one refresh timer pending, however often this is called. The
    // timer fires once; _ipTick arms the next one.
    _clock.cancelTimer(_ipRefreshTimer);
    if (_shuttingDown) return;
    log::info(QStringLiteral("🌐 Started periodic IP refresh timer (every 5min)"));
    _ipRefreshTimer = _clock.startTimer(kIpRefreshPeriodMs, [this] {
        _ipRefreshTimer = 0;
        _scope.spawn(QStringLiteral("AppStateService.ipTick"), _ipTick());
    });
}

Task<> AppStateService::_ipTick() {
    if (vpnStateNotifier.value() != VpnConnectionState::connected) {
        stopPeriodicIpRefresh();
        co_return;
    }
    // Re-armed before the lookup so the period does not drift with the lookup's duration.
    startPeriodicIpRefresh();
    log::info(QStringLiteral("🌐 Periodic IP refresh (VPN connected)"));
    co_await getCurrentIp(false, VpnConnectionState::connected);
}

void AppStateService::stopPeriodicIpRefresh() {
    if (_ipRefreshTimer == 0) return;
    _clock.cancelTimer(_ipRefreshTimer);
    _ipRefreshTimer = 0;
    log::info(QStringLiteral("🌐 Stopped periodic IP refresh timer"));
}

void AppStateService::stopForShutdown() {
    // Set before the timers are cancelled: the arming methods and getCurrentIp test it, so work
    // still draining cannot start a timer or a look-up again.
    _shuttingDown = true;
    for (Clock::TimerId* t : {&_ipRefreshTimer, &_ipDebounceTimer, &_privateIpRetryTimer}) {
        _clock.cancelTimer(*t);
        *t = 0;
    }
}

Task<QString> AppStateService::getCurrentIp(bool forceUpdate, VpnConnectionState vpnState) {
    if (_shuttingDown) co_return ipAddressNotifier.value();
    log::info(QStringLiteral("AppStateService: getCurrentIp called. forceUpdate: %1. Effective VPN State: %2")
                  .arg(forceUpdate ? QStringLiteral("true") : QStringLiteral("false"), vpnConnectionStateName(vpnState)));
    // Taken before the wait and tested after it, on the normal path and in the catch, because
    // members must not be touched once the scope has gone.
    const Liveness alive = _scope.watch();
    try {
        // Thrown so that a missing lookup takes the same path as a failed one and publishes
        // kUnknownIp.
        if (!_ip) throw std::runtime_error("no IP lookup");
        const IpResolution resolved = co_await _ip->resolveCurrentIp(forceUpdate, vpnState);
        if (!alive) co_return resolved.ip;
        // A superseded answer still goes to the caller, but the notifier and the retry count are
        // left to the newer look-up.
        if (resolved.superseded) {
            log::info(QStringLiteral("AppStateService: IP resolution superseded (captured state: %1, live: %2); skipping "
                                     "notifier/retry/origin-IP updates")
                          .arg(vpnConnectionStateName(vpnState), vpnConnectionStateName(vpnStateNotifier.value())));
            co_return resolved.ip;
        }
        log::info(QStringLiteral("AppStateService: IPService returned: %1. Updating notifier. (VPN state: %2)")
                      .arg(redactedTag(resolved.ip), vpnConnectionStateName(vpnStateNotifier.value())));
        ipAddressNotifier.setValue(resolved.ip);
        // A local address while connected is shown, but not accepted as the public one. Returning
        // here skips the reset below, so the retry count keeps growing from one attempt to the
        // next.
        if (vpnState == VpnConnectionState::connected && isLocalAddress(resolved.ip)) {
            _schedulePrivateIpRetry(_connectGeneration);
            co_return resolved.ip;
        }
        // Any other address ends the retry series, including a local one found while the VPN is
        // not connected.
        _clock.cancelTimer(_privateIpRetryTimer);
        _privateIpRetryTimer = 0;
        _privateIpRetryCount = 0;
        co_return resolved.ip;
    } catch (const std::exception& e) {
        if (!alive) co_return QString::fromLatin1(kUnknownIp);
        log::warn(QStringLiteral("AppStateService: Error updating IP address: %1. Setting notifier to kUnknownIp.")
                      .arg(QString::fromUtf8(e.what())));
    }
    // Reached only through the catch, as each path in the try block returns. A failed look-up
    // schedules no private-address retry.
    ipAddressNotifier.setValue(QString::fromLatin1(kUnknownIp));
    co_return QString::fromLatin1(kUnknownIp);
}

void AppStateService::_schedulePrivateIpRetry(quint64 generation) {
    _clock.cancelTimer(_privateIpRetryTimer);
    _privateIpRetryTimer = 0;
    if (_shuttingDown) return;
    // The count goes back to 0 on giving up, so a later look-up, such as the periodic one, that
    // finds a local address again begins a new series.
    if (_privateIpRetryCount >= kMaxPrivateIpRetries) {
        log::info(QStringLiteral("AppStateService: Max private IP retries reached, giving up"));
        _privateIpRetryCount = 0;
        return;
    }
    // Doubles the wait with each attempt: counts 0 to 4 give 1, 2, 4, 8 and 16 seconds, 31 in all
    // besides the look-ups themselves. The sixth call finds the count at 5 and gives up.
    const qint64 seconds = qint64(1) << _privateIpRetryCount;
    ++_privateIpRetryCount;
    log::info(QStringLiteral("AppStateService: Private IP retry #%1 in %2s (gen=%3)").arg(_privateIpRetryCount).arg(seconds).arg(generation));
    _privateIpRetryTimer = _clock.startTimer(seconds * 1000, [this, generation] {
        _privateIpRetryTimer = 0;
        _scope.spawn(QStringLiteral("AppStateService.privateIpRetry"), _privateIpRetryFired(generation));
    });
}

Task<> AppStateService::_privateIpRetryFired(quint64 generation) {
    // The count is not reset here, because by now it belongs to the newer connection.
    if (generation != _connectGeneration) {
        log::info(QStringLiteral("AppStateService: Stale retry (gen %1 != %2), ignoring").arg(generation).arg(_connectGeneration));
        co_return;
    }
    if (vpnStateNotifier.value() != VpnConnectionState::connected) {
        _privateIpRetryCount = 0;
        co_return;
    }
    // Forced, unlike the periodic refresh. If the address is still local, getCurrentIp calls
    // _schedulePrivateIpRetry again with the count already raised, which gives the next, longer
    // wait.
    co_await getCurrentIp(true, VpnConnectionState::connected);
}

} // namespace qn
