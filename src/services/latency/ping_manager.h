#pragma once
// The one registry of ping services: tiles obtain their service under "<address>-<homePageMode>"
// and register update callbacks; the server list runs batch tests; the VPN state reaches every
// service. It also owns the latency of the node the tunnel runs on: three URL tests through the
// core, the best one kept per node tag for 10 s, and the shared result cache of every service.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "services/latency/ping_service.h"
#include "services/vpn/vpn_native_api.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

class LatencyProbe;

// What the URL tests need of the running connection.
class ConnectedLatencyPort {
public:
    virtual ~ConnectedLatencyPort() = default;
    // The core's controller answers for the current connection.
    virtual bool controllerAvailable() const = 0;
    // The live connection's selector tag; "proxy" without one.
    virtual QString selectorTag() const = 0;
    virtual Task<qint64> performUrlTest(UrlTestRequest request) = 0;
};

class PingManager {
public:
    using Callback = std::shared_ptr<std::function<void()>>;
    static constexpr int kMaxServices = 20;
    static constexpr int kUrlTestTries = 3;
    static constexpr qint64 kUrlTestTimeoutMs = 8000;
    // A try the native side never answers ends after its own time-out plus this.
    static constexpr qint64 kUrlTestMarginMs = 2000;
    static constexpr qint64 kStabilizeMs = 3000;
    static constexpr qint64 kReuseMs = 10000;
    static constexpr qint64 kBatchWaitMs = 10000;
    // How many nodes of a batch are measured at once; the others wait their turn, and each
    // result reaches its tiles as soon as it is known.
    static constexpr int kBatchPool = 16;
    static constexpr int kCacheLimit = 64;
    static constexpr qint64 kFreshMs = 45000;

    PingManager(Clock& clock, LatencyProbe& probe, ConnectedLatencyPort* connected, QString testUrl);
    ~PingManager();

    Clock& clock() const { return _clock; }
    LatencyProbe& probe() const { return _probe; }

    // ---- registry
    // Shared: a tile keeps its service even after the registry dropped (and disposed) it.
    std::shared_ptr<PingService> getPingService(const QString& address, bool homePageMode, const Callback& onUpdate,
                                                VpnConnectionState vpnState);
    void removeCallback(const QString& address, const Callback& onUpdate, bool homePageMode);
    PingService* service(const QString& address, bool homePageMode) const;
    int serviceCount() const { return int(_services.size()); }
    // How far a batch is: told after each node's measurement ends, and once more when its last
    // measurement is over (`finished`), also when that is after the batch's wait returned.
    struct BatchProgress {
        int measured = 0;
        int answered = 0;  // measured with a value
        int total = 0;     // nodes with an address
        bool finished = false;  // every node measured, or a newer batch took over
    };
    using BatchProgressCallback = std::function<void(const BatchProgress&)>;
    // A new batch ends the previous one: its nodes not yet measured are left out.
    Task<> batchTestNodes(QList<PingNodeInfo> nodes, VpnConnectionState vpnState, BatchProgressCallback progress = {});

    // ---- the connected node
    void setConnectedNode(std::optional<ConnectedPingNode> node);
    const std::optional<ConnectedPingNode>& connectedNode() const { return _connectedNode; }
    void invalidateConnectedNodeLatency(const QString& tag);
    void refreshConnectedNodeUrlTest();
    void refreshConnectedNodeLatency(const QString& address, qint64 ms);

    // ---- VPN state
    void updateVpnState(VpnConnectionState state);
    void updateConnectedLatencyVpnState(VpnConnectionState state);
    VpnConnectionState vpnState() const { return _vpnState; }

    // ---- URL tests
    std::optional<qint64> getConnectedNodeLatencyResult(const QString& tag) const;
    Task<std::optional<qint64>> testConnectedNodeLatency(ConnectedPingNode node);

    // ---- shared result cache (every service of this manager)
    struct CachedResult {
        double pingMs = 0;
        PingMeasurementKind kind = PingMeasurementKind::tcp;
        qint64 recordedAtMs = 0;  // monotonic
    };
    std::optional<CachedResult> cachedResult(const QString& address) const;
    bool isFresh(const CachedResult& entry) const { return _clock.monotonicMs() - entry.recordedAtMs <= kFreshMs; }
    std::optional<double> getCachedPing(const QString& address) const;
    void storeResult(const QString& address, PingMeasurementKind kind, double ms);
    void debugPrintCache() const;
    // ICMP availability, asked of the probe once.
    bool icmpAvailable();
    void markIcmpUnavailable() { _icmpAvailable = false; }

    TaskScope& scope() { return _scope; }
#ifdef QN_TEST_BUILD
    // Tests answer the core's URL tests themselves.
    void setConnectedPortForTests(ConnectedLatencyPort* port) { _connected = port; }
#endif

private:
    static QString keyFor(const QString& address, bool homePageMode);
    std::shared_ptr<PingService> createService(const QString& key, const QString& address, bool homePageMode, VpnConnectionState vpnState);
    void notifyCallbacks(const QString& key);
    void cleanupOldServices();
    Task<std::optional<qint64>> urlTestTry(UrlTestRequest request);
    struct Batch;
    Task<> batchWorker(std::shared_ptr<Batch> batch);

    Clock& _clock;
    LatencyProbe& _probe;
    ConnectedLatencyPort* _connected;
    QString _testUrl;
    // Insertion order matters: the oldest registration is dropped first.
    std::vector<std::pair<QString, std::shared_ptr<PingService>>> _services;
    QHash<QString, QList<Callback>> _callbacks;
    QHash<QString, qint64> _connectedLatencyResults;
    QHash<QString, qint64> _connectedLatencyTimes;
    QSet<QString> _urlTestsInFlight;
    std::optional<ConnectedPingNode> _connectedNode;
    VpnConnectionState _vpnState = VpnConnectionState::disconnected;
    std::optional<qint64> _connectedAt;
    std::vector<std::pair<QString, CachedResult>> _cache;
    std::optional<bool> _icmpAvailable;
    quint64 _batchGeneration = 0;
    LivenessGuard _alive;
    TaskScope _scope{QStringLiteral("PingManager")};
};

} // namespace qn
