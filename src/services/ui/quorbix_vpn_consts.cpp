/*
 * Translates locales and application language codes into the billing system's language names. A
 * locale is tried first by its own language; if that is not covered, the application language
 * decides, and if that is unknown too the result is "english". The lookup tables are built once,
 * on first use.
 */
#include "services/ui/quorbix_vpn_consts.h"

#include <QHash>

namespace qn {

QString QuorbixVPNConsts::mapLocaleToWhmcsLanguage(const QLocale& locale, const QString& appLang) {
    // QLocale already canonicalises deprecated codes ("iw" -> "he").
    const QString language = QLocale::languageToCode(locale.language()).toLower();
    const QString country = QLocale::territoryToCode(locale.territory()).toUpper();
    // Chinese is decided here because one language has two names, chosen by territory: zh-TW gives
    // "chinese-tw", while zh-CN and zh-HK give "chinese".
    if (language == QLatin1String("zh")) return country == QLatin1String("TW") ? QStringLiteral("chinese-tw") : QStringLiteral("chinese");
    static const QHash<QString, QString> names{{QStringLiteral("ja"), QStringLiteral("japanese")},
                                               {QStringLiteral("ru"), QStringLiteral("russian")},
                                               {QStringLiteral("ar"), QStringLiteral("arabic")},
                                               {QStringLiteral("vi"), QStringLiteral("vietnamese")},
                                               {QStringLiteral("fa"), QStringLiteral("persian")},
                                               {QStringLiteral("ko"), QStringLiteral("korean")},
                                               {QStringLiteral("en"), QStringLiteral("english")}};
    // For a French locale with appLang "zh_TW" the language "fr" is not in the table, so the
    // result is "chinese-tw".
    return names.value(language, mapAppLanguageToWhmcsSlug(appLang));
}

QString QuorbixVPNConsts::mapAppLanguageToWhmcsSlug(const QString& appLang) {
    static const QHash<QString, QString> slugs = [] {
        QHash<QString, QString> m;
        // Keys must be lower case, since the lookup lowers its argument first. The billing names
        // are keys as well, so a name that is already translated maps to itself.
        const std::pair<const char*, const char*> table[] = {
            {"english", "english"},   {"en", "english"},        {"cn", "chinese"},        {"zh", "chinese"},
            {"zh_cn", "chinese"},     {"zh-hans", "chinese"},   {"chinese", "chinese"},   {"zh_tw", "chinese-tw"},
            {"zh-hant", "chinese-tw"}, {"chinese-tw", "chinese-tw"}, {"ja", "japanese"},   {"japanese", "japanese"},
            {"ru", "russian"},        {"russian", "russian"},   {"ar", "arabic"},         {"arabic", "arabic"},
            {"vi", "vietnamese"},     {"vietnamese", "vietnamese"}, {"fa", "persian"},    {"persian", "persian"},
            {"farsi", "persian"},     {"ko", "korean"},         {"korean", "korean"},
        };
        for (const auto& [k, slug] : table) m.insert(QString::fromLatin1(k), QString::fromLatin1(slug));
        return m;
    }();
    // "RU" is looked up as "ru" and gives "russian"; an empty or unknown code gives "english".
    return slugs.value(appLang.toLower(), QStringLiteral("english"));
}

} // namespace qn
