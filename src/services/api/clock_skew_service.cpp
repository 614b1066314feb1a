#include "services/api/clock_skew_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace qn {

ClockSkewService::ClockSkewService(ClockSkewServiceOptions options) : _options(std::move(options)) {}

ClockSkewService& ClockSkewService::instance() {
    return RootInstance<ClockSkewService>::get("ClockSkewService");
}

void ClockSkewService::recordFromResponse(qint64 requestStartEpochMs, const HttpResponse& response) {
    if (response.url.scheme().toLower() != QLatin1String("https")) return;
    const auto header = response.header("date");
    const qint64 arrival = clock().epochMs();
    auto sample = sampleFromHttpDate(header ? std::optional<QString>(QString::fromLatin1(*header)) : std::nullopt,
                                     requestStartEpochMs, arrival);
    if (sample) _lastSample = sample;
}

std::optional<QDateTime> ClockSkewService::parseHttpDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Only the three forms HTTP/1.1 accepts (IMF-fixdate, RFC 850, asctime), always in GMT: a
    // lenient parser would read a local offset or a missing zone as GMT and report a false skew.
    // The weekday must be a weekday name but is not checked against the date.
    static const QString kMonths = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
    static const QString kTime = QStringLiteral("(\\d{2}):(\\d{2}):(\\d{2})");
    static const QRegularExpression imf(QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) ") + kMonths +
                                        QStringLiteral(" (\\d{4}) ") + kTime + QStringLiteral(" GMT$"));
    static const QRegularExpression rfc850(
        QStringLiteral("^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\\d{2})-") + kMonths +
        QStringLiteral("-(\\d{2}) ") + kTime + QStringLiteral(" GMT$"));
    static const QRegularExpression asctime(QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ") + kMonths +
                                            QStringLiteral(" {1,2}(\\d{1,2}) ") + kTime + QStringLiteral(" (\\d{4})$"));
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, month = 0, year = 0, timeAt = 0;
    QRegularExpressionMatch m;
    if ((m = imf.match(trimmed)).hasMatch()) {
        day = m.captured(1).toInt();
        month = int(months.indexOf(m.captured(2))) + 1;
        year = m.captured(3).toInt();
        timeAt = 4;
    } else if ((m = rfc850.match(trimmed)).hasMatch()) {
        day = m.captured(1).toInt();
        month = int(months.indexOf(m.captured(2))) + 1;
        // Two-digit years: 70..99 are the 1900s, the rest this century.
        year = m.captured(3).toInt();
        year += year >= 70 ? 1900 : 2000;
        timeAt = 4;
    } else if ((m = asctime.match(trimmed)).hasMatch()) {
        month = int(months.indexOf(m.captured(1))) + 1;
        day = m.captured(2).toInt();
        year = m.captured(6).toInt();
        timeAt = 3;
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    const QTime time(m.captured(timeAt).toInt(), m.captured(timeAt + 1).toInt(), m.captured(timeAt + 2).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

qint64 ClockSkewService::midpointBetween(qint64 a, qint64 b) { return a + (b - a) / 2; }

std::optional<ClockSkewSample> ClockSkewService::sampleFromHttpDate(const std::optional<QString>& header,
                                                                    qint64 startEpochMs, qint64 arrivalEpochMs) {
    const auto server = parseHttpDate(header);
    if (!server) return std::nullopt;
    ClockSkewSample s;
    s.skewMs = server->toMSecsSinceEpoch() - midpointBetween(startEpochMs, arrivalEpochMs);
    s.checkedAt = QDateTime::fromMSecsSinceEpoch(arrivalEpochMs, QTimeZone::utc());
    return s;
}

bool ClockSkewService::shouldWarnAgain(const std::optional<ClockSkewSample>& previous, const ClockSkewSample& current) {
    if (current.absoluteSkewMs() <= kWarnThresholdMs) return false;
    if (!previous) return true;
    auto sign = [](qint64 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    if (sign(previous->skewMs) != sign(current.skewMs)) return true;
    const qint64 change = current.absoluteSkewMs() - previous->absoluteSkewMs();
    return (change < 0 ? -change : change) >= kRewarnChangeMs;
}

bool ClockSkewService::maybeWarnUser() {
    if (!_lastSample || _lastSample->absoluteSkewMs() <= kWarnThresholdMs) return false;
    if (!shouldWarnAgain(_lastWarnedSample, *_lastSample)) return false;
    spawn(QStringLiteral("ClockSkewService._showClockSkewDialog"), _showClockSkewDialog(*_lastSample));
    return true;
}

Task<> ClockSkewService::_showClockSkewDialog(ClockSkewSample sample) {
    if (_dialogShowing) co_return;
    ClockSkewWarnings* warnings = _options.warnings;
    if (!warnings || !warnings->canWarnOfClockSkew()) co_return;
    _lastWarnedSample = sample;
    _dialogShowing = true;
    bool failed = false;
    try {
        co_await warnings->showClockSkewDialog(sample);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        try {
            warnings->showClockSkewLine();
        } catch (...) {
            _dialogShowing = false;
            throw;
        }
    }
    _dialogShowing = false;
}

} // namespace qn
