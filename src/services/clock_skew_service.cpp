/*
 * Estimates how far the device clock is from server time using the Date header of HTTPS responses,
 * and warns the user when the gap is large. Each usable response replaces the last sample;
 * maybeWarnUser compares that sample with the one last warned about and, if a warning is due,
 * starts the dialog as a separate task. The dialog falls back to a snackbar or a log line when
 * showing it throws.
 */
#include "services/clock_skew_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"

#include <QLocale>
#include <QTimeZone>
#include <curl/curl.h>

namespace qn {

ClockSkewService::ClockSkewService(ClockSkewServiceOptions options) : _options(std::move(options)) {}

ClockSkewService& ClockSkewService::instance() {
    static ClockSkewService service;
    return service;
}

void ClockSkewService::recordFromResponse(qint64 requestStartEpochMs, const HttpResponse& response) {
    // Plain HTTP answers are ignored, since anyone on the path could have set their date.
    if (response.url.scheme().toLower() != QLatin1String("https")) return;
    const auto header = response.header("date");
    const qint64 arrival = clock().epochMs();
    auto sample = sampleFromHttpDate(header ? std::optional<QString>(QString::fromLatin1(*header)) : std::nullopt,
                                     requestStartEpochMs, arrival);
    // A missing or unreadable date keeps the previous sample.
    if (sample) _lastSample = sample;
}

std::optional<QDateTime> ClockSkewService::parseHttpDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // The three forms HTTP/1.1 accepts: IMF-fixdate, RFC 850 and asctime.
    static const char* const kFormats[] = {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                                           "ddd MMM d HH:mm:ss yyyy"};
    QString normalized = trimmed;
    // asctime pads a one-digit day with a second space ("Nov  6"), which the "MMM d" format would
    // not match.
    normalized.replace(QStringLiteral("  "), QStringLiteral(" "));
    for (const char* format : kFormats) {
        QDateTime d = QLocale::c().toDateTime(normalized, QString::fromLatin1(format));
        if (d.isValid()) {
            // The formats treat GMT as literal text or lack a zone, so the parsed time is
            // relabelled as UTC without shifting its digits.
            d.setTimeZone(QTimeZone::utc());
            // Qt reads a two-digit year as 19yy: "25" gives 1925 and becomes 2025, while "94"
            // stays 1994.
            if (d.date().year() < 1970) d = d.addYears(100);
            return d;
        }
    }
    // Last resort for other spellings, for example a numeric zone offset; curl reports failure as
    // -1.
    const QByteArray bytes = trimmed.toLatin1();
    const time_t t = curl_getdate(bytes.constData(), nullptr);
    if (t == time_t(-1)) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(t), QTimeZone::utc());
}

// Halves the difference instead of the sum, so two large values cannot overflow.
qint64 ClockSkewService::midpointBetween(qint64 a, qint64 b) { return a + (b - a) / 2; }

std::optional<ClockSkewSample> ClockSkewService::sampleFromHttpDate(const std::optional<QString>& header,
                                                                    qint64 startEpochMs, qint64 arrivalEpochMs) {
    const auto server = parseHttpDate(header);
    if (!server) return std::nullopt;
    ClockSkewSample s;
    // The server is assumed to have stamped the date halfway through the exchange. Start 1000,
    // arrival 1400 and server time 5000 give 5000 - 1200 = 3800; a positive skew means the device
    // clock is behind.
    s.skewMs = server->toMSecsSinceEpoch() - midpointBetween(startEpochMs, arrivalEpochMs);
    s.checkedAt = QDateTime::fromMSecsSinceEpoch(arrivalEpochMs, QTimeZone::utc());
    return s;
}

// Above the threshold, a warning is due if there was none before, if the skew changed direction,
// or if its size moved by at least kRewarnChangeMs either way. A skew that shrinks a lot but stays
// above the threshold therefore warns again.
bool ClockSkewService::shouldWarnAgain(const std::optional<ClockSkewSample>& previous, const ClockSkewSample& current) {
    if (current.absoluteSkewMs() <= kWarnThresholdMs) return false;
    if (!previous) return true;
    auto sign = [](qint64 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    if (sign(previous->skewMs) != sign(current.skewMs)) return true;
    const qint64 change = current.absoluteSkewMs() - previous->absoluteSkewMs();
    return (change < 0 ? -change : change) >= kRewarnChangeMs;
}

// True means the dialog task was started, not that the dialog appeared. The task gets its own copy
// of the sample, so a later response cannot change it.
bool ClockSkewService::maybeWarnUser() {
    if (!_lastSample || _lastSample->absoluteSkewMs() <= kWarnThresholdMs) return false;
    if (!shouldWarnAgain(_lastWarnedSample, *_lastSample)) return false;
    spawn(QStringLiteral("ClockSkewService._showClockSkewDialog"), _showClockSkewDialog(*_lastSample));
    return true;
}

QString ClockSkewService::text(const char* key, const char* fallback) const {
    if (_options.localize) {
        if (auto t = _options.localize(QString::fromLatin1(key))) return *t;
    }
    return QString::fromUtf8(fallback);
}

QString ClockSkewService::buildWarningMessage() const {
    return text("clockSkewWarning", "Your device clock appears incorrect. Your device time or time zone may be wrong.");
}

Task<> ClockSkewService::_showClockSkewDialog(ClockSkewSample sample) {
    if (_dialogShowing) co_return;
    DialogService* dialogs = _options.dialogs ? _options.dialogs() : DialogService::current();
    if (!dialogs || !dialogs->hasContext()) co_return;
    // Recorded only once a dialog can be shown; without a context the same skew stays due for a
    // later call.
    _lastWarnedSample = sample;
    // Every exit from here on must clear this flag, or no further dialog would ever open. That is
    // why the fallback below clears it before rethrowing.
    _dialogShowing = true;
    bool failed = false;
    try {
        PremiumDialogRequest request;
        request.type = PremiumDialogType::warning;
        request.title = text("clockSkewDialogTitle", "Incorrect Device Clock");
        request.message = text("clockSkewDialogMessage",
                               "Your device clock appears to be incorrect. This can cause VPN connection failures. "
                               "Please check your date, time, and time zone settings.");
        // The Linux desktop cannot open its date and time settings for the user: one action only.
        request.actions.append(PremiumDialogAction{text("dismiss", "Dismiss"), false, false, true, 0});
        if (!dialogs->hasContext()) {
            _dialogShowing = false;
            co_return;
        }
        co_await dialogs->showCustom(request);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        try {
            if (_options.showSnackbarError) _options.showSnackbarError(buildWarningMessage(), 8000);
            else log::warn(QStringLiteral("[ClockSkewService] ") + buildWarningMessage());
        } catch (...) {
            _dialogShowing = false;
            throw;
        }
    }
    _dialogShowing = false;
}

} // namespace qn
