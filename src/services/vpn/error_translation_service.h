#pragma once
// What the user reads of a failure: a localized text for the three error families, and the native
// side's stage reports ("vpnStageChanged").
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"
#include "services/vpn/vpn_notices.h"

#include <QString>
#include <exception>
#include <functional>

namespace qn {

class AppLocalizations;

namespace ErrorTranslationService {
// Never throws. Without a catalogue the English texts are used.
QString translateException(std::exception_ptr error, const AppLocalizations* l10n);
} // namespace ErrorTranslationService

namespace VPNErrorService {
QString formatError(const QString& raw);
bool isExpectedVpnPermissionDenial(const QString& raw, const QString& display);
// "vpnStageChanged": throws std::invalid_argument when the stage is not a text.
void handleStage(const Json& stage, Telemetry* telemetry, VpnNotices* notices);
} // namespace VPNErrorService

} // namespace qn
