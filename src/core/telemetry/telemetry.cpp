/*
 * Gives each telemetry level its lower-case name.
 */
#include "core/telemetry/telemetry.h"

namespace qn {

QString telemetryLevelName(TelemetryLevel level) {
    switch (level) {
    case TelemetryLevel::debug: return QStringLiteral("debug");
    case TelemetryLevel::info: return QStringLiteral("info");
    case TelemetryLevel::warning: return QStringLiteral("warning");
    case TelemetryLevel::error: return QStringLiteral("error");
    case TelemetryLevel::fatal: return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without a default
    // label, compilers can warn about an unhandled level.
    return QStringLiteral("info");
}

} // namespace qn
