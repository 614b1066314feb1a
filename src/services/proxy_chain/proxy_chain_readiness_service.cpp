#include "services/proxy_chain/proxy_chain_readiness_service.h"

#include "core/log/log.h"
#include "core/time/clock.h"
#include "models/remote_config.h"
#include "services/proxy_chain/proxy_chain_service.h"
#include "services/vpn/vpn_connection_exception.h"

namespace qn {

namespace {

VPNConnectionException refused(const char* code, const QString& message) {
    return VPNConnectionException(message, QString::fromLatin1(code), QString::fromLatin1(code));
}

} // namespace

Task<ProxyChainReadiness> ProxyChainReadinessService::ensureReady(SavedSettings* settings, bool allowStorageInitRetry) {
    ProxyChainReadiness result;
    if (!settings->enableProxyChain) co_return result;
    const std::optional<QString> id = settings->customProxyConfigId;
    if (!id || id->trimmed().isEmpty()) {
        // Nothing to chain through: the document is built without a chain.
        settings->enableProxyChain = false;
        result.switchedOff = true;
        const bool forced = _remote && _remote->isForceOverrideActive(QString::fromLatin1(kRemoteForceKey));
        if (!forced && _writer) {
            try {
                co_await _writer->disableProxyChain();
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("[ProxyChainReadiness] storing the switched-off chain failed: ") +
                          QString::fromUtf8(e.what()));
            }
        }
        co_return result;
    }
    if (!_storage.isReady() && allowStorageInitRetry) co_await _clock.delay(200);
    std::optional<Json> stored;
    try {
        stored = co_await _storage.getProxyConfig(id);
    } catch (const std::exception&) {
        throw refused(kNotFoundCode, QStringLiteral("Failed to load proxy chain configuration. Please try again."));
    }
    if (!stored) {
        const QString staleId = *id;
        settings->customProxyConfigId.reset();
        if (_writer) {
            try {
                co_await _writer->clearProxyConfigId(staleId);
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("[ProxyChainReadiness] forgetting the stale exit-proxy id failed: ") +
                          QString::fromUtf8(e.what()));
            }
        }
        throw refused(kNotFoundCode, QStringLiteral("Proxy chain configuration was removed. Please reconfigure your proxy "
                                                    "chain in settings."));
    }
    const auto normalized = ProxyChainService::normalizeOutbound(*stored);
    if (!normalized)
        throw refused(kInvalidCode, QStringLiteral("Proxy chain node is invalid. Please re-import it."));
    if (const auto problem = ProxyChainService::validateOutboundConfig(ProxyChainService::sanitizeOutboundForCore(*normalized)))
        throw refused(kInvalidCode, QStringLiteral("Proxy chain node is invalid: ") + *problem);
    result.exit = normalized;
    co_return result;
}

} // namespace qn
