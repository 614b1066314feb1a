#pragma once
// The origin IP: the device's public address measured only while the tunnel is definitely down,
// kept on disk behind a capture-version marker, and signed into the panel requests only when this
// process committed it itself.
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/task_scope.h"
#include "services/api/origin_header_source.h"
#include "services/ip/public_ip_measurer.h"
#include "services/ip/tunnel_state_reader.h"

#include <QByteArray>
#include <memory>
#include <optional>

namespace qn {

class Clock;
class HttpTransport;
class KeyValueStore;
class Telemetry;

// The VPN state revision and the origin generation when a capture began; a capture publishes
// nothing once either moved.
struct OriginCaptureEpoch {
    qint64 stateRevision = 0;
    qint64 originGeneration = 0;
    bool operator==(const OriginCaptureEpoch&) const = default;
    QString toString() const;
};

struct OriginIPServiceOptions {
    const TunnelStateReader* vpn = nullptr;
    KeyValueStore* store = nullptr;  // unset: the process's shared store
    Clock* clock = nullptr;
    Telemetry* telemetry = nullptr;
    // Unset: "originIpSigningKey" of the build.
    std::optional<QByteArray> signingKey;
    // The lookups' direct client; unset: a fresh client per capture (10 s connect and receive, no proxy).
    std::shared_ptr<HttpTransport> directClient;
    // Unset: the build's lookup services.
    std::optional<QList<IpApiEndpoint>> endpoints;
};

class OriginIPService final : public OriginHeaderSource {
public:
    static constexpr qint64 kBarrierBudgetMs = 1500;
    static constexpr const char* kOriginKey = "origin_ip";
    static constexpr const char* kMarkerKey = "origin_ip_capture_version";

    explicit OriginIPService(OriginIPServiceOptions options);
    ~OriginIPService() override;

    Task<OriginCaptureOutcome> ensureOriginReady() override;
    Task<OriginCaptureOutcome> captureOriginIpIfDisconnected() override;
    HttpHeaders getApiHeaders() override;

    std::optional<QString> originIp();
    bool hasTrustedOrigin() { return _signableOrigin().has_value(); }
    bool isVpnConnected() const;
    // Forgets the origin at once in memory and under the storage lock on disk; true when the wipe
    // was confirmed.
    Task<bool> clear() override;
    // A stored origin without the marker 1 is wiped (start-up, before the first capture).
    Task<> purgeLegacyStoredOrigin();

    // The message signed into "X-Origin-Signature": origin ":" connected ":" seconds.
    static QString signatureFor(const QByteArray& key, const QString& origin, const QString& connected, qint64 seconds);

private:
    bool tunnelDefinitelyDown() const;
    OriginCaptureEpoch currentEpoch() const;
    bool stillValid(const OriginCaptureEpoch& epoch) const;
    std::optional<QString> _signableOrigin();
    Task<OriginCaptureOutcome> runCapture(OriginCaptureEpoch epoch);
    Task<OriginCaptureOutcome> captureAndRelease(OriginCaptureEpoch epoch, quint64 id);
    Task<OriginCaptureOutcome> commitOrigin(QString ip, OriginCaptureEpoch epoch);
    // true: stored; false: storage failed; nullopt: the epoch moved.
    Task<std::optional<bool>> writeLocked(QString ip, OriginCaptureEpoch epoch);
    Task<> writeValue(QString key, Json value);
    Task<> removeValue(QString key);
    std::optional<QString> canonicalStorableOrigin(const QString& ip) const;
    KeyValueStore* store() const;

    OriginIPServiceOptions _options;
    Clock* _clock;
    QByteArray _key;

    std::optional<QString> _cachedOrigin;
    std::optional<QString> _confirmedOrigin;
    bool _clearUnconfirmed = false;
    qint64 _originGeneration = 0;
    std::optional<OriginCaptureEpoch> _inFlightEpoch;
    std::optional<SharedFuture<OriginCaptureOutcome>> _inFlightCapture;
    quint64 _inFlightId = 0;
    quint64 _nextCaptureId = 1;
    std::optional<OriginCaptureEpoch> _lastBarrierEpoch;
    std::optional<OriginCaptureOutcome> _lastBarrierOutcome;
    AsyncMutex _storageLock;
    // Last: the service's detached work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("OriginIPService")};
};

} // namespace qn
