#pragma once
// Where the API origin code reports to diagnostics. The start-up code points these at the
// telemetry facade; until then a breadcrumb only leaves a console line without its data.
#include "core/json/json.h"

#include <QString>
#include <functional>

namespace qn {

struct ApiTelemetryHooks {
    // category, message, data (the facade redacts the addresses in it)
    using Breadcrumb = std::function<void(const QString& category, const QString& message, const Json& data)>;
    static Breadcrumb& addBreadcrumb();
};

} // namespace qn
