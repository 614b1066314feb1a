#pragma once
// Dates in the user's language through ICU's skeletons ("yMMMd", "jm", ...), which pick the
// locale's own order, month names and day period.
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace qn {

// inUtc: the wall-clock time as stored (no conversion to the local time zone).
QString formatDateSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale, bool inUtc = false);

} // namespace qn
