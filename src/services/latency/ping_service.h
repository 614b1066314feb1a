#pragma once
// The latency of one node address for the tiles that show it. While the tunnel is down: a TCP
// connect, one ICMP echo as the fallback, failures retried at 10, 30, 60 and 120 s plus a fixed
// per-address jitter. While it is up: only the node the tunnel runs on is measured, by a URL test
// through the core (PingManager); other addresses show a cached value or the connected marker.
#include "core/async/liveness.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/vpn_connection_state.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace qn {

class LatencyProbe;
class PingManager;

enum class PingMeasurementKind { tcp, icmp, urlTest };
enum class PingMethodStatus { notAttempted, success, failed };
QString pingMeasurementKindName(PingMeasurementKind kind);

// The node the tunnel runs on, as latency code sees it.
struct ConnectedPingNode {
    QString tag;  // "<address>_<port>"
    QString name;
    QString type;
    QString address;
    qint64 port = 0;
};

struct PingNodeInfo {
    QString address;
    qint64 port = 0;
    std::optional<QString> protocol;
};

class PingService {
public:
    static constexpr double kNotAvailable = -2;
    static constexpr double kConnectedNoValue = -3;
    static constexpr double kCapMs = 10000;
    static constexpr int kMaxRetries = 4;
    static constexpr qint64 kTcpTimeoutMs = 5000;

    PingService(PingManager& manager, bool homePageMode, QString address, std::function<void()> onUpdate,
                VpnConnectionState vpnState);
    ~PingService();
    PingService(const PingService&) = delete;
    PingService& operator=(const PingService&) = delete;

    Task<> measurePing(QString address, std::optional<qint64> port = std::nullopt,
                       std::optional<QString> protocol = std::nullopt, bool forceUpdate = false);
    void reset();
    void updateVpnState(VpnConnectionState state, bool syncConnectedLatencyState = true);
    void setConnectedNode(std::optional<ConnectedPingNode> node);
    void refreshConnectedLatency();
    void dispose();

    // What the tiles read.
    double currentPing() const { return _currentPing; }
    std::optional<PingMeasurementKind> lastMeasurementKind() const { return _lastMeasurementKind; }
    bool isFromCache() const { return _isFromCache; }
    const QString& address() const { return _address; }
    bool homePageMode() const { return _homePageMode; }
    int retryCount() const { return _retryCount; }
    // Dropped from the registry (its limit, or its last tile gone): it measures no more.
    bool isDisposed() const { return _isDisposed; }

    // The fixed jitter of an address's retries, below 1.5 s.
    static qint64 retryJitterMs(const QString& address);
    static qint64 retryDelayFor(const QString& address, int n);
    static int tcpPingPort(std::optional<qint64> port, const std::optional<QString>& protocol);

private:
    Task<> measureInternal(bool forced, bool retry);
    bool shouldPerformPing(bool forced);
    Task<std::optional<qint64>> performSinglePing();
    void onPingFailure(quint64 generation);
    void applyCached(double ms, PingMeasurementKind kind, bool markTested, bool notify = true);
    void clearMeasurementState();
    void resetToUnknown(bool respectHomePageCache = true);
    void cancelRetry(bool zeroCount);
    void handleConnectedState();
    Task<> measureConnectedLatency();
    void notify();

    PingManager& _manager;
    Clock& _clock;
    LatencyProbe& _probe;
    QString _address;
    bool _homePageMode;
    std::function<void()> _onUpdate;
    VpnConnectionState _vpnState;
    std::optional<qint64> _port;
    std::optional<QString> _protocol;
    double _currentPing = kNotAvailable;
    bool _hasBeenTested = false;
    bool _isActive = false;
    quint64 _generation = 0;
    int _retryCount = 0;
    std::optional<Clock::TimerId> _retryTimer;
    bool _isDisposed = false;
    std::optional<ConnectedPingNode> _connectedNode;
    std::optional<PingMeasurementKind> _lastMeasurementKind;
    bool _isFromCache = false;
    std::map<PingMeasurementKind, PingMethodStatus> _methodStatus;
    LivenessGuard _alive;
};

} // namespace qn
