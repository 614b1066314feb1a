#include "services/api/api_telemetry_hooks.h"

#include "core/log/log.h"

namespace qn {

ApiTelemetryHooks::Breadcrumb& ApiTelemetryHooks::addBreadcrumb() {
    static Breadcrumb hook = [](const QString& category, const QString& message, const Json&) {
        log::info(QStringLiteral("[Breadcrumb] ") + category + QStringLiteral(": ") + message);
    };
    return hook;
}

} // namespace qn
