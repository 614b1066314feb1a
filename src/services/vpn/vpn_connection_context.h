#pragma once
// What a connect stages beside its configuration text: how the selector's member tags map to the
// package's nodes, and whether the user's own exit proxy is applied.
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

struct VpnConnectionContext {
    qint64 epoch = 0;
    QString selectorTag = QStringLiteral("proxy");
    QString initialDefaultTag;
    QString currentSelectedTag;
    QStringList selectorTargetTags;
    Json tagToNode = Json::object();  // tag -> node JSON
    bool calibrationConfirmed = false;
};

struct VpnProxyChainState {
    QString disposition = QStringLiteral("none");
    std::optional<QString> exitTag;
    std::optional<QString> protocol;
    bool isNone() const { return disposition == QLatin1String("none") && !exitTag && !protocol; }
    bool operator==(const VpnProxyChainState&) const = default;
};

// One generated configuration and what goes with it.
struct VpnGeneratedConfig {
    QString config;
    std::optional<VpnConnectionContext> context;
    std::optional<VpnProxyChainState> proxyChainSnapshot;
};

} // namespace qn
