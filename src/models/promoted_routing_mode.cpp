/*
 * Writes a promoted mode's two numbers and its UTC time as JSON, leaving the resolution out.
 */
#include "models/promoted_routing_mode.h"

namespace qn {

Json PromotedRoutingMode::toCorrelationMap() const {
    return Json{{"operationId", operationId},
                {"connectionModeEpoch", connectionModeEpoch},
                {"promotedAt", toStd(promotedAt.toUTC().toString(Qt::ISODateWithMs))}};
}

} // namespace qn
