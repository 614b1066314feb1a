#include "services/proxy_chain/proxy_chain_readiness_service.h"

#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "models/remote_config.h"
#include "services/proxy_chain/proxy_chain_service.h"
#include "exceptions/vpn_connection_exception.h"

namespace qn {

namespace {

VPNConnectionException refused(const char* code, const QString& message) {
    return VPNConnectionException(message, QString::fromLatin1(code), QString::fromLatin1(code));
}

} // namespace

bool ProxyChainReadinessService::_isRemoteConfigForcingProxyChain() const {
    const QString key = QString::fromLatin1(kRemoteForceKey);
    return _remote && _remote->isForceOverrideActive(key) && _remote->getBool(key).value_or(false);
}

Task<ProxyChainReadiness> ProxyChainReadinessService::ensureReady(SavedSettings* settings, bool allowStorageInitRetry) {
    ProxyChainReadiness result;
    if (!settings->enableProxyChain) co_return result;
    const std::optional<QString> id = settings->customProxyConfigId;
    if (!id || id->trimmed().isEmpty()) {
        // Nothing to chain through: the document is built without a chain.
        if (!_isRemoteConfigForcingProxyChain()) {
            if (_writer) {
                try {
                    co_await _writer->disableProxyChain();
                    log::warn(QStringLiteral("⚠️ ProxyChainReadinessService: disabled proxy chain because no proxy node is configured."));
                } catch (const std::exception& e) {
                    log::warn(QStringLiteral("⚠️ ProxyChainReadinessService: failed to auto-disable unconfigured proxy chain: ") +
                              QString::fromUtf8(e.what()));
                }
            }
        } else if (_telemetry) {
            // The administrators keep it on: the stored settings stay as they are.
            const Json data = {{"force_key", kRemoteForceKey}};
            _telemetry->addBreadcrumb(QStringLiteral("proxy_chain"), QStringLiteral("Proxy chain remote force has no configured node"),
                                      data, TelemetryLevel::warning);
        }
        settings->enableProxyChain = false;
        settings->customProxyConfigId.reset();
        result.switchedOff = true;
        co_return result;
    }
    std::optional<Json> stored;
    try {
        stored = co_await _storage.getProxyConfig(id);
    } catch (const std::exception&) {
        stored.reset();
    }
    if (stored) {
        std::optional<Json> normalized = ProxyChainService::normalizeOutbound(*stored);
        if (!normalized) throw refused(kInvalidCode, QStringLiteral("Proxy chain node is invalid. Please re-import it."));
        result.exit = std::move(normalized);
        co_return result;
    }
    if (!_storage.isReady() && allowStorageInitRetry) {
        log::info(QStringLiteral("⏳ ProxyChainReadinessService: storage not initialized yet — retrying readiness check after 200ms (configId=") +
                  *id + QLatin1Char(')'));
        co_await _clock.delay(200);
        ProxyChainReadiness again = co_await ensureReady(settings, false);
        co_return again;
    }
    if (_storage.isReady() && _storage.hasStoredConfig(*id) == std::optional<bool>(false)) {
        // Only an entry the store positively reports absent is forgotten.
        const QString staleId = *id;
        bool repaired = true;
        if (_writer) {
            try {
                co_await _writer->clearProxyConfigId(staleId);
            } catch (const std::exception& e) {
                repaired = false;
                log::warn(QStringLiteral("⚠️ ProxyChainReadinessService: failed to clear stale proxy chain config ID: ") +
                          QString::fromUtf8(e.what()));
            }
        }
        if (repaired) {
            settings->customProxyConfigId.reset();
            settings->enableProxyChain = false;
            log::warn(QStringLiteral("⚠️ ProxyChainReadinessService: cleared stale proxy chain config reference and disabled proxy chain: ") +
                      staleId);
        }
        throw refused(kNotFoundCode, QStringLiteral("Proxy chain configuration was removed. Please reconfigure your proxy "
                                                    "chain in settings."));
    }
    throw refused(kNotFoundCode, QStringLiteral("Failed to load proxy chain configuration. Please try again."));
}

} // namespace qn
