#pragma once
// Reports the proxy core's crash logs of an earlier run (kept by the native side) as breadcrumbs
// and one structured warning log.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"
#include "services/telemetry/crash_log_source.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qn {

class SentryService;

struct CrashLogResult {
    QString summary;
    qint64 logCount = 0;
    QStringList lastLogs;

    QString toString() const;
};

class CrashRecoveryService {
public:
    // Logs found before the crash reporter is ready wait for it, within these bounds.
    static constexpr int kMaxHeldReports = 3;
    static constexpr int kMaxHeldLines = 100;

    static CrashRecoveryService& instance();
    CrashRecoveryService(SentryService& sentry, CrashLogSource& native);
    ~CrashRecoveryService();

    // Never fails: every failure is printed and yields nothing.
    Task<std::optional<CrashLogResult>> checkForCrashLogs();
    // Before the reporter is ready the result is held and sent once it is.
    Task<> reportCrashToSentry(CrashLogResult result);
    int heldReports() const { return int(_held.size()); }

    static QString levelNameForLine(const QString& rawLine);  // "error", "warning" or "info"

private:
    Task<std::optional<CrashLogResult>> _checkDesktopCrashLogs();
    Task<> _report(CrashLogResult result);
    void _hold(CrashLogResult result);
    bool _mayReport() const;
    void _releaseHeld();

    std::vector<CrashLogResult> _held;
    DiagnosticGateListener _gateListener;

    SentryService& _sentry;
    CrashLogSource& _native;
};

} // namespace qn
