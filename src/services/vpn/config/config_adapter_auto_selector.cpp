// The per-node document of an automatic node: its nodes behind "auto" and a selector, without
// country groups or the user's exit proxy.
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/products/node_service.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/outbound_builder.h"
#include "services/vpn/config/outbound_identity.h"

namespace qn {

Task<QString> ConfigAdapterService::generateAutoSelectorConfig(QString dns1, QString dns2, QList<ProductNode> nodes,
                                                               ProxyChainSnapshotSink* sink, RoutingMode mode,
                                                               SavedSettings settings, QString userUuid) {
    try {
        log::info(QStringLiteral("🚀 Creating Auto Selector configuration"));
        QList<ProductNode> supported;
        for (const auto& n : nodes)
            if (NodeService::isProtocolSupported(n)) supported.push_back(n);
        if (supported.size() != nodes.size())
            log::warn(QStringLiteral("⚠️ Auto selector: excluded %1 node(s) whose protocol or transport this build cannot "
                                     "dial (app update required)")
                          .arg(nodes.size() - supported.size()));
        log::info(QStringLiteral("Total nodes for auto selection: %1").arg(supported.size()));

        SavedSettings e = _loadEffectiveSettings(settings);
        co_await _refreshAdminStatus(&e);
        const bool chainWanted = e.enableProxyChain;
        if (chainWanted) {
            log::warn(QStringLiteral("[ConfigAdapter] Proxy chain is enabled but not supported in auto-selector mode. Proxy "
                                     "chain settings will be ignored."));
            if (_notices) _notices->proxyChainIgnoredInAutoSelector();
        }

        QList<Json> outbounds;
        for (int i = 0; i < supported.size(); ++i)
            if (auto o = buildNodeOutbound(supported[i], QStringLiteral("node_%1").arg(i), e, userUuid)) outbounds.push_back(*o);
        if (outbounds.isEmpty()) throw PlainException(QStringLiteral("No valid nodes available for auto-selector configuration"));

        _pendingAutoNodeKeys.clear();
        for (const auto& o : outbounds) _pendingAutoNodeKeys.push_back({toQString(o["tag"].get<std::string>()), canonicalOutboundKey(o)});

        const auto seed = co_await resolveAutoGroupSeedTag(true, outbounds, e);
        Json list = outbound_groups::buildUnifiedOutbounds(mode != RoutingMode::directPriority, seed, QStringLiteral("auto"),
                                                           outbounds, QString::fromLatin1(outbound_groups::kSelectorTag),
                                                           std::nullopt, std::nullopt);
        const std::optional<QString> detour = co_await resolveRuleSetDownloadDetour(true, outbounds, false, e);
        RuleSetDefinitions ruleSets = co_await getRuleSetConfigs(e, detour);
        Json doc = Json::object();
        doc["outbounds"] = std::move(list);
        // The chain is not built here, so the settings the sections read have it off.
        e.enableProxyChain = false;
        doc = co_await finishDocument(std::move(doc), dns1, dns2, mode, ruleSets, e);
        Json experimental = co_await getExperimentalConfig(e.enableClashApi ? std::optional<int>(kClashApiPort) : std::nullopt,
                                                           e.enableExperimentalCache, e.enableFakeIp, mode);
        doc["experimental"] = std::move(experimental);
        if (sink) {
            sink->snapshot = ProxyChainRuntimeSnapshot::none();
            if (chainWanted) sink->snapshot.disposition = ProxyChainDisposition::ignored;
        }
        co_return toQString(dumpJson(doc));
    } catch (const DirectPriorityConfigException&) {
        throw;
    } catch (const std::exception& err) {
        throw PlainException(QStringLiteral("Failed to generate auto selector config: ") + QString::fromUtf8(err.what()));
    }
}

} // namespace qn
