#pragma once
// Values the application state publishes and the outcomes of its operations.
#include "core/async/task.h"
#include "models/products/product_models.h"
#include "models/whmcs/whmcs_account.h"
#include "services/account/ticket_credentials.h"
#include "storage/secure_storage_service.h"
#include "services/settings/sync_apply_types.h"
#include "services/vpn/vpn_connection_state.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <concepts>
#include <functional>
#include <map>
#include <optional>

namespace qn {

class AppLocalizations;
class AccountWriteGuard;
struct V2RayServicePackage;

// Declared order is fixed.
QString vpnConnectionStateName(VpnConnectionState s);

enum class ProductsPublicationOutcome { unknown, fetched, serverConfirmedEmpty, signedOut };
enum class SelectionChangeReason { userSwitch, refreshResolved, restoreResolved, autoPick };
enum class SelectionResolution { matchedByUuid, matchedByName, defaultedNoSaved, defaultedUnmatched };
enum class RefreshApplyOutcome { applied, supersededBySuccessor, supersededBySelectionChange };
enum class LoginPublicationOutcome { applied, supersededBySuccessor };
QString selectionResolutionName(SelectionResolution r);
QString refreshApplyOutcomeText(RefreshApplyOutcome o);
QString accountSignOutOutcomeText(AccountSignOutOutcome o);

// A current value and listeners called synchronously when a different value is set. Records
// compared by identity (products, nodes, settings) count as different on every set.
template <typename T, bool CompareValues = true>
class ValueNotifier {
public:
    using Listener = std::function<void()>;
    explicit ValueNotifier(T initial = T{}) : _value(std::move(initial)) {}
    const T& value() const { return _value; }
    void setValue(T v) {
        if constexpr (CompareValues) {
            if (v == _value) return;
        }
        _value = std::move(v);
        notify();
    }
    int addListener(Listener l) {
        _listeners.emplace(++_nextId, std::move(l));
        return _nextId;
    }
    void removeListener(int id) { _listeners.erase(id); }

protected:
    void notify() {
        const auto listeners = _listeners;
        for (const auto& [id, l] : listeners) l();
    }
    T _value;

private:
    std::map<int, Listener> _listeners;
    int _nextId = 0;
};

// The published product list: every set first hands over the outcome of this publication; the
// listeners hear of it unless the very same list is set again.
class ProductsPublicationNotifier : public ValueNotifier<QList<UserProductsResponse>, false> {
public:
    explicit ProductsPublicationNotifier(std::function<void()> beginPublication)
        : _beginPublication(std::move(beginPublication)) {}
    void setValue(QList<UserProductsResponse> v) {
        _beginPublication();
        if (!v.isEmpty() && v.isSharedWith(_value)) return;
        _value = std::move(v);
        notify();
    }

private:
    std::function<void()> _beginPublication;
};

struct IpResolution {
    QString ip;
    bool superseded = false;
};

// "localhost" and IPv4 addresses in private, loopback, shared, link-local ranges.
bool isLocalAddress(const QString& text);

// A refusal of the tunnel side to let downloaded settings be written now.
struct SettingsApplyRefusal {
    DownloadDeferralReason reason = DownloadDeferralReason::operationInFlight;
    QString text;
};

// One admitted settings apply: no tunnel operation runs while it commits.
class SettingsApplyLease {
public:
    virtual ~SettingsApplyLease() = default;
    // A refusal left by a tunnel claim that arrived after admission.
    virtual std::optional<SettingsApplyRefusal> pendingRefusal() const = 0;
    // The point of no return; a refusal when the tunnel moved since admission.
    virtual std::optional<SettingsApplyRefusal> beginCommit() = 0;
    // Closes the lease once; true when the tunnel moved during the commit (the VPN owes a re-apply).
    virtual bool release() = 0;
    virtual qint64 revisionAtAdmission() const = 0;
};
using SettingsApplyAdmission = std::variant<std::shared_ptr<SettingsApplyLease>, SettingsApplyRefusal>;

// What the application state needs of the VPN service.
class AppStateVpn {
public:
    virtual ~AppStateVpn() = default;
    virtual std::optional<VpnConnectionState> authoritativeState() const = 0;
    virtual Task<> initialize() = 0;
    virtual Task<> disconnect() = 0;
    virtual Task<> clearSystemProxy() = 0;
    virtual Task<SettingsApplyAdmission> admitSettingsApply(QString label) = 0;
    virtual Task<std::optional<SettingsApplyRefusal>> refuseBeforeCommitOnNativeOperation(QString label) = 0;
    // Start-up: a legacy unmarked origin is purged, then the origin is captured while the tunnel is down.
    virtual Task<> prepareOriginAtStartup() { co_return; }
};

// Public IP lookups.
class IpLookup {
public:
    virtual ~IpLookup() = default;
    virtual Task<IpResolution> resolveCurrentIp(bool forceUpdate, VpnConnectionState state) = 0;
    // The tunnel changed state: a lookup in flight no longer owns its answer.
    virtual void onTunnelStateChanged(VpnConnectionState state) { Q_UNUSED(state); }
};

// A sign-in again with the stored credentials, as the product fetch sees it.
struct StoredSignInResult {
    std::optional<QList<V2RayServicePackage>> packages;  // set on success
    bool accountClosed = false;                          // the billing system says the account is closed
    bool supersededBySuccessor = false;                  // a newer sign-in owns the session
};

// What the application state and the refresh need of the account services.
class AccountBackend {
public:
    virtual ~AccountBackend() = default;
    virtual Task<CredentialReadResult> getCredentialsWithStatus() = 0;
    virtual Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() = 0;
    virtual Task<AccountStatusResponse> checkAccountStatus(QString email) = 0;
    virtual Task<QList<V2RayServicePackage>> getAllPackages(QString email, QString password) = 0;
    // Signs in again with the stored pair (the account service's stored-credentials sign-in, which
    // records a definite refusal in "credentialErrorConfirmed"). Never throws. Without an account
    // service: the packages fetched with the stored pair.
    virtual Task<StoredSignInResult> signInWithStoredCredentials();
    // The account service's full sign-out (credentials, caches, account-scoped storage); with a
    // guard it stands down once the guard refuses.
    virtual Task<> signOut(std::optional<AccountWriteGuard> claimGuard) = 0;
};

// One network interface as the connectivity probe reads it.
struct NetworkInterfaceEntry {
    bool loopback = false;
    QList<QHostAddress> addresses;
};

// The machine's network interfaces. A listing that fails throws.
class NetworkInterfaceSource {
public:
    virtual ~NetworkInterfaceSource() = default;
    virtual QList<NetworkInterfaceEntry> listInterfaces() = 0;
};

// The screen an operation was started from.
class AppStateView {
public:
    virtual ~AppStateView() = default;
    virtual bool isMounted() const = 0;
    virtual const AppLocalizations* l10n() const = 0;
    virtual void showError(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void showInfo(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void showSuccess(const QString& text, qint64 durationMs = 4000) = 0;
    virtual void navigateToLogin() = 0;
};

} // namespace qn
