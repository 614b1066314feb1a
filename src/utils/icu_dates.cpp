#include "utils/icu_dates.h"

#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace qn {

namespace {
icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
} // namespace

QString formatDateSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale, bool inUtc) {
    if (!when.isValid()) return QString();
    const icu::Locale icuLocale(locale.bcp47Name().toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status)) return when.toString(Qt::ISODate);
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status)) return when.toString(Qt::ISODate);
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status)) return when.toString(Qt::ISODate);
    UDate instant = UDate(when.toMSecsSinceEpoch());
    if (inUtc) {
        // The stored wall-clock time: format the same fields as if they were UTC.
        format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        QDateTime asUtc(when.date(), when.time(), Qt::UTC);
        instant = UDate(asUtc.toMSecsSinceEpoch());
    }
    icu::UnicodeString out;
    format.format(instant, out);
    return fromIcu(out);
}

} // namespace qn
