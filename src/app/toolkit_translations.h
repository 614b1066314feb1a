#pragma once
// The toolkit's own words (its file dialog's labels and buttons) in the language the catalogue shows:
// Qt's translations where the system has them for that language, else the catalogue's own words for
// the few the application's dialogs show.
#include <QString>

namespace qn {

// Loads Qt's translations for the locale ("ar", "zh_TW", ...; English loads none) in place of the
// previous ones; the views retranslate on the change.
void useToolkitTranslations(const QString& catalogueLocale);

// The Qt translation file in use; empty when none is loaded.
QString toolkitTranslationFile();

} // namespace qn
