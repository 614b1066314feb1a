#pragma once
// Applying downloaded settings: what it takes from the settings sync and hands back to it.
#include "models/saved_settings.h"
#include "models/vpn_connection_state.h"
#include "services/settings/forced_persistence.h"
#include "services/settings/settings_service.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

namespace qn {

enum class DownloadDeferralReason { vpnActive, operationInFlight, stateUnknown, stateError, settingsFormDirty };
QString downloadDeferralReasonName(DownloadDeferralReason reason);

// Either the preference keys a write changed (sorted), or why that could not be observed.
struct SyncApplyRawDiff {
    std::optional<QStringList> changedVpnKeys;
    QString unobservedReason;
};

// A downloaded routing base mode the materializer refused, with the value as received.
enum class SettingsSyncModePairProblem { indexNotAnInteger, indexOutOfRange };
struct SettingsSyncInvalidModePair {
    SettingsSyncModePairProblem problem = SettingsSyncModePairProblem::indexNotAnInteger;
    Json rawValue;
    QString toString() const {
        return QStringLiteral("SettingsSyncInvalidModePair(") +
               (problem == SettingsSyncModePairProblem::indexOutOfRange ? QStringLiteral("indexOutOfRange") : QStringLiteral("indexNotAnInteger")) +
               QStringLiteral(", raw=") + toQString(rawValue.dump()) + QStringLiteral(")");
    }
};

struct SyncMaterializerContext {
    OrderedKeySet forcedKeys;
};

struct SyncMaterialization {
    SavedSettings merged;
    bool needsReupload = false;
    std::optional<SettingsSyncInvalidModePair> refusedModePair;
};

struct SyncMaterializationMetadata {
    bool reuploadNeeded = false;
    std::optional<SettingsSyncInvalidModePair> refusedModePair;
    bool vpnReapplyOwed = false;
    qint64 leaseRevisionAtAdmission = 0;
    SyncApplyRawDiff rawDiff;
};

struct SyncApplyCommitted {
    SavedSettings settings;
    SyncMaterializationMetadata metadata;
};
struct SyncApplyCommittedSettlementFailed {
    SyncApplyCommitted committed;
    QString error;
    QString stackTrace;
};
struct SyncApplyDeferred {
    DownloadDeferralReason reason;
    QString message;
};
struct SyncApplyBlocked {
    QString cause;
    QString message;
};
struct SyncApplyFailed {
    SettingsWriteResult result;
};
using SyncApplyOutcome =
    std::variant<SyncApplyCommitted, SyncApplyCommittedSettlementFailed, SyncApplyDeferred, SyncApplyBlocked, SyncApplyFailed>;

// The tunnel's state as the settings sync reads it before a download touches the tunnel's settings.
class SyncTunnelState {
public:
    virtual ~SyncTunnelState() = default;
    // None while the state is not known.
    virtual std::optional<VpnConnectionState> authoritativeState() const = 0;
};

// The merge of a download over the stored settings, and a check that may block it first.
using SyncMaterializer = std::function<SyncMaterialization(const SavedSettings& stored, const SyncMaterializerContext&)>;
using SyncPreflight = std::function<std::optional<SyncApplyBlocked>(const SavedSettings& stored)>;

} // namespace qn
