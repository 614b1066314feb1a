#pragma once
// The diagnostics document's view of the running application's services.
#include "services/telemetry/diagnostics_service.h"

namespace qn {

class AppServices;

DiagnosticsSources diagnosticsSources(const AppServices& services);

} // namespace qn
