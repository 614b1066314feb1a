#pragma once
#include "core/json/json.h"
#include "models/routing_mode.h"

#include <QDateTime>

namespace qn {

// The routing mode a connected echo proved: the promoted operation's resolution and when it won.
struct PromotedRoutingMode {
    RoutingModeResolution resolution;
    qint64 operationId = 0;
    qint64 connectionModeEpoch = 0;
    QDateTime promotedAt;
    Json toCorrelationMap() const;
};

} // namespace qn
