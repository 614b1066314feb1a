#pragma once

#include <QString>

namespace qn::l10n {

// Plural forms a catalogue message can give; the values are bits of a form mask.
enum class PluralForm : unsigned { Zero = 1, One = 2, Two = 4, Few = 8, Many = 16, Other = 32 };

// The CLDR plural category of `count` in `locale` ("ar", "ru", "zh_TW", ...).
PluralForm pluralCategory(const QString& locale, qint64 count);

// The form a plural message shows for `count`, given the forms its text has (`givenForms`,
// a mask of PluralForm bits): a count of 0, 1 or 2 takes the zero, one or two form when the
// text has it; otherwise the locale's category decides, a missing two form falls back to
// the few form, and any other missing form to other.
PluralForm choosePluralForm(const QString& locale, qint64 count, unsigned givenForms);

}  // namespace qn::l10n
