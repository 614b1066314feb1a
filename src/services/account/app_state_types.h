#pragma once
// Values the application state publishes and the outcomes of its operations.
#include "core/async/task.h"
#include "models/products/product_models.h"
#include "models/vpn_connection_state.h"
#include "models/whmcs/whmcs_account.h"
#include "services/account/ticket_credentials.h"
#include "services/ip/ip_lookup.h"
#include "services/products/refresh_ports.h"
#include "services/settings/sync_apply_types.h"
#include "storage/secure_storage_service.h"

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
enum class RefreshApplyOutcome { applied, supersededBySuccessor, supersededBySelectionChange };
enum class LoginPublicationOutcome { applied, supersededBySuccessor };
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

// What the application state needs of the VPN service (its state as the settings sync reads it, too).
class AppStateVpn : public SyncTunnelState {
public:
    virtual Task<> initialize() = 0;
    virtual Task<> disconnect() = 0;
    virtual Task<> clearSystemProxy() = 0;
    virtual Task<SettingsApplyAdmission> admitSettingsApply(QString label) = 0;
    virtual Task<std::optional<SettingsApplyRefusal>> refuseBeforeCommitOnNativeOperation(QString label) = 0;
    // Start-up: a legacy unmarked origin is purged, then the origin is captured while the tunnel is down.
    virtual Task<> prepareOriginAtStartup() { co_return; }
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

} // namespace qn
