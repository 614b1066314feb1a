#pragma once
// What the user reads of a failure: a localized text for the three error families, and the native
// side's stage reports ("vpnStageChanged").
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"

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
void handleStage(const Json& stage, Telemetry* telemetry, const std::function<void(const QString&, qint64)>& showError,
                 const std::function<void()>& hideSnackbar);
} // namespace VPNErrorService

} // namespace qn
