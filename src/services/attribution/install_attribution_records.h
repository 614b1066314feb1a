#pragma once
// The records install attribution sends and the stores behind them: the install's stable random
// identifier, a pending referral or campaign acquisition with its expiry, the submission payload
// and the attribution state with its wire values.
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class PreferencesBackend;

enum class AttributionState { resolved, storeOrganicApple, storeOrganicGoogle, unattributedError };
QString toWire(AttributionState state);
// Exact match of a wire value; anything else is unattributedError.
AttributionState attributionStateFromWire(const std::optional<QString>& wire);
bool isAttributionWireValue(const QString& text);

struct PendingAcquisition {
    std::optional<QString> refCode, source, medium, campaign, landing;
    std::optional<QDateTime> capturedAt, expiresAt;

    static std::optional<PendingAcquisition> decode(const std::optional<QString>& text);
    static PendingAcquisition fromJson(const Json& json);
    Json toJson() const;
    // source, medium, campaign and landing when set and not empty (never the referral code).
    Json toAcqMap() const;
    // The landing page and the dates do not count.
    bool isEmpty() const;
    bool isNotEmpty() const { return !isEmpty(); }
};

struct InstallAttributionPayload {
    QString installId;
    QString platform;
    QString campaignPayload;
    std::optional<QString> tokenHash;
    std::optional<QString> referrerHash;
    QString resolvedAt;
    AttributionState state = AttributionState::unattributedError;
    Json toJson() const;
};

// The install's identifier: stored once, answered ever after; survives a failed write by handing
// out the same identifier until one write succeeds.
class InstallIdProvider {
public:
    static constexpr const char* kKey = "install_attr_install_id_v1";
    static InstallIdProvider& instance();
    InstallIdProvider(PreferencesBackend* preferences, Clock& clock, std::function<QString()> generator = {});
    void setPreferences(PreferencesBackend* preferences) { _preferences = preferences; }

    // Never fails.
    Task<QString> getOrCreate();

private:
    Task<QString> _getOrCreate();
    Task<QString> _run();
    Task<bool> _reloadQuietly(std::shared_ptr<class PreferencesHandle> store);
    PreferencesBackend* preferences() const;

    PreferencesBackend* _preferences;
    Clock& _clock;
    std::function<QString()> _generator;
    std::optional<QString> _cachedId;
    std::optional<QString> _unsavedId;
    std::optional<SharedFuture<QString>> _inFlight;
};

// The acquisition waiting to be sent, if it has not expired; an expired one is removed.
class PendingAcquisitionStore {
public:
    static constexpr const char* kKey = "install_attr_pending_acquisition_v1";
    static PendingAcquisitionStore& instance();
    PendingAcquisitionStore(PreferencesBackend* preferences, Clock& clock) : _preferences(preferences), _clock(clock) {}
    void setPreferences(PreferencesBackend* preferences) { _preferences = preferences; }

    Task<std::optional<PendingAcquisition>> read();

private:
    Task<std::optional<PendingAcquisition>> _readLocked();
    PreferencesBackend* preferences() const;

    PreferencesBackend* _preferences;
    Clock& _clock;
    AsyncMutex _lock;
};

} // namespace qn
