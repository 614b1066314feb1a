#pragma once
// Builds the proxy core's configuration documents: the unified document that carries every node of
// a package behind a selector (hot switching through the core's controller), and the per-node
// documents. One class over several files: the assembly and shared sections here, the node
// outbounds and groups in their own units, the per-node path in config_adapter_auto_selector.cpp and
// config_adapter_protocols.cpp, route and rule sets in config_adapter_routes.cpp.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "services/proxy_chain/proxy_chain_snapshot.h"
#include "services/vpn/config/dns_section.h"
#include "services/vpn/config/groups.h"
#include "services/vpn/config/own_infrastructure.h"
#include "services/vpn/config/rule_set.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace qn {

class ProxyChainStorage;
class RemoteConfigLookup;

// What generation has to tell the user; the application's notice presenter words and shows it.
class ConfigAdapterNotices {
public:
    virtual ~ConfigAdapterNotices() = default;
    // Network sharing was switched off for this document: its port is one of the reserved ones.
    virtual void networkSharingPortReserved(int port) = 0;
    // An automatic node's document leaves the proxy chain out.
    virtual void proxyChainIgnoredInAutoSelector() = 0;
};
class Telemetry;

// What generation asks of the machine, the stored settings and node selection.
class ConfigAdapterHost {
public:
    virtual ~ConfigAdapterHost() = default;
    virtual Task<bool> checkAdminPrivileges() = 0;
    virtual Task<bool> hasNftablesSupport() = 0;
    // Stores a changed administrator answer ("linuxIsAdmin").
    virtual Task<> persistAdminStatus(SavedSettings settings) = 0;
    virtual QList<dns_section::InterfaceAddress> localIpv4Addresses();
    // Where "singbox/cache.db" lives; empty when there is no such directory.
    virtual QString appSupportDir();
    // The canonical key of the last automatic node known to be good (14 days), if any.
    virtual Task<std::optional<QString>> lastGoodAutoNodeKey();
    // The shipped rule sets extracted under appSupportDir() (tag -> file), or nullopt when none is
    // available on disk.
    virtual std::optional<QMap<QString, QString>> bundledRuleSetPaths(bool blockAds, bool blockPorn);
    // The API origins the service has published and this client has cached.
    virtual QStringList knownApiOrigins();
};

enum class CachePreferenceProvenance { user, remoteForced };
enum class CacheDecisionAuthor { userPreference, modeRequired };

struct CacheDecision {
    bool requested = false;
    bool enabled = false;
    bool storeFakeIp = false;
    CacheDecisionAuthor author = CacheDecisionAuthor::userPreference;
    bool capability = false;
    QString toString() const;
};

namespace CachePolicy {
std::pair<bool, CachePreferenceProvenance> preferenceFromRemoteConfig(bool userPreference, const RemoteConfigLookup* remote);
// Throws DirectPriorityConfigException when Direct Priority with fake IP cannot keep its table.
CacheDecision resolve(bool capability, bool fakeIp, RoutingMode mode, bool preference, CachePreferenceProvenance provenance);
} // namespace CachePolicy

struct UnifiedConfigRequest {
    QString dns1;
    QString dns2;
    std::optional<std::map<int, QString>> indexToCountryCode;
    std::optional<QString> requestedTag;
    QList<ProductNode> allNodes;
    std::optional<std::set<QString>> protectedTags;
    QString productUuid;
    RoutingMode mode = RoutingMode::rule;
    std::optional<int> selectedIndex;
    SavedSettings settings;
    QString userUuid;
};

struct UnifiedConfigBuildResult {
    QString configJson;
    QList<Json> nodeOutbounds;
    QList<int> nodeIndices;
    QString defaultTag;
    QString configShapeHash;
    ProxyChainRuntimeSnapshot proxyChainSnapshot;
    NodeCountryMap tagToCountryCode;
    QStringList emittedCountryAutoTags;
    // canonicalOutboundKey of each node outbound, in the same order.
    QStringList nodeCanonicalKeys;
    // The document's outbounds, its urltest groups and its UTF-8 size, counted as it is written.
    int outboundCount = 0;
    int urltestGroupCount = 0;
    int configBytes = 0;
};

// The rule-set definitions of one document, in order.
struct RuleSetDefinitions {
    QList<RuleSetConfig> configs;
    QStringList tags() const;
};

class ConfigAdapterService {
public:
    static constexpr int kClashApiPort = 9090;
    static constexpr int kReservedPortFirst = 9090;
    static constexpr int kReservedPortLast = 9099;
    static constexpr const char* kNtpServer = "time.apple.com";

    ConfigAdapterService(ConfigAdapterHost& host, const RemoteConfigLookup* remote = nullptr,
                         ProxyChainStorage* proxyChainStorage = nullptr, Telemetry* telemetry = nullptr,
                         ConfigAdapterNotices* notices = nullptr);
    ~ConfigAdapterService();
    ConfigAdapterService(const ConfigAdapterService&) = delete;
    ConfigAdapterService& operator=(const ConfigAdapterService&) = delete;

    // ---- assembly ----
    Task<UnifiedConfigBuildResult> generateUnifiedConfig(UnifiedConfigRequest request);

    SavedSettings _loadEffectiveSettings(const SavedSettings& settings) const;
    Task<bool> _refreshAdminStatus(SavedSettings* settings);
    static Json getLogConfig();
    static Json getNtpConfig();
    Task<Json> _buildInboundsList(SavedSettings effective);
    Task<Json> getInboundConfig(SavedSettings* settings);
    std::optional<Json> getMixedInboundConfig(const SavedSettings& settings);
    bool _shouldOmitNetworkSharingInbound(const SavedSettings& settings);
    void _warnNetworkSharingReservedPortOnce(int port);
    static bool isReservedPort(int port) { return port >= kReservedPortFirst && port <= kReservedPortLast; }
    // The port the proxy mode's mixed inbound listens on: never one reserved for the controller.
    static int mixedInboundPort(const SavedSettings& settings);
    static QString emitterOperatingSystem() { return QStringLiteral("linux"); }
    Task<Json> getExperimentalConfig(std::optional<int> controllerPort, bool cachePreference, bool fakeIp, RoutingMode mode);
    Task<std::optional<QString>> _resolveExperimentalCachePath();
    static bool _isCacheFileWritable(const QString& path);
    static QString _computeConfigShapeHash(const Json& outbounds);
    // The hashed text before and after the `nodeCount` outbounds from `nodesAt` on, whose sorted
    // text the caller wrote already (joined with commas).
    static std::pair<std::string, std::string> _configShapeTextAround(const Json& outbounds, size_t nodesAt, size_t nodeCount);
    static QString _computeNodeManifestHash(const QList<Json>& nodeOutbounds, const std::optional<NodeCountryMap>& countries);
    // The same with the outbounds' canonical keys already known (in outbound order).
    static QString _computeNodeManifestHash(const QList<Json>& nodeOutbounds, const QStringList& canonicalKeys,
                                            const std::optional<NodeCountryMap>& countries);
    // A fresh controller secret per document (48 hex digits).
    static QString newControllerSecret();

    // ---- groups ----
    // `canonicalKeys`, when given, are the outbounds' keys in their order (spares computing them again).
    Task<std::optional<QString>> resolveAutoGroupSeedTag(bool defaultIsAuto, QList<Json> nodeOutbounds, SavedSettings effective,
                                                         QStringList canonicalKeys = {});

    // ---- DNS ----
    Task<Json> getDNSConfig(QString dns1, QString dns2, Json routeRules, RoutingMode mode, RuleSetDefinitions ruleSets,
                            SavedSettings settings);
    static Json _routeRulesOf(const Json& route);
    QString _getSafeFakeIpv4Range();

    // ---- route and rule sets ----
    Task<RuleSetDefinitions> getRuleSetConfigs(SavedSettings settings, std::optional<QString> downloadDetourOverride);
    // The download detour of the last rule-set build (its override, else the setting); none before one.
    const std::optional<QString>& lastResolvedRuleSetDownloadDetour() const { return _lastResolvedRuleSetDownloadDetour; }
    // The action the App Store carve-out takes under the effective form of these settings, or none.
    std::optional<CustomRuleAction> resolveAppStoreCarveoutAction(const SavedSettings& settings) const;
    // Throws DirectPriorityConfigException or UnsupportedRouteRuleTermException in the Direct
    // Priority mode.
    Task<Json> getDefaultRouteConfig(RoutingMode mode, RuleSetDefinitions ruleSets, SavedSettings settings);
    // The node tag remote rule sets download through, when the last good automatic node is pinned.
    Task<std::optional<QString>> resolveRuleSetDownloadDetour(bool defaultIsAuto, QList<Json> nodeOutbounds,
                                                              bool proxyChainOn, SavedSettings effective,
                                                              QStringList canonicalKeys = {});
    // The default set (tag -> path) after the remote "rules.default_rule_sets".
    QList<QPair<QString, QString>> _resolvedRuleSets() const;
    QString _resolvedAdsRuleSet() const;
    QString _resolvedPornRuleSet() const;
    // The remote "rules.base_url", else the built-in address.
    QString _ruleSetBaseUrl() const;
    QString resolveRuleSetBaseUrl(const SavedSettings& settings) const;
    RuleSetExpectation ruleSetExpectationFor(const SavedSettings& settings, RoutingMode mode) const;
    OwnInfraInventory ownInfrastructureInventory();

    // ---- identity ----
    std::optional<QString> canonicalKeyForNode(const ProductNode& node, const SavedSettings& settings,
                                               const QString& userUuid) const;

    // ---- per-node path ----
    Task<QString> generateAutoSelectorConfig(QString dns1, QString dns2, QList<ProductNode> nodes,
                                             ProxyChainSnapshotSink* sink, RoutingMode mode, SavedSettings settings,
                                             QString userUuid);
    // One node's document; throws for a node this build cannot dial.
    Task<QString> generateSingleNodeConfig(QString dns1, QString dns2, ProductNode node, ProxyChainSnapshotSink* sink,
                                           RoutingMode mode, SavedSettings settings, QString userUuid);
    Task<Json> _buildBaseConfig(QString dns1, QString dns2, Json nodeOutbound, ProxyChainSnapshotSink* sink,
                                RoutingMode mode, SavedSettings effective);
    // The pending key map of the last automatic-node document (tag to canonical key).
    const std::vector<std::pair<QString, QString>>& pendingAutoNodeKeys() const { return _pendingAutoNodeKeys; }

    // The applied exit proxy, or throws with the user-facing reasons.
    struct ExitProxy {
        Json coreReady;
        ProxyChainRuntimeSnapshot snapshot;
    };
    Task<ExitProxy> loadExitProxy(std::optional<QString> configId);

private:
    Task<Json> finishDocument(Json doc, QString dns1, QString dns2, RoutingMode mode, RuleSetDefinitions ruleSets,
                              SavedSettings effective);

    ConfigAdapterHost& _host;
    const RemoteConfigLookup* _remote;
    ProxyChainStorage* _proxyChainStorage;
    Telemetry* _telemetry;
    ConfigAdapterNotices* _notices;
    std::optional<int> _lastWarnedSharingPort;
    std::vector<std::pair<QString, QString>> _pendingAutoNodeKeys;
    std::optional<QString> _lastResolvedRuleSetDownloadDetour;
    quint64 _sessionEndListener = 0;
};

} // namespace qn
