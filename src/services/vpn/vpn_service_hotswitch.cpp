// The hot switch of a unified document's selector, and the calibration after every connect: the
// controller is probed, the selector is set to the document's default member and read back;
// calibration failures arm at most three retries per context.
#include "core/log/log.h"
#include "core/native/method_channel.h"

#include <QRegularExpression>
#include "services/vpn/vpn_native_api.h"
#include "core/http/clash_api_client.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kVpnServiceHotswitchTag = "[VPNService.hotswitch]";
constexpr qint64 kProbeBudgetMs = 5000;
constexpr qint64 kProbePauseMs = 100;
constexpr qint64 kReadbackPauseMs = 500;
constexpr int kCalibrationReadbacks = 3;
constexpr int kMaxCalibrationRetries = 3;
constexpr qint64 kCalibrationRetryMs = 4000;
constexpr std::size_t kMaxSwitchMetrics = 50;

template <typename T>
Json numberOrNull(const std::optional<T>& v) {
    return v ? Json(*v) : Json();
}
} // namespace

Json VPNSwitchMetric::toMap() const {
    Json m = Json::object();
    m["switch_method"] = toStd(switchMethod);
    m["prev_tag"] = toStd(prevTag);
    m["next_tag"] = toStd(nextTag);
    m["clash_api_port"] = numberOrNull(clashApiPort);
    m["controller_ready_probe_ms"] = nullptr;
    m["put_status"] = toStd(putStatus);
    m["put_latency_ms"] = numberOrNull(putLatencyMs);
    m["flush_status"] = toStd(flushStatus);
    m["flush_latency_ms"] = numberOrNull(flushLatencyMs);
    m["fallback_reason"] = fallbackReason ? Json(toStd(*fallbackReason)) : Json();
    m["switch_total_ms"] = switchTotalMs;
    m["timestamp"] = toStd(timestamp);
    m["outbound_count"] = outboundCount;
    m["urltest_group_count"] = urltestGroupCount;
    m["config_bytes"] = configBytes;
    return m;
}

void VPNService::logSwitchMetric(VPNSwitchMetric metric) {
    metric.timestamp = QDateTime::fromMSecsSinceEpoch(_clock->epochMs()).toString(Qt::ISODateWithMs);
    _switchMetrics.push_back(metric);
    while (_switchMetrics.size() > kMaxSwitchMetrics) _switchMetrics.pop_front();
    if (!_deps.telemetry) return;
    Json data = Json::object();
    // Named first: items() of a temporary would outlive the map it walks.
    const Json map = metric.toMap();
    for (const auto& [key, value] : map.items())
        data[key] = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : value.dump();
    try {
        if (metric.fallbackReason)
            _deps.telemetry->addBreadcrumb("vpn.switch", "VPN hot-switch fallback (" + *metric.fallbackReason + ")", data,
                                           TelemetryLevel::warning);
        else
            _deps.telemetry->addBreadcrumb("vpn.switch", "VPN hot-switch success", data, TelemetryLevel::info);
    } catch (const std::exception&) {
    }
}

SwitchResult VPNService::emitFallback(const VPNSwitchMetric& run, const UnifiedConnectionContext& context, QString reason,
                                      qint64 startedMs) {
    VPNSwitchMetric metric = run;
    metric.switchMethod = QStringLiteral("legacyReconnect");
    // A fallback leaves the context as it was, even when the core's selector already moved.
    metric.prevTag = context.currentSelectedTag;
    metric.fallbackReason = reason;
    if (!metric.clashApiPort) metric.clashApiPort = _ports.clashApiPort;
    metric.switchTotalMs = _clock->monotonicMs() - startedMs;
    log::warn(QString(kVpnServiceHotswitchTag) + " fallback reconnect (" + context.selectorTag + " -> " + run.nextTag + "): reason=" + reason +
              QString(" elapsed=%1ms").arg(metric.switchTotalMs));
    logSwitchMetric(metric);
    return SwitchResult::fallback(reason);
}

Task<SwitchResult> VPNService::hotSwitch(UnifiedConnectionContext context, QString tag) {
    const Liveness alive = _scope.watch();
    auto lock = co_await _hotSwitchLock.lock();
    const qint64 started = _clock->monotonicMs();
    VPNSwitchMetric run;
    run.nextTag = tag;
    run.putStatus = QStringLiteral("skipped");
    run.flushStatus = QStringLiteral("skipped");
    run.outboundCount = context.outboundCount;
    run.urltestGroupCount = context.urltestGroupCount;
    run.configBytes = context.configBytes;
    const std::optional<int> port = _ports.clashApiPort;
    if (!port || *port <= 0) co_return emitFallback(run, context, QStringLiteral("no_clash_api_port"), started);
    run.clashApiPort = port;
    const bool unconfirmed = !context.calibrationConfirmed || _calibratedPort != port || _calibratedEpoch != context.epoch;
    const int readbacks = unconfirmed ? 6 : 3;
    const QString previous = context.currentSelectedTag;
    const QString selector = context.selectorTag;
    const std::optional<QString> secret = _controllerSecret;
    std::optional<QString> unexpected;
    try {
        // A retry never reuses a connection of the failed attempt: each attempt has its own client.
        auto client = std::make_unique<ClashApiClient>(*port, secret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
        const qint64 putStart = _clock->monotonicMs();
        bool selected = false;
        try {
            co_await client->switchSelector(selector, tag);
            selected = true;
            run.putStatus = QStringLiteral("ok");
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceHotswitchTag) + " PUT /proxies/" + selector + " failed: " + QString::fromUtf8(e.what()) + " — retrying once");
        }
        if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
        if (!selected) {
            client = std::make_unique<ClashApiClient>(*port, secret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
            try {
                co_await client->switchSelector(selector, tag);
                selected = true;
                run.putStatus = QStringLiteral("ok_retry");
            } catch (const std::exception& e) {
                run.putStatus = QStringLiteral("error");
                log::warn(QString(kVpnServiceHotswitchTag) + " PUT /proxies/" + selector + " retry failed: " + QString::fromUtf8(e.what()));
            }
            if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
        }
        run.putLatencyMs = _clock->monotonicMs() - putStart;
        if (!selected) co_return emitFallback(run, context, QStringLiteral("select_failed"), started);

        const qint64 flushStart = _clock->monotonicMs();
        bool flushed = false;
        try {
            co_await client->flushConnections();
            flushed = true;
            run.flushStatus = QStringLiteral("ok");
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceHotswitchTag) + " DELETE /connections failed: " + QString::fromUtf8(e.what()) + " — retrying once");
        }
        if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
        if (!flushed) {
            client = std::make_unique<ClashApiClient>(*port, secret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
            try {
                co_await client->flushConnections();
                flushed = true;
                run.flushStatus = QStringLiteral("ok_retry");
            } catch (const std::exception& e) {
                run.flushStatus = QStringLiteral("error");
                log::warn(QString(kVpnServiceHotswitchTag) + " DELETE /connections retry failed: " + QString::fromUtf8(e.what()));
            }
            if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
        }
        run.flushLatencyMs = _clock->monotonicMs() - flushStart;
        client.reset();
        if (!flushed) co_return emitFallback(run, context, QStringLiteral("flush_failed"), started);

        const QString now = co_await readSelectorNowWithRetries(*port, selector, readbacks);
        if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
        if (now.isEmpty()) co_return emitFallback(run, context, QStringLiteral("verify_failed"), started);
        if (now != tag) {
            log::warn(QString(kVpnServiceHotswitchTag) + " verify mismatch: expected=" + tag + " now=" + now);
            co_return emitFallback(run, context, QStringLiteral("verify_failed"), started);
        }

        // The switch acted on the context it was handed; the live one is updated when it is that one.
        if (_liveContext && _liveContext->epoch == context.epoch) {
            _liveContext->currentSelectedTag = tag;
            _liveContext->calibrationConfirmed = true;
        }
        _pendingCalibration = false;
        cancelCalibrationRetry(context.epoch);
        refreshCalibrationPending();
        VPNSwitchMetric metric = run;
        metric.switchMethod = QStringLiteral("http");
        metric.prevTag = previous;
        metric.switchTotalMs = _clock->monotonicMs() - started;
        logSwitchMetric(metric);
        log::info(QString(kVpnServiceHotswitchTag) + " hot-switch success: " + selector + " " + previous + " -> " + tag +
                  QString(" in %1ms").arg(metric.switchTotalMs));
        co_return SwitchResult{SwitchResultKind::hot, std::nullopt};
    } catch (const std::exception& e) {
        unexpected = QString::fromUtf8(e.what());
    }
    if (!alive) co_return SwitchResult::fallback(QStringLiteral("exception"));
    log::error(QString(kVpnServiceHotswitchTag) + " unexpected exception: " + unexpected.value_or(QString()));
    co_return emitFallback(run, context, QStringLiteral("exception"), started);
}

std::optional<QString> VPNService::resolveTagForNode(const UnifiedConnectionContext& context, const std::optional<ChosenProduct>& node,
                                                     const std::optional<QString>& canonicalKey) {
    if (!node) return std::nullopt;
    if (const auto* autoNode = std::get_if<AutoNode>(&*node)) {
        if (autoNode->productUuid != context.productUuid) return std::nullopt;
        const QString code = autoNode->countryCode().trimmed().toLower();
        if (autoNode->isGlobal()) {
            if (context.selectorTargetTags.contains(QStringLiteral("auto"))) return QStringLiteral("auto");
            return std::nullopt;
        }
        static const QRegularExpression twoLetters(QStringLiteral("^[a-z]{2}$"));
        if (!twoLetters.match(code).hasMatch()) return std::nullopt;
        const QString tag = "auto_" + code;
        if (context.selectorTargetTags.contains(tag)) return tag;
        return std::nullopt;
    }
    const ProductNode& product = std::get<ProductNode>(*node);
    // The very node the context was made from (value types: the same record).
    const Json wanted = std::visit([](const auto& n) { return n.toJson(); }, product);
    for (const auto& [tag, candidate] : context.tagToNode)
        if (candidate.index() == product.index() && std::visit([](const auto& n) { return n.toJson(); }, candidate) == wanted)
            return tag;
    if (!canonicalKey) return std::nullopt;
    for (const auto& [key, tag] : context.nodeKeyToTag)
        if (key == *canonicalKey) return tag;
    return std::nullopt;
}

Task<std::optional<Json>> VPNService::getAutoSelectorInfo() {
    if (_currentState != VpnConnectionState::connected || !_deps.native) co_return std::nullopt;
    const QString selector = _liveContext ? _liveContext->selectorTag : QStringLiteral("proxy");
    try {
        const Json reply = co_await _deps.native->getAutoSelectorInfo(selector);
        if (!reply.is_object()) co_return std::nullopt;
        log::info(QString(kVpnServiceHotswitchTag) + " 📊 Auto selector info: selectedTag=" + stringOr(reply, "selectedTag") +
                  " latency=" + QString::fromStdString(reply.value("selectedLatency", Json()).dump()));
        co_return reply;
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceHotswitchTag) + " Error getting auto selector info: " + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

void VPNService::rememberControllerSecret(const QString& config) {
    _controllerSecret.reset();
    const auto doc = parseJson(config.toUtf8());
    if (!doc || !doc->is_object()) return;
    const auto exp = doc->find("experimental");
    if (exp == doc->end() || !exp->is_object()) return;
    const auto clash = exp->find("clash_api");
    if (clash == exp->end() || !clash->is_object()) return;
    const auto secret = clash->find("secret");
    if (secret != clash->end() && secret->is_string()) _controllerSecret = toQString(secret->get<std::string>());
}

void VPNService::setCalibrationPendingValue(bool pending) {
    if (pending == _calibrationPendingValue) return;
    _calibrationPendingValue = pending;
    const auto listeners = _calibrationPendingListeners;
    for (const auto& [id, listener] : listeners) listener();
}

int VPNService::addCalibrationPendingListener(std::function<void()> listener) {
    _calibrationPendingListeners.emplace(++_nextCalibrationPendingListener, std::move(listener));
    return _nextCalibrationPendingListener;
}

void VPNService::removeCalibrationPendingListener(int id) { _calibrationPendingListeners.erase(id); }

void VPNService::refreshCalibrationPending() { setCalibrationPendingValue(_liveContext && !_liveContext->calibrationConfirmed); }

void VPNService::cancelCalibrationRetry(qint64 epoch) {
    if (const auto it = _calibrationRetryTimers.find(epoch); it != _calibrationRetryTimers.end()) {
        _clock->cancelTimer(it->second);
        _calibrationRetryTimers.erase(it);
    }
    _calibrationRetryAttempts.erase(epoch);
}

void VPNService::markCalibrated(qint64 epoch) {
    if (_liveContext && _liveContext->epoch == epoch) {
        _liveContext->currentSelectedTag = _liveContext->initialDefaultTag;
        _liveContext->calibrationConfirmed = true;
    }
    _pendingCalibration = false;
    cancelCalibrationRetry(epoch);
    refreshCalibrationPending();
}

void VPNService::armCalibrationRetry(qint64 epoch) {
    // A calibration ended by the service's own end arms nothing: no timer outlives the service.
    if (_scope.token().isCancelled()) return;
    const int n = (_calibrationRetryAttempts.count(epoch) ? _calibrationRetryAttempts[epoch] : 0) + 1;
    if (n > kMaxCalibrationRetries) {
        log::warn(QString(kVpnServiceHotswitchTag) + QString(" calibration retry budget exhausted (epoch=%1 attempts=%2) — releasing UI with "
                                          "unverified selector state")
                                      .arg(epoch)
                                      .arg(n));
        cancelCalibrationRetry(epoch);
        QString selector;
        if (_liveContext && _liveContext->epoch == epoch) {
            _liveContext->calibrationConfirmed = true;
            selector = _liveContext->selectorTag;
        }
        _pendingCalibration = false;
        refreshCalibrationPending();
        if (_deps.telemetry) {
            Json data = Json::object();
            data["epoch"] = epoch;
            data["attempts"] = n;
            data["selector_tag"] = toStd(selector);
            _deps.telemetry->addBreadcrumb("vpn.switch", "VPN calibration budget exhausted — UI released unverified", data,
                                           TelemetryLevel::warning);
        }
        return;
    }
    if (const auto it = _calibrationRetryTimers.find(epoch); it != _calibrationRetryTimers.end()) {
        _clock->cancelTimer(it->second);
        _calibrationRetryTimers.erase(it);
    }
    _calibrationRetryAttempts[epoch] = n;
    _calibrationRetryTimers[epoch] = _clock->startTimer(kCalibrationRetryMs, [this, epoch, n]() {
        _calibrationRetryTimers.erase(epoch);
        if (!_liveContext || _liveContext->epoch != epoch || !_pendingCalibration) {
            _calibrationRetryAttempts.erase(epoch);
            return;
        }
        // While not connected the count stays and nothing runs.
        if (_currentState != VpnConnectionState::connected) return;
        log::info(QString(kVpnServiceHotswitchTag) + QString(" calibration retry %1/%2 (epoch=%3)").arg(n).arg(kMaxCalibrationRetries).arg(epoch));
        _scope.spawn("VPNService.calibrationRetry", calibrateSelector());
    });
}

Task<QString> VPNService::readSelectorNowWithRetries(int port, QString selector, int attempts) {
    const Liveness alive = _scope.watch();
    ClashApiClient client(port, _controllerSecret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
    for (int i = 0; i < attempts; ++i) {
        QString now;
        try {
            now = co_await client.readSelectorNow(selector);
        } catch (const std::exception&) {
        }
        if (!alive) co_return QString();
        if (!now.isEmpty()) co_return now;
        co_await _clock->delay(kReadbackPauseMs, _scope.token());
        if (!alive) co_return QString();
    }
    co_return QString();
}

Task<> VPNService::calibrateSelector() {
    const Liveness alive = _scope.watch();
    if (!_liveContext) co_return;
    const qint64 epoch = _liveContext->epoch;
    auto lock = co_await _hotSwitchLock.lock();
    if (!alive) co_return;
    if (!_liveContext || _liveContext->epoch != epoch) {
        _pendingCalibration = false;
        co_return;
    }
    const QString selector = _liveContext->selectorTag;
    const QString wanted = _liveContext->initialDefaultTag;
    const QString current = _liveContext->currentSelectedTag;
    if (!current.isEmpty() && current != wanted) {
        log::info(QString(kVpnServiceHotswitchTag) + " calibrate skipped: selector already drifted (" + current + " != " + wanted + ")");
        _pendingCalibration = false;
        co_return;
    }
    const std::optional<int> port = _ports.clashApiPort;
    if (!port || *port <= 0) {
        _pendingCalibration = true;
        co_return;
    }

    // The controller may come up a moment after the tunnel reports connected.
    const qint64 probeStart = _clock->monotonicMs();
    bool ready = false;
    {
        ClashApiClient probe(*port, _controllerSecret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
        while (!ready && _clock->monotonicMs() - probeStart < kProbeBudgetMs) {
            try {
                const QString v = co_await probe.version();
                Q_UNUSED(v);
                ready = true;
            } catch (const std::exception&) {
            }
            if (!alive) co_return;
            if (!ready) co_await _clock->delay(kProbePauseMs, _scope.token());
            if (!alive) co_return;
        }
    }
    if (ready) {
        _calibratedPort = *port;
        _calibratedEpoch = epoch;
    }
    log::info(QString(kVpnServiceHotswitchTag) + QString(" controller ready=%1 after %2ms (port %3)")
                                  .arg(ready ? "true" : "false")
                                  .arg(_clock->monotonicMs() - probeStart)
                                  .arg(*port));
    if (!ready) {
        _pendingCalibration = true;
        armCalibrationRetry(epoch);
        co_return;
    }
    std::optional<QString> putError;
    try {
        ClashApiClient client(*port, _controllerSecret, _clock, ClashApiClient::kDefaultTimeoutMs, _scope.token());
        co_await client.switchSelector(selector, wanted);
    } catch (const std::exception& e) {
        putError = QString::fromUtf8(e.what());
    }
    if (!alive) co_return;
    if (putError) {
        log::warn(QString(kVpnServiceHotswitchTag) + " calibration PUT failed: " + *putError);
        log::warn(QString(kVpnServiceHotswitchTag) + " calibration failed (non-fatal): " + *putError + " — arming retry");
        _pendingCalibration = true;
        armCalibrationRetry(epoch);
        co_return;
    }
    const QString now = co_await readSelectorNowWithRetries(*port, selector, kCalibrationReadbacks);
    if (!alive) co_return;
    if (now == wanted) {
        markCalibrated(epoch);
        log::info(QString(kVpnServiceHotswitchTag) + " calibrated " + selector + " -> " + wanted + " (verified)");
        co_return;
    }
    log::warn(QString(kVpnServiceHotswitchTag) + " PUT ok but readback returned " + (now.isEmpty() ? QStringLiteral("nothing") : now) + " (wanted " +
              wanted + ")");
    _pendingCalibration = true;
    armCalibrationRetry(epoch);
}

} // namespace qn
