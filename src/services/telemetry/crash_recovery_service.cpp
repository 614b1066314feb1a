/*
 * Turns crash logs kept by the native side into Sentry telemetry in two steps that a caller joins:
 * checkForCrashLogs reads and validates them, and reportCrashToSentry sends, holds or drops the
 * result. Consent and the reporter's state decide which: a denial drops it, a grant with an
 * initialized reporter sends it at once, and any other combination puts it in _held. The first
 * held report registers a gate listener, through which _releaseHeld later sends or discards the
 * queue. Summary and log lines go through the sanitizer in _report before they reach Sentry.
 */
#include "services/telemetry/crash_recovery_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/native/method_channel.h"
#include "core/service_root.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"

#include <stdexcept>

namespace qn {

namespace {
const QString kPlatform = QStringLiteral("linux");

// Matches substrings without regard to case, and the error words win over "warn": "WARN: fatal
// timeout" is an error, "Warning: slow" a warning, and a line with none of the words is info.
SentryLevel levelForLine(const QString& rawLine) {
    const QString lower = rawLine.toLower();
    if (lower.contains(u"error") || lower.contains(u"fatal") || lower.contains(u"panic")) return SentryLevel::error;
    if (lower.contains(u"warn")) return SentryLevel::warning;
    return SentryLevel::info;
}
// Built outside the coroutine: GCC 12 mishandles braced JSON temporaries in coroutine frames.
Json recoveryBreadcrumbData(const QString& summary, qint64 logCount) {
    return Json{{"summary", toStd(summary)}, {"log_count", logCount}};
}
Json recoveryLogAttributes(const QString& summary, qint64 logCount, const QStringList& lines) {
    return Json{{"crash_type", "libbox_native"},
                {"platform", toStd(kPlatform)},
                {"summary", toStd(summary)},
                {"log_count", logCount},
                {"last_logs", toJson(lines)}};
}
} // namespace

QString CrashLogResult::toString() const {
    return QStringLiteral("CrashLogResult(summary: %1, logCount: %2, lastLogs: [%3])")
        .arg(summary)
        .arg(logCount)
        .arg(lastLogs.join(QStringLiteral(", ")));
}

CrashRecoveryService& CrashRecoveryService::instance() {
    return RootInstance<CrashRecoveryService>::get("CrashRecoveryService");
}

CrashRecoveryService::CrashRecoveryService(SentryService& sentry, CrashLogSource& native)
    : _sentry(sentry), _native(native) {}

CrashRecoveryService::~CrashRecoveryService() {
    // The listener's callback captures this, so it must be unregistered before the object goes
    // away.
    if (_gateListener) _sentry.removeDiagnosticGateListener(_gateListener);
}

void CrashRecoveryService::_hold(CrashLogResult result) {
    // Bounded: the newest reports and the last lines of each.
    if (result.lastLogs.size() > kMaxHeldLines) result.lastLogs = result.lastLogs.mid(result.lastLogs.size() - kMaxHeldLines);
    // Added first and trimmed after, so a fourth report pushes out the oldest of the three already
    // held.
    _held.push_back(std::move(result));
    while (int(_held.size()) > kMaxHeldReports) _held.erase(_held.begin());
    // A set listener means the registration is done. It stays in place after a release, so reports
    // held later are covered by the same one.
    if (_gateListener) return;
    _gateListener = makeDiagnosticGateListener([this] { _releaseHeld(); });
    _sentry.addDiagnosticGateListener(_gateListener);
}

// Reports leave only on a confirmed grant: held while the consent is unknown, dropped on a denial.
bool CrashRecoveryService::_mayReport() const {
    return _sentry.isInitialized() && _sentry.diagnosticConsentState() == DiagnosticConsentState::granted;
}

void CrashRecoveryService::_releaseHeld() {
    // An unknown consent passes both checks without a change: nothing is cleared, nothing is sent,
    // and the reports wait for the next call of the listener.
    if (_sentry.diagnosticConsentState() == DiagnosticConsentState::denied) _held.clear();
    if (!_mayReport() || _held.empty()) return;
    // The queue is emptied before the first report starts, so a listener call that arrives while
    // these are being sent finds nothing to send twice.
    std::vector<CrashLogResult> ready = std::move(_held);
    _held.clear();
    for (auto& result : ready) spawn(QStringLiteral("CrashRecoveryService.reportHeld"), _report(std::move(result)));
}

QString CrashRecoveryService::levelNameForLine(const QString& rawLine) { return sentryLevelName(levelForLine(rawLine)); }

Task<std::optional<CrashLogResult>> CrashRecoveryService::checkForCrashLogs() {
    std::optional<CrashLogResult> result;
    try {
        result = co_await _checkDesktopCrashLogs();
    } catch (...) {
        qn::log::warn(QStringLiteral("[CrashRecoveryService] Error checking crash logs: ") +
                      describeException(std::current_exception()));
        result.reset();
    }
    co_return result;
}

Task<std::optional<CrashLogResult>> CrashRecoveryService::_checkDesktopCrashLogs() {
    Json map;
    try {
        map = co_await _native.checkForCrashLogs();
    } catch (const native::MissingPluginException&) {
        qn::log::info(QStringLiteral("[CrashRecoveryService] checkForCrashLogs not implemented on desktop"));
        co_return std::nullopt;
    } catch (const native::PlatformException& e) {
        qn::log::warn(QStringLiteral("[CrashRecoveryService] Platform error checking crash logs: ") + e.message);
        co_return std::nullopt;
    }
    // A null answer is the normal case of a last run without crash logs, so it is not logged as a
    // failure.
    if (map.is_null()) co_return std::nullopt;
    // This throw and the two below do not reach the caller of checkForCrashLogs: its catch logs
    // them and answers nullopt.
    if (!map.is_object()) throw std::runtime_error("checkForCrashLogs answered something other than a map");

    CrashLogResult result;
    const auto summary = map.find("summary");
    if (summary == map.end() || summary->is_null()) result.summary = QStringLiteral("Unknown crash");
    else if (summary->is_string()) result.summary = toQString(summary->get<std::string>());
    else throw std::runtime_error("crash log summary is not a text");

    // A missing or null count becomes 0, but another type rejects the whole answer. A JSON 3.0 is
    // rejected as well, since it is not stored as an integer.
    const auto count = map.find("logCount");
    if (count == map.end() || count->is_null()) result.logCount = 0;
    else if (count->is_number_integer()) result.logCount = *jsonInteger(*count);
    else throw std::runtime_error("crash log count is not an integer");

    // Read more leniently than the two fields above: a missing or non-array value leaves the list
    // empty, and entries that are not strings are skipped without losing the rest.
    const auto logs = map.find("lastLogs");
    if (logs != map.end() && logs->is_array())
        for (const auto& line : *logs)
            if (line.is_string()) result.lastLogs << toQString(line.get<std::string>());
    co_return result;
}

Task<> CrashRecoveryService::reportCrashToSentry(CrashLogResult result) {
    // Tested before _mayReport, which is false for a denial as well as for an unknown consent.
    // Without this line a denied report would be held in memory.
    if (_sentry.diagnosticConsentState() == DiagnosticConsentState::denied) co_return;
    if (!_mayReport()) {
        qn::log::info(QStringLiteral("[CrashRecoveryService] Sentry not initialized, holding the report until it is"));
        _hold(std::move(result));
        co_return;
    }
    co_await _report(std::move(result));
}

Task<> CrashRecoveryService::_report(CrashLogResult result) {
    std::exception_ptr failure;
    try {
        const QString summary = SentryService::sanitizeDiagnosticSummary(result.summary);
        QStringList lines;
        for (const QString& raw : result.lastLogs) lines << SentryService::sanitizeDiagnosticSummary(raw);

        // The two lists run in parallel, one sanitized line for each raw one. The level comes from
        // the raw line, because masking may change the words it is judged by.
        for (qsizetype i = 0; i < lines.size(); ++i)
            _sentry.addBreadcrumb(QStringLiteral("libbox.crash_log"), lines[i], Json::object(),
                                  levelForLine(result.lastLogs[i]));
        _sentry.addBreadcrumb(QStringLiteral("libbox.crash_recovery"), QStringLiteral("VPN native crash recovered"),
                              recoveryBreadcrumbData(summary, result.logCount), SentryLevel::warning);
        Json attributes = recoveryLogAttributes(summary, result.logCount, lines);
        co_await _sentry.log(QStringLiteral("VPN native crash recovered"), SentryLevel::warning, attributes);
        qn::log::info(QStringLiteral("[CrashRecoveryService] Crash recovery telemetry recorded: ") + summary);
    } catch (...) {
        // Kept for the block below, so a failed report ends as a breadcrumb and a warning instead
        // of an exception in the caller or the spawned task.
        failure = std::current_exception();
    }
    if (failure) {
        // Exception text can quote the data being reported, so it is sanitized like the summary
        // before it is recorded or printed.
        const QString safe = SentryService::sanitizeDiagnosticSummary(describeException(failure));
        DiagnosticBreadcrumbOptions options;
        options.platform = kPlatform;
        options.result = QStringLiteral("error");
        options.errorType = exceptionTypeName(failure);
        options.safeSummary = safe;
        _sentry.addDiagnosticBreadcrumb(QStringLiteral("native_bridge"), QStringLiteral("crash_recovery_service"),
                                        QStringLiteral("libbox_crash_recovery.report_failed"), options);
        qn::log::warn(QStringLiteral("[CrashRecoveryService] Failed to report crash to Sentry: ") + safe);
    }
}

} // namespace qn
