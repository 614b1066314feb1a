#pragma once
// The crash-report client's before-send hook: consent, known noise (storage trouble of the user's
// environment, app hangs, failures of endpoints the service does not run, the crash-report
// transport itself, certificate churn) dropped or sampled down in one place, and the IP projection
// over every kept event. Also the network-failure questions the hook asks about an event.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/random.h"
#include "core/telemetry/telemetry.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qn {

namespace sentry_filter {

// Type name and value of each exception, in order.
QStringList eventExceptionSignals(const Json& event);
// Message, fingerprint entries, then the exception signals.
QStringList eventGroupingSignals(const Json& event);

bool isLegacyCrashRecoveredMessageEvent(const Json& event);
bool isAppHangEvent(const Json& event);
bool isWatchdogTerminationEvent(const Json& event);
bool isUnhandledOrFatal(const Json& event);
// "errno = 28" / "error code: 30" of the first signal that carries one.
std::optional<int> extractOsErrorCode(const Json& event);
// The reason for 28, 30 and 112 (full or read-only disk); nullopt for other codes.
std::optional<QString> osErrorDropReason(int code);
// "errno = " followed by exactly this number (not a longer one).
bool valueHasErrno(const QString& value, int code);

enum class NoisyHttpFailure { drop, sampleApi, sampleGithub };
enum class StatuslessHttpFailure { churn, cert };

bool isSentryTransportEvent(const Json& event);
bool isClosedSocketTeardownEvent(const Json& event);
std::optional<NoisyHttpFailure> noisyHttpFailureHandling(const Json& event);
std::optional<StatuslessHttpFailure> statuslessHttpFailure(const Json& event);
bool isHandshakeExceptionSignal(const QString& text);
bool isRawHandshakeExceptionEvent(const Json& event);

// Lower-cased host of a text read as a URL; empty when it has none.
QString hostOf(const QString& text);

} // namespace sentry_filter

class SentryEventFilter {
public:
    static constexpr double kAppHangRate = 0.05;
    static constexpr double kApiFailureRate = 0.05;
    static constexpr double kGithubFailureRate = 0.1;
    static constexpr double kCertificateRate = 0.03;
    static constexpr double kHandshakeRate = 0.1;

    // consent: read anew for every event. random: the sampling generator (shared by every draw).
    explicit SentryEventFilter(std::function<DiagnosticConsentState()> consent,
                               RandomSource* random = nullptr);

    // The event to send (changed) or nullopt (dropped).
    std::optional<Json> filter(Json event, const Json& hint);
    Task<std::optional<Json>> beforeSend(Json event, Json hint);

private:
    bool keepSample(double rate);
    std::optional<Json> finish(Json event);
    std::optional<Json> keepSampled(Json event, double rate, const char* level, const QString& dropLine);

    std::function<DiagnosticConsentState()> _consent;
    RandomSource* _random;
};

} // namespace qn
