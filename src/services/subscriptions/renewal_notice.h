#pragma once
// The renewal reminder the billing add-on attaches to subscription records and invoice answers:
// an experiment arm, the days until the plan must be renewed and a message key.
#include "core/json/json.h"

#include <QString>
#include <optional>

namespace qn {

class Clock;

enum class RenewalNoticeCopy { reminder, discount };

struct RenewalNotice {
    static constexpr const char* kDefaultMessageKey = "renewal_d7";

    qint64 arm = 0;
    qint64 daysRemaining = 0;
    // Today's epoch day when the notice was read plus daysRemaining.
    qint64 targetEpochDay = 0;
    QString messageKey = QString::fromLatin1(kDefaultMessageKey);

    // None unless value is an object whose "arm" and "days_remaining" are whole numbers.
    static std::optional<RenewalNotice> fromJsonTolerant(const Json& value, qint64 todayEpochDay);
    static std::optional<Json> toJsonTolerant(const std::optional<RenewalNotice>& notice);
    // Whole days from 1970-01-01 to the local date: changes exactly at local midnight.
    static qint64 todayEpochDay(const Clock& clock);

    bool isRenderableAsOf(qint64 epochDay) const;
    RenewalNoticeCopy copy() const;
    QString toString() const;
    bool operator==(const RenewalNotice&) const = default;
};

} // namespace qn
