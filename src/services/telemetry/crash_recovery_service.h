#pragma once
// Reports the proxy core's crash logs of an earlier run (kept by the native side) as breadcrumbs
// and one structured warning log.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qn {

class SentryService;

struct CrashLogResult {
    QString summary;
    qint64 logCount = 0;
    QStringList lastLogs;

    QString toString() const;
};

// What the VPN method channel answered to "checkForCrashLogs".
struct NativeCrashLogAnswer {
    enum class Status { answered, notImplemented, platformError };
    Status status = Status::answered;
    Json value;     // answered: null (no crash logs) or the answer map
    QString error;  // platformError: the channel's error text
};
using CrashLogsChannelCall = std::function<Task<NativeCrashLogAnswer>()>;

class CrashRecoveryService {
public:
    static CrashRecoveryService& instance();
    explicit CrashRecoveryService(SentryService& sentry, CrashLogsChannelCall channelCall = {});

    // The native side is attached once its channel exists.
    void setChannelCall(CrashLogsChannelCall channelCall) { _channelCall = std::move(channelCall); }

    // Never fails: every failure is printed and yields nothing.
    Task<std::optional<CrashLogResult>> checkForCrashLogs();
    Task<> reportCrashToSentry(CrashLogResult result);

    static QString levelNameForLine(const QString& rawLine);  // "error", "warning" or "info"

private:
    Task<std::optional<CrashLogResult>> _checkDesktopCrashLogs();

    CrashLogsChannelCall _channelCall;
    SentryService& _sentry;
};

} // namespace qn
