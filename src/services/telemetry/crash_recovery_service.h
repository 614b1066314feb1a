#pragma once
// Reports the proxy core's crash logs of an earlier run (kept by the native side) as breadcrumbs
// and one structured warning log.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

class SentryService;
class VpnNativeApi;

struct CrashLogResult {
    QString summary;
    qint64 logCount = 0;
    QStringList lastLogs;

    QString toString() const;
};

class CrashRecoveryService {
public:
    static CrashRecoveryService& instance();
    CrashRecoveryService(SentryService& sentry, VpnNativeApi& native);

    // Never fails: every failure is printed and yields nothing.
    Task<std::optional<CrashLogResult>> checkForCrashLogs();
    Task<> reportCrashToSentry(CrashLogResult result);

    static QString levelNameForLine(const QString& rawLine);  // "error", "warning" or "info"

private:
    Task<std::optional<CrashLogResult>> _checkDesktopCrashLogs();

    SentryService& _sentry;
    VpnNativeApi& _native;
};

} // namespace qn
