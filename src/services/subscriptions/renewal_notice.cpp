/*
 * Parses and serialises the renewal notice and decides, by calendar day, whether it may be shown.
 * Parsing turns the days remaining into a fixed target day, and the later checks compare that
 * target with the day they are given, so a notice held in memory ages correctly.
 */
#include "services/subscriptions/renewal_notice.h"

#include "core/time/clock.h"

#include <QDate>
#include <QDateTime>
#include <cmath>

namespace qn {

namespace {

// Accepts 7, 7.0 and " 7 "; rejects 7.5, "7.0", booleans and non-finite numbers.
std::optional<qint64> parseIntegral(const Json& v) {
    if (v.is_number_integer()) return jsonInteger(v);
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
        return realToInteger(d);
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = toQString(v.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

} // namespace

std::optional<RenewalNotice> RenewalNotice::fromJsonTolerant(const Json& value, qint64 todayEpochDay) {
    if (!value.is_object()) return std::nullopt;
    const auto arm = value.find("arm");
    const auto days = value.find("days_remaining");
    if (arm == value.end() || days == value.end()) return std::nullopt;
    const std::optional<qint64> a = parseIntegral(*arm);
    const std::optional<qint64> d = parseIntegral(*days);
    if (!a || !d) return std::nullopt;
    RenewalNotice notice;
    notice.arm = *a;
    notice.daysRemaining = *d;
    // Read on day 20000 with 5 days remaining, the target is 20005; on day 20003 two days are
    // left.
    notice.targetEpochDay = todayEpochDay + *d;
    const auto key = value.find("message_key");
    if (key != value.end() && key->is_string() && !key->get<std::string>().empty()) notice.messageKey = toQString(key->get<std::string>());
    return notice;
}

// The target day is not written, so reading the result back counts "days_remaining" from the day
// of that reading.
std::optional<Json> RenewalNotice::toJsonTolerant(const std::optional<RenewalNotice>& notice) {
    if (!notice) return std::nullopt;
    Json out = Json::object();
    out["arm"] = notice->arm;
    out["days_remaining"] = notice->daysRemaining;
    out["message_key"] = toStd(notice->messageKey);
    return out;
}

qint64 RenewalNotice::todayEpochDay(const Clock& clock) {
    const QDate local = QDateTime::fromMSecsSinceEpoch(clock.epochMs()).toLocalTime().date();
    // The local date is reinterpreted as midnight UTC, which makes the division exact and keeps
    // daylight-saving shifts out of the count.
    return QDateTime(local, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() / 86400000LL;
}

// Visible from seven days before the target to three days after: target 20005 gives days 19998 to
// 20008.
bool RenewalNotice::isRenderableAsOf(qint64 epochDay) const {
    const qint64 left = targetEpochDay - epochDay;
    return (arm == 1 || arm == 2) && left >= -3 && left <= 7;
}

// The discount text needs both arm 2 and its own key; any other combination falls back to the
// reminder.
RenewalNoticeCopy RenewalNotice::copy() const {
    return arm == 2 && messageKey == QLatin1String("renewal_d7_discount") ? RenewalNoticeCopy::discount : RenewalNoticeCopy::reminder;
}

QString RenewalNotice::toString() const {
    return QStringLiteral("RenewalNotice(arm: %1, daysRemaining: %2, messageKey: %3)").arg(arm).arg(daysRemaining).arg(messageKey);
}

} // namespace qn
