#pragma once
// The readiness gate before a document with the user's exit proxy is built: the stored exit proxy
// must exist and be valid, or the chain is switched off when none is configured.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/saved_settings.h"

#include <QString>
#include <optional>

namespace qn {

class Clock;
class RemoteConfigLookup;
class Telemetry;

// Where the exit proxies live (their secrets merged back from the keyring).
class ProxyChainStorage {
public:
    virtual ~ProxyChainStorage() = default;
    // Nothing for no id or nothing stored; waits at most 2 s for storage.
    virtual Task<std::optional<Json>> getProxyConfig(std::optional<QString> id) = 0;
    // False until storage has been opened.
    virtual bool isReady() const { return true; }
    // Whether the entry of `id` is there; nothing when the store cannot tell.
    virtual std::optional<bool> hasStoredConfig(const QString& id) {
        Q_UNUSED(id);
        return std::nullopt;
    }
};

// Stores what the gate decides for the settings: the chain switched off for want of an exit proxy, a
// stale exit-proxy id forgotten.
class ProxyChainSettingsWriter {
public:
    virtual ~ProxyChainSettingsWriter() = default;
    // Only while the stored settings have the chain on and no exit-proxy id.
    virtual Task<> disableProxyChain() = 0;
    // Forgets the stored exit-proxy id and switches the chain off, only while the id is still
    // `staleId` (it names a configuration that is gone).
    virtual Task<> clearProxyConfigId(QString staleId) = 0;
};

struct ProxyChainReadiness {
    std::optional<Json> exit;     // the normalised, validated exit proxy
    bool switchedOff = false;     // no configuration id: the chain was turned off in the settings
};

class ProxyChainReadinessService {
public:
    static constexpr const char* kInvalidCode = "vpnErrorProxyChainNodeInvalid";
    static constexpr const char* kNotFoundCode = "vpnErrorProxyChainNodeNotFound";
    static constexpr const char* kRemoteForceKey = "proxy_chain.enable_proxy_chain_default";

    ProxyChainReadinessService(ProxyChainStorage& storage, Clock& clock, const RemoteConfigLookup* remote = nullptr,
                               ProxyChainSettingsWriter* writer = nullptr, Telemetry* telemetry = nullptr)
        : _storage(storage), _clock(clock), _remote(remote), _writer(writer), _telemetry(telemetry) {}

    // Throws VPNConnectionException with one of the codes above. Switches the chain off in `settings`
    // (the caller's working copy) when no configuration id is set or the id names nothing.
    Task<ProxyChainReadiness> ensureReady(SavedSettings* settings, bool allowStorageInitRetry = true);
    bool _isRemoteConfigForcingProxyChain() const;

private:
    ProxyChainStorage& _storage;
    Clock& _clock;
    const RemoteConfigLookup* _remote;
    ProxyChainSettingsWriter* _writer;
    Telemetry* _telemetry;
};

} // namespace qn
