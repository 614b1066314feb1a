#pragma once
// How far the device clock is from the service's clock, sampled from the "date" header of HTTPS
// answers; warns once per skew when a connection starts.
#include "core/http/http_types.h"
#include "core/time/clock.h"
#include "core/time/required_clock.h"
#include "core/async/task.h"

#include <QDateTime>
#include <functional>
#include <optional>

namespace qn {

struct ClockSkewSample {
    qint64 skewMs = 0;  // server time minus the local midpoint; positive when the device is behind
    QDateTime checkedAt;
    qint64 absoluteSkewMs() const { return skewMs < 0 ? -skewMs : skewMs; }
};

// Where the user is warned of a wrong device clock: the application's dialog, or its message line
// when the dialog could not be shown.
class ClockSkewWarnings {
public:
    virtual ~ClockSkewWarnings() = default;
    // True while a window can show the warning.
    virtual bool canWarnOfClockSkew() const = 0;
    // Ends when the user closed the dialog; throws when it could not be shown.
    virtual Task<> showClockSkewDialog(ClockSkewSample sample) = 0;
    // May throw.
    virtual void showClockSkewLine() = 0;
};

struct ClockSkewServiceOptions {
    Clock* clock = nullptr;
    ClockSkewWarnings* warnings = nullptr;  // null: the skew is only measured
};

class ClockSkewService {
public:
    static constexpr qint64 kWarnThresholdMs = 30000;
    static constexpr qint64 kRewarnChangeMs = 60000;

    explicit ClockSkewService(ClockSkewServiceOptions options = ClockSkewServiceOptions());
    static ClockSkewService& instance();

    // requestStartEpochMs: the local wall clock read just before the request was sent.
    void recordFromResponse(qint64 requestStartEpochMs, const HttpResponse& response);
    static std::optional<ClockSkewSample> sampleFromHttpDate(const std::optional<QString>& header,
                                                             qint64 startEpochMs, qint64 arrivalEpochMs);
    static qint64 midpointBetween(qint64 aEpochMs, qint64 bEpochMs);
    static std::optional<QDateTime> parseHttpDate(const std::optional<QString>& text);

    // True when it started the warning dialog (not awaited).
    bool maybeWarnUser();
    static bool shouldWarnAgain(const std::optional<ClockSkewSample>& previous, const ClockSkewSample& current);

    std::optional<ClockSkewSample> lastSample() const { return _lastSample; }
    std::optional<ClockSkewSample> lastWarnedSample() const { return _lastWarnedSample; }
    bool dialogShowing() const { return _dialogShowing; }

private:
    Task<> _showClockSkewDialog(ClockSkewSample sample);
    Clock& clock() const { return requiredClock(_options.clock, "ClockSkewService"); }

    ClockSkewServiceOptions _options;
    std::optional<ClockSkewSample> _lastSample;
    std::optional<ClockSkewSample> _lastWarnedSample;
    bool _dialogShowing = false;
};

} // namespace qn
