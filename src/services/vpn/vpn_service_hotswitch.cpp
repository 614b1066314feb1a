// Selector calibration after every connect: the controller is probed, the selector is set to the
// document's default member and read back; failures arm at most three retries per context.
#include "core/log/log.h"
#include "services/vpn/clash_api_client.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kTag = "[VPNService.hotswitch]";
constexpr qint64 kProbeBudgetMs = 5000;
constexpr qint64 kProbePauseMs = 100;
constexpr qint64 kReadbackPauseMs = 500;
constexpr int kCalibrationReadbacks = 3;
constexpr int kMaxCalibrationRetries = 3;
constexpr qint64 kCalibrationRetryMs = 4000;
} // namespace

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

void VPNService::refreshCalibrationPending() { _calibrationPendingValue = _liveContext && !_liveContext->calibrationConfirmed; }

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
    const int n = (_calibrationRetryAttempts.count(epoch) ? _calibrationRetryAttempts[epoch] : 0) + 1;
    if (n > kMaxCalibrationRetries) {
        log::warn(QString(kTag) + QString(" calibration retry budget exhausted (epoch=%1 attempts=%2) — releasing UI with "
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
        log::info(QString(kTag) + QString(" calibration retry %1/%2 (epoch=%3)").arg(n).arg(kMaxCalibrationRetries).arg(epoch));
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
        log::info(QString(kTag) + " calibrate skipped: selector already drifted (" + current + " != " + wanted + ")");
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
    log::info(QString(kTag) + QString(" controller ready=%1 after %2ms (port %3)")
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
        log::warn(QString(kTag) + " calibration PUT failed: " + *putError);
        log::warn(QString(kTag) + " calibration failed (non-fatal): " + *putError + " — arming retry");
        _pendingCalibration = true;
        armCalibrationRetry(epoch);
        co_return;
    }
    const QString now = co_await readSelectorNowWithRetries(*port, selector, kCalibrationReadbacks);
    if (!alive) co_return;
    if (now == wanted) {
        markCalibrated(epoch);
        log::info(QString(kTag) + " calibrated " + selector + " -> " + wanted + " (verified)");
        co_return;
    }
    log::warn(QString(kTag) + " PUT ok but readback returned " + (now.isEmpty() ? QStringLiteral("nothing") : now) + " (wanted " +
              wanted + ")");
    _pendingCalibration = true;
    armCalibrationRetry(epoch);
}

} // namespace qn
