#include "services/latency/ping_manager.h"

#include "core/async/shared_future.h"
#include "core/async/with_timeout.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "services/latency/latency_probe.h"
#include "models/products/product_models.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>

namespace qn {

PingManager::PingManager(Clock& clock, LatencyProbe& probe, ConnectedLatencyPort* connected, QString testUrl)
    : _clock(clock), _probe(probe), _connected(connected), _testUrl(std::move(testUrl)) {}

PingManager::~PingManager() {
    _alive.revoke();
    for (auto& [key, service] : _services) service->dispose();
    _scope.close();
}

QString PingManager::keyFor(const QString& address, bool homePageMode) {
    return address + (homePageMode ? QStringLiteral("-true") : QStringLiteral("-false"));
}

PingService* PingManager::service(const QString& address, bool homePageMode) const {
    const QString key = keyFor(address, homePageMode);
    for (const auto& [k, s] : _services)
        if (k == key) return s.get();
    return nullptr;
}

std::shared_ptr<PingService> PingManager::createService(const QString& key, const QString& address, bool homePageMode,
                                        VpnConnectionState vpnState) {
    auto onUpdate = [this, key] { notifyCallbacks(key); };
    auto service = std::make_shared<PingService>(*this, homePageMode, address, onUpdate, vpnState);
    if (_connectedNode) service->setConnectedNode(_connectedNode);
    _services.emplace_back(key, service);
    return service;
}

void PingManager::cleanupOldServices() {
    if (int(_services.size()) < kMaxServices) return;
    auto oldest = std::move(_services.front());
    _services.erase(_services.begin());
    _callbacks.remove(oldest.first);
    oldest.second->dispose();
    log::info(QStringLiteral("PingManager: Cleaned up old service %1").arg(redactedTag(oldest.first)));
}

std::shared_ptr<PingService> PingManager::getPingService(const QString& address, bool homePageMode, const Callback& onUpdate,
                                         VpnConnectionState vpnState) {
    cleanupOldServices();
    const QString key = keyFor(address, homePageMode);
    QList<Callback>& list = _callbacks[key];
    if (onUpdate && !list.contains(onUpdate)) list.append(onUpdate);
    for (const auto& [k, s] : _services)
        if (k == key) return s;
    return createService(key, address, homePageMode, vpnState);
}

void PingManager::removeCallback(const QString& address, const Callback& onUpdate, bool homePageMode) {
    const QString key = keyFor(address, homePageMode);
    auto it = _callbacks.find(key);
    if (it == _callbacks.end()) return;
    it->removeAll(onUpdate);
    if (!it->isEmpty()) return;
    _callbacks.erase(it);
    for (auto s = _services.begin(); s != _services.end(); ++s) {
        if (s->first != key) continue;
        auto gone = std::move(s->second);
        _services.erase(s);
        gone->dispose();
        break;
    }
}

void PingManager::notifyCallbacks(const QString& key) {
    const auto it = _callbacks.constFind(key);
    if (it == _callbacks.constEnd()) return;
    const QList<Callback> copy = *it;
    for (const Callback& callback : copy) {
        try {
            if (callback && *callback) (*callback)();
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Error in ping callback: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

struct PingManager::Batch {
    QList<PingNodeInfo> nodes;
    qsizetype next = 0;
    quint64 generation = 0;
    VpnConnectionState vpnState = VpnConnectionState::disconnected;
    int workers = 0;
    BatchProgress progress;
    BatchProgressCallback onProgress;
    Completer<bool> done;
};

// A small pool of workers takes the batch's nodes in list order, one measurement each at a time,
// until the list is done or a newer batch took over.
Task<> PingManager::batchWorker(std::shared_ptr<Batch> batch) {
    const Liveness alive = _alive.watch();
    while (alive && batch->generation == _batchGeneration && batch->next < batch->nodes.size()) {
        const PingNodeInfo node = batch->nodes[batch->next++];
        std::shared_ptr<PingService> s;
        const QString key = keyFor(node.address, false);
        for (const auto& [k, existing] : _services)
            if (k == key) s = existing;
        if (!s) s = createService(key, node.address, false, batch->vpnState);
        try {
            co_await s->measurePing(node.address, node.port, node.protocol, false);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("PingManager: batch measurement failed: %1").arg(QString::fromUtf8(e.what())));
        }
        if (!alive || batch->generation != _batchGeneration) break;
        ++batch->progress.measured;
        if (s->currentPing() >= 0) ++batch->progress.answered;
        if (batch->onProgress) batch->onProgress(batch->progress);
    }
    if (--batch->workers == 0) {
        batch->progress.finished = true;
        if (alive && batch->onProgress) batch->onProgress(batch->progress);
        batch->done.complete(true);
    }
}

Task<> PingManager::batchTestNodes(QList<PingNodeInfo> nodes, VpnConnectionState vpnState, BatchProgressCallback progress) {
    log::info(QStringLiteral("PingManager: Starting batch test for %1 nodes").arg(nodes.size()));
    auto batch = std::make_shared<Batch>();
    batch->generation = ++_batchGeneration;
    batch->vpnState = vpnState;
    batch->onProgress = std::move(progress);
    for (PingNodeInfo& node : nodes)
        if (!node.address.isEmpty() && node.address != QLatin1String("--")) batch->nodes.append(std::move(node));
    batch->progress.total = int(batch->nodes.size());
    batch->progress.finished = batch->nodes.isEmpty();
    if (batch->onProgress) batch->onProgress(batch->progress);
    if (batch->nodes.isEmpty()) {
        log::info(QStringLiteral("PingManager: Batch test completed"));
        co_return;
    }
    batch->workers = int(std::min<qsizetype>(kBatchPool, batch->nodes.size()));
    const SharedFuture<bool> all = batch->done.future();
    for (int i = 0; i < batch->workers; ++i) _scope.spawn(QStringLiteral("PingManager.batchWorker"), batchWorker(batch));
    auto waitAll = [](SharedFuture<bool> f) -> Task<bool> {
        const bool done = co_await f;
        co_return done;
    };
    const auto finished = co_await withTimeout(waitAll(all), kBatchWaitMs, _clock, QStringLiteral("PingManager.batch"));
    if (!finished) log::info(QStringLiteral("PingManager: Batch test timeout after 10 seconds"));
    log::info(QStringLiteral("PingManager: Batch test completed"));
}

// ---- the connected node

void PingManager::setConnectedNode(std::optional<ConnectedPingNode> node) {
    if (_connectedNode && (!node || node->tag != _connectedNode->tag)) invalidateConnectedNodeLatency(_connectedNode->tag);
    _connectedNode = node;
    for (auto& [key, s] : _services) s->setConnectedNode(node);
    log::info(QStringLiteral("PingManager: Connected node set to %1").arg(node ? node->name : QStringLiteral("null")));
}

void PingManager::invalidateConnectedNodeLatency(const QString& tag) {
    _connectedLatencyResults.remove(tag);
    _connectedLatencyTimes.remove(tag);
}

void PingManager::refreshConnectedNodeUrlTest() {
    if (!_connectedNode) {
        log::info(QStringLiteral("PingManager: refreshConnectedNodeUrlTest called with no connected node"));
        return;
    }
    invalidateConnectedNodeLatency(_connectedNode->tag);
    log::info(QStringLiteral("PingManager: URL-test refresh requested for connected node ") + _connectedNode->name + QStringLiteral(" (") +
              _connectedNode->address + QStringLiteral(")"));
    for (auto& [key, s] : _services) s->refreshConnectedLatency();
}

void PingManager::refreshConnectedNodeLatency(const QString& address, qint64 ms) {
    if (!_connectedNode || _connectedNode->address != address) return;
    log::info(QStringLiteral("PingManager: Refreshing latency for connected node: %1ms").arg(ms));
    const QString prefix = address + '-';
    QStringList keys;
    for (const auto& [key, s] : _services)
        if (key.startsWith(prefix)) keys << key;
    for (const QString& key : keys) {
        for (const auto& [k, s] : _services)
            if (k == key) s->refreshConnectedLatency();
        notifyCallbacks(key);
    }
}

// ---- VPN state

void PingManager::updateVpnState(VpnConnectionState state) {
    updateConnectedLatencyVpnState(state);
    for (auto& [key, s] : _services) s->updateVpnState(state, false);
}

void PingManager::updateConnectedLatencyVpnState(VpnConnectionState state) {
    const VpnConnectionState previous = _vpnState;
    _vpnState = state;
    if (state == VpnConnectionState::connected && previous != VpnConnectionState::connected) {
        _connectedAt = _clock.monotonicMs();
        log::info(QStringLiteral("PingManager: VPN connected, waiting 3s for URLTest stabilization"));
    } else if (state == VpnConnectionState::disconnected) {
        _connectedLatencyResults.clear();
        _urlTestsInFlight.clear();
        _connectedAt.reset();
    }
}

// ---- URL tests

std::optional<qint64> PingManager::getConnectedNodeLatencyResult(const QString& tag) const {
    const auto it = _connectedLatencyResults.constFind(tag);
    if (it == _connectedLatencyResults.constEnd()) return std::nullopt;
    return *it;
}

Task<std::optional<qint64>> PingManager::urlTestTry(UrlTestRequest request) {
    // The native side's own time-out bounds the test; a side that never answers is bounded here.
    auto attempt = _connected->performUrlTest(std::move(request));
    const auto answer = co_await withTimeout(std::move(attempt), kUrlTestTimeoutMs + kUrlTestMarginMs, _clock,
                                             QStringLiteral("PingManager.urlTest"));
    co_return answer;
}

Task<std::optional<qint64>> PingManager::testConnectedNodeLatency(ConnectedPingNode node) {
    if (_vpnState != VpnConnectionState::connected) {
        log::info(QStringLiteral("PingManager: VPN not connected, cannot URLTest"));
        co_return std::nullopt;
    }
    if (!_connected || !_connected->controllerAvailable()) {
        log::info(QStringLiteral("PingManager: Clash API not available for this connection, skipping URLTest"));
        co_return std::nullopt;
    }
    const Liveness alive = _alive.watch();
    if (_connectedAt) {
        const qint64 waited = _clock.monotonicMs() - *_connectedAt;
        if (waited < kStabilizeMs) {
            co_await _clock.delay(kStabilizeMs - waited);
            if (!alive) co_return std::nullopt;
        }
    }
    const QString tag = node.tag;
    if (_urlTestsInFlight.contains(tag)) {
        co_await _clock.delay(1000);
        if (!alive) co_return std::nullopt;
        const auto stored = getConnectedNodeLatencyResult(tag);
        co_return stored;
    }
    _urlTestsInFlight.insert(tag);
    const auto cachedAt = _connectedLatencyTimes.constFind(tag);
    const auto cached = getConnectedNodeLatencyResult(tag);
    if (cachedAt != _connectedLatencyTimes.constEnd() && _clock.monotonicMs() - *cachedAt < kReuseMs && cached && *cached > 0) {
        _urlTestsInFlight.remove(tag);
        co_return cached;
    }
    Json config = Json::object();
    config["tag"] = tag.toStdString();
    config["type"] = node.type.toStdString();
    config["server"] = node.address.toStdString();
    config["address"] = node.address.toStdString();
    config["server_port"] = node.port;
    config["port"] = node.port;
    const QString selector = _connected->selectorTag();
    QList<qint64> results;
    for (int n = 1; n <= kUrlTestTries; ++n) {
        UrlTestRequest request;
        request.nodeConfig = QString::fromStdString(config.dump());
        request.testUrl = _testUrl;
        request.timeoutMs = kUrlTestTimeoutMs;
        request.selectorTag = selector.isEmpty() ? QStringLiteral("proxy") : selector;
        bool threw = false;
        std::optional<qint64> answer;
        try {
            answer = co_await urlTestTry(std::move(request));
        } catch (const std::exception& e) {
            threw = true;
            log::info(QStringLiteral("PingManager: URLTest %1/%2 error: %3").arg(n).arg(kUrlTestTries).arg(QString::fromUtf8(e.what())));
        }
        if (!alive) co_return std::nullopt;
        if (answer && *answer > 0) {
            results << *answer;
            log::info(QStringLiteral("PingManager: URLTest %1/%2 result: %3ms").arg(n).arg(kUrlTestTries).arg(*answer));
        } else if (!threw) {
            log::info(QStringLiteral("PingManager: URLTest %1/%2 failed").arg(n).arg(kUrlTestTries));
        }
        if (!threw && n < kUrlTestTries) {
            co_await _clock.delay(500);
            if (!alive) co_return std::nullopt;
        }
    }
    _urlTestsInFlight.remove(tag);
    if (results.isEmpty()) {
        log::info(QStringLiteral("PingManager: Connected node %1 URLTest failed").arg(redactedTag(tag)));
        _connectedLatencyResults[tag] = -1;
        _connectedLatencyTimes[tag] = _clock.monotonicMs();
        co_return std::nullopt;
    }
    const qint64 best = *std::min_element(results.begin(), results.end());
    const qint64 avg = qRound(double(std::accumulate(results.begin(), results.end(), qint64(0))) / results.size());
    log::info(QStringLiteral("PingManager: Using best URLTest result: %1ms (avg: %2ms)").arg(best).arg(avg));
    _connectedLatencyResults[tag] = best;
    _connectedLatencyTimes[tag] = _clock.monotonicMs();
    refreshConnectedNodeLatency(node.address, best);
    co_return best;
}

// ---- shared result cache

std::optional<PingManager::CachedResult> PingManager::cachedResult(const QString& address) const {
    for (const auto& [a, entry] : _cache)
        if (a == address) return entry;
    return std::nullopt;
}

std::optional<double> PingManager::getCachedPing(const QString& address) const {
    const auto entry = cachedResult(address);
    if (!entry) return std::nullopt;
    return entry->pingMs;
}

void PingManager::storeResult(const QString& address, PingMeasurementKind kind, double ms) {
    if (address.isEmpty()) return;
    CachedResult entry{ms, kind, _clock.monotonicMs()};
    auto it = std::find_if(_cache.begin(), _cache.end(), [&](const auto& e) { return e.first == address; });
    if (it != _cache.end()) _cache.erase(it);
    _cache.emplace_back(address, entry);
    if (int(_cache.size()) > kCacheLimit) {
        auto oldest = std::min_element(_cache.begin(), _cache.end(),
                                       [](const auto& a, const auto& b) { return a.second.recordedAtMs < b.second.recordedAtMs; });
        _cache.erase(oldest);
    }
}

void PingManager::debugPrintCache() const {
    log::info(QStringLiteral("=== PingService Persistent Cache ==="));
    for (const auto& [address, entry] : _cache)
        log::info(QStringLiteral("  %1: %2 ms (%3)").arg(redactedTag(address)).arg(entry.pingMs).arg(pingMeasurementKindName(entry.kind)));
    log::info(QStringLiteral("=== Total: %1 entries ===").arg(_cache.size()));
}

bool PingManager::icmpAvailable() {
    if (!_icmpAvailable) {
        _icmpAvailable = _probe.icmpAvailable();
        if (!*_icmpAvailable) log::info(QStringLiteral("PingService: ping binary not found on Linux, skipping ICMP fallback"));
    }
    return *_icmpAvailable;
}

} // namespace qn
