#pragma once
// Process-wide application constants. Opening links is UrlOpener's (services/platform), the plain
// message dialog MessageDialog's (services/ui).
#include <QLocale>
#include <QString>

namespace qn {

class QuorbixVPNConsts {
public:
    // Application language in the billing portal's vocabulary: en, ja, zh_TW, cn, ru, ar, vi, fa, ko.
    static QString& lang() {
        static QString value = QStringLiteral("en");
        return value;
    }

    // The billing system's language name for a locale ("zh-TW" -> "chinese-tw"); a language outside
    // the catalogue's nine falls back to the application language appLang.
    static QString mapLocaleToWhmcsLanguage(const QLocale& locale, const QString& appLang);
    // The billing system's language name for an application language code or name; "english" for
    // anything unknown.
    static QString mapAppLanguageToWhmcsSlug(const QString& appLang);
};

} // namespace qn
