#pragma once
// What one generation hands to a connect beside the document: how the selector's member tags map to
// the package's nodes (the unified path only) and what became of the user's exit proxy. The VPN
// service stages both for the start and makes them live when the tunnel reports connected.
#include "core/json/json.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "services/proxy_chain/proxy_chain_snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qn {

// What a connect chose: one node or an automatic node.
using ChosenProduct = std::variant<ProductNode, AutoNode>;

// Node tag ("node_<k>") to country code, ordered by tag as written.
using NodeCountryMap = std::vector<std::pair<QString, QString>>;

struct UnifiedConnectionContext {
    qint64 epoch = 0;
    QString productUuid;
    QList<ProductNode> allNodesSnapshot;
    std::vector<std::pair<QString, ProductNode>> tagToNode;
    std::vector<std::pair<QString, QString>> nodeKeyToTag;
    QString selectorTag;
    std::optional<int> clashApiPort;
    QString initialDefaultTag;
    QString configShapeHash;
    bool isUnified = true;
    bool isProxyChain = false;
    QString currentSelectedTag;
    bool calibrationConfirmed = false;
    int outboundCount = 0;
    int urltestGroupCount = 0;
    int configBytes = 0;
    NodeCountryMap tagToCountryCode;
    QStringList selectorTargetTags;

    Json toJson() const;
};

struct GeneratedConfigWithContext {
    QString config;
    std::optional<UnifiedConnectionContext> context;
    ProxyChainRuntimeSnapshot proxyChainSnapshot = ProxyChainRuntimeSnapshot::none();
    // The readiness check found no exit proxy and switched the chain off in the settings.
    bool proxyChainSwitchedOff = false;
};

} // namespace qn
