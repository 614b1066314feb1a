#include "l10n/plural_rules.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <QHash>
#include <QMutex>

#include <memory>

namespace qn::l10n {

namespace {

bool has(unsigned mask, PluralForm form) { return (mask & static_cast<unsigned>(form)) != 0; }

// ICU rule objects are costly to build; keep one per locale for the life of the process.
const icu::PluralRules* rulesFor(const QString& locale) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<icu::PluralRules>> cache;
    QMutexLocker lock(&mutex);
    auto it = cache.find(locale);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::shared_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(icu::Locale(locale.toUtf8().constData()), status));
        if (U_FAILURE(status)) rules.reset();
        it = cache.insert(locale, rules);
    }
    return it->get();
}

}  // namespace

PluralForm pluralCategory(const QString& locale, qint64 count) {
    const icu::PluralRules* rules = rulesFor(locale);
    if (!rules) return PluralForm::Other;
    const icu::UnicodeString keyword = rules->select(static_cast<double>(count));
    if (keyword == u"zero") return PluralForm::Zero;
    if (keyword == u"one") return PluralForm::One;
    if (keyword == u"two") return PluralForm::Two;
    if (keyword == u"few") return PluralForm::Few;
    if (keyword == u"many") return PluralForm::Many;
    return PluralForm::Other;
}

PluralForm choosePluralForm(const QString& locale, qint64 count, unsigned givenForms) {
    if (count == 0 && has(givenForms, PluralForm::Zero)) return PluralForm::Zero;
    if (count == 1 && has(givenForms, PluralForm::One)) return PluralForm::One;
    if (count == 2 && has(givenForms, PluralForm::Two)) return PluralForm::Two;
    const PluralForm category = pluralCategory(locale, count);
    switch (category) {
    case PluralForm::Two:
        if (has(givenForms, PluralForm::Two)) return PluralForm::Two;
        return has(givenForms, PluralForm::Few) ? PluralForm::Few : PluralForm::Other;
    case PluralForm::Zero:
    case PluralForm::One:
    case PluralForm::Few:
    case PluralForm::Many:
        return has(givenForms, category) ? category : PluralForm::Other;
    case PluralForm::Other:
        break;
    }
    return PluralForm::Other;
}

}  // namespace qn::l10n
