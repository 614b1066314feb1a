#pragma once
// The Windows runtime's diagnostics helpers as the crash-report filter and the diagnostics export
// use them. This client runs on Linux only: the Windows diagnostics permission never exists here,
// so reporting is never allowed and the native side is never asked; the breadcrumb test and the
// export projection work on any record.
#include "core/json/json.h"

namespace qn {

class WindowsDiagnosticsService {
public:
    // A breadcrumb of the Windows runner: its data's "platform" is "windows", or its message begins
    // with "vpn.windows_runner.".
    static bool isWindowsBreadcrumb(const Json& breadcrumb);
    // Whether Windows diagnostics may be reported: never on Linux (a fixed answer, no native call).
    static bool reportingAllowed() { return false; }
    // A Windows runtime record reduced to its known keys and fixed row columns, IP addresses redacted;
    // anything else in it is dropped.
    static Json projectWindowsRuntimeForExport(const Json& runtime);
};

} // namespace qn
