#pragma once
// The entry every connect, reconnect and node switch asks for a document: the unified document with
// the context that hot switching needs, or the per-node document without one.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "services/proxy_chain/proxy_chain_snapshot.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/unified_connection_context.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace qn {

class ProxyChainReadinessService;
class RemoteConfigLookup;
class RuleSetStatePublisher;
class Telemetry;
class VPNService;
class VpnNotices;

struct ConfigGenerationInputs {
    SavedSettings settings;
    RoutingModeResolution resolution;

    static ConfigGenerationInputs resolve(const SavedSettings& settings, const RemoteConfigLookup& remote);
    ConfigGenerationInputs withSettings(const SavedSettings& other) const { return {other, resolution}; }
    QString toString() const { return QStringLiteral("ConfigGenerationInputs(") + resolution.describeForLog() + QLatin1Char(')'); }
};

struct ConfigGenerationRequest {
    QList<ProductNode> allNodes;
    QString dns1;
    QString dns2;
    ChosenProduct product;
    QString productUuid;
    RoutingMode mode = RoutingMode::rule;
    std::optional<ProductNode> selectedNode;
    SavedSettings settings;
    QString userUuid;
};

class VPNConfigService {
public:
    VPNConfigService(ConfigAdapterService& adapter, ProxyChainReadinessService* readiness = nullptr,
                     const RemoteConfigLookup* remote = nullptr, Telemetry* telemetry = nullptr, VPNService* vpn = nullptr,
                     RuleSetStatePublisher* ruleSets = nullptr, VpnNotices* notices = nullptr)
        : _adapter(adapter), _readiness(readiness), _remote(remote), _telemetry(telemetry), _vpn(vpn), _ruleSets(ruleSets),
          _notices(notices) {}

    // One connect with the rule-set fallbacks around it, for every reconnect (node switches, routing
    // and settings reconnects, the tray): the given document first; after a remote rule-set download
    // failure once more with the download detour switched from "direct" to "proxy", then once with
    // the shipped rule sets. Completes when a start succeeded; otherwise closes the rule-set
    // operation with its outcome and failure code, runs `onTerminalConnectFailure` when the connect
    // is exhausted, and throws the connect's error. `node` is what the per-node document takes;
    // `unifiedNode` with a non-empty `productUuid` makes the fallbacks unified documents.
    Task<> connectWithRuleSetFallback(QList<ProductNode> nodes, QString config, std::function<Task<>(QString)> connect,
                                      ConfigGenerationInputs inputs, qint64 ruleSetOperationId, ChosenProduct node,
                                      QString productUuid, std::optional<ProductNode> unifiedNode, QString userUuid,
                                      std::function<Task<>()> onTerminalConnectFailure = {});

    Task<GeneratedConfigWithContext> generateConfigWithContext(ConfigGenerationRequest request);
    // The per-node document.
    Task<QString> generateConfig(QString dns1, QString dns2, ChosenProduct product, ProxyChainSnapshotSink* sink,
                                 RoutingMode mode, SavedSettings settings, QString userUuid);

    bool shouldEmitUnifiedConfig(bool isAutoNode, bool proxyChainOn, const SavedSettings& settings) const;
    bool unifiedHotSwitchEnabled(const SavedSettings& settings) const;
    bool _effectiveBool(const QString& remoteKey, bool settingsValue) const;
    int resolveSelectedIndex(const QList<ProductNode>& allNodes, const std::optional<ProductNode>& selected,
                             const SavedSettings& settings, const QString& userUuid) const;
    static std::map<int, QString> _computeIndexToCountryCode(const QList<ProductNode>& allNodes);
    static UnifiedConnectionContext _buildUnifiedContext(const QList<ProductNode>& allNodes, const QString& productUuid,
                                                         bool proxyChainOn, const UnifiedConfigBuildResult& result);
    void _logNullContext(const QString& branch, const std::vector<std::pair<QString, QString>>& extras, bool gatePasses,
                         const ChosenProduct& product) const;
    ConfigGenerationInputs resolveGenerationInputs(const SavedSettings& settings) const;

    // The settings a recently generated document was made from, found by its `documentDigest`;
    // none for a document generated longer ago or elsewhere.
    std::optional<SavedSettings> settingsOfDocument(const QByteArray& digest) const;

private:
    void rememberDocumentSettings(const QString& config, const SavedSettings& settings);
    static constexpr int kRememberedDocuments = 8;

    // A fallback document; staged with the VPN service for the next start. Throws what generation throws.
    Task<QString> generateFallback(ConfigGenerationInputs inputs, bool bundled, QList<ProductNode> nodes, ChosenProduct node,
                                   QString productUuid, std::optional<ProductNode> unifiedNode, QString userUuid);

    ConfigAdapterService& _adapter;
    ProxyChainReadinessService* _readiness;
    const RemoteConfigLookup* _remote;
    Telemetry* _telemetry;
    VPNService* _vpn;
    RuleSetStatePublisher* _ruleSets;
    VpnNotices* _notices;
    std::deque<std::pair<QByteArray, SavedSettings>> _documentSettings;
};

} // namespace qn
