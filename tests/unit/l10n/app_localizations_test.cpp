// The generated catalogue classes: language choice, formatting, plural choice, the
// Traditional Chinese fall-back and translation completeness.

#include "catalogue_support.h"

#include "app_localizations.h"
#include "app_localizations_ar.h"
#include "app_localizations_en.h"
#include "app_localizations_fa.h"
#include "app_localizations_ja.h"
#include "app_localizations_ko.h"
#include "app_localizations_qml.h"
#include "app_localizations_ru.h"
#include "app_localizations_vi.h"
#include "app_localizations_zh.h"
#include "app_localizations_zh_tw.h"
#include "l10n/bidi.h"
#include "l10n/plural_rules.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>

#include <map>
#include <stdexcept>

namespace qn {
namespace {

using l10n::PluralForm;
using test::l10n::kLocales;
using test::l10n::pluralForms;
using test::l10n::readCatalogue;
using test::l10n::zhTwInheritedKeys;

bool present(const QString& locale) { return readCatalogue(locale).has_value(); }

// ---- language choice -------------------------------------------------------------------

TEST(LookupAppLocalizations, ChoosesTheCatalogueByLanguageAndTaiwan) {
    const std::map<QString, QString> cases = {
        {"zh_TW", "zh_TW"}, {"zh-TW", "zh_TW"}, {"zh_Hant_TW", "zh_TW"}, {"zh", "zh"},
        {"zh_CN", "zh"},    {"zh_HK", "zh"},    {"zh_SG", "zh"},         {"en", "en"},
        {"en_US", "en"},    {"en_GB", "en"},    {"ar_EG", "ar"},         {"fa_AF", "fa"},
        {"ru_UA", "ru"},    {"ja_JP", "ja"},    {"ko_KR", "ko"},         {"vi_VN", "vi"}};
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(lookupAppLocalizations(QStringView(name))->localeName(), expected) << name.toStdString();
        EXPECT_EQ(lookupAppLocalizations(QLocale(name))->localeName(), expected) << name.toStdString();
    }
    EXPECT_NE(dynamic_cast<AppLocalizationsZhTw*>(lookupAppLocalizations(QLocale("zh_TW")).get()), nullptr);
    auto hongKong = lookupAppLocalizations(QLocale("zh_HK"));
    EXPECT_NE(dynamic_cast<AppLocalizationsZh*>(hongKong.get()), nullptr);
    EXPECT_EQ(dynamic_cast<AppLocalizationsZhTw*>(hongKong.get()), nullptr);
    EXPECT_EQ(lookupAppLocalizations(QLocale("zh_CN"))->cancel(), AppLocalizationsZh().cancel());
}

// A language's class answers its texts itself; through the base type, the look-up by name and
// the view each catalogue must answer the same, Traditional Chinese the Simplified text of a key
// it leaves out.
template <class Language>
void expectAnswersOfItsOwn(const char* locale) {
    const Language own;
    const std::unique_ptr<AppLocalizations> looked = lookupAppLocalizations(QStringView(QString::fromLatin1(locale)));
    ASSERT_EQ(looked->localeName(), QString::fromLatin1(locale));
    const AppLocalizations& base = *looked;
    const QVariant node(QStringLiteral("Tokyo-01"));
    EXPECT_EQ(base.closeTicketDialogTitle(), own.closeTicketDialogTitle()) << locale;
    EXPECT_EQ(base.domainAlreadyExists(), own.domainAlreadyExists()) << locale;
    EXPECT_EQ(base.dupSubServiceLine(node, 37, 48), own.dupSubServiceLine(node, 37, 48)) << locale;
    EXPECT_EQ(base.text(u"closeTicketDialogTitle"), own.closeTicketDialogTitle()) << locale;
    EXPECT_EQ(base.text(u"dupSubServiceLine", {node, 37, 48}), own.dupSubServiceLine(node, 37, 48)) << locale;

    const AppLocalizationsForView view(lookupAppLocalizations(QStringView(QString::fromLatin1(locale))));
    const QString title = own.closeTicketDialogTitle();
    EXPECT_EQ(view.closeTicketDialogTitle(),
              l10n::isRightToLeftLanguage(view.localeName()) ? l10n::rightToLeftParagraphs(title) : title)
        << locale;
}

TEST(Catalogue, EveryLanguageAnswersItsOwnTextsThroughTheBaseTypeTheKeyAndTheView) {
    expectAnswersOfItsOwn<AppLocalizationsEn>("en");
    expectAnswersOfItsOwn<AppLocalizationsAr>("ar");
    expectAnswersOfItsOwn<AppLocalizationsFa>("fa");
    expectAnswersOfItsOwn<AppLocalizationsJa>("ja");
    expectAnswersOfItsOwn<AppLocalizationsKo>("ko");
    expectAnswersOfItsOwn<AppLocalizationsRu>("ru");
    expectAnswersOfItsOwn<AppLocalizationsVi>("vi");
    expectAnswersOfItsOwn<AppLocalizationsZh>("zh");
    expectAnswersOfItsOwn<AppLocalizationsZhTw>("zh_TW");
    // The fixture tells the languages apart.
    EXPECT_NE(AppLocalizationsJa().closeTicketDialogTitle(), AppLocalizationsKo().closeTicketDialogTitle());
    EXPECT_NE(AppLocalizationsZh().closeTicketDialogTitle(), AppLocalizationsZhTw().closeTicketDialogTitle());
    EXPECT_EQ(AppLocalizationsZh().domainAlreadyExists(), AppLocalizationsZhTw().domainAlreadyExists());
}

TEST(LookupAppLocalizations, RefusesOtherLanguages) {
    for (const char* name : {"de", "pt", "fr", "de_DE"}) {
        EXPECT_FALSE(isSupported(QStringView(QString(name)))) << name;
        EXPECT_FALSE(isSupported(QLocale(name))) << name;
    }
    for (const char* name : {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "ru_UA", "fa_AF", "zh_TW"}) {
        EXPECT_TRUE(isSupported(QStringView(QString(name)))) << name;
        EXPECT_TRUE(isSupported(QLocale(name))) << name;
    }
    try {
        lookupAppLocalizations(QStringView(u"de_DE"));
        FAIL() << "no error for de_DE";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("unsupported locale \"de_DE\""), std::string::npos) << e.what();
    }
}

// ---- English texts and formatting --------------------------------------------------------

TEST(EnglishCatalogue, HasEveryKey) {
    const auto keys = AppLocalizations::keys();
    int withArguments = 0, plural = 0;
    for (const auto& k : keys) {
        withArguments += k.argumentCount > 0;
        plural += k.plural;
    }
    EXPECT_EQ(keys.size(), 1198u);
    EXPECT_EQ(withArguments, 102);
    EXPECT_EQ(plural, 4);
    AppLocalizationsEn en;
    for (const auto& k : keys)
        EXPECT_FALSE(en.text(QStringView(k.name), {QVariant(7), QVariant(7), QVariant(7)}).isEmpty())
            << QString::fromUtf16(k.name).toStdString();
    EXPECT_TRUE(AppLocalizations::hasKey(u"blockQuic"));
    EXPECT_FALSE(AppLocalizations::hasKey(u"noSuchKey"));
    EXPECT_TRUE(en.text(u"noSuchKey").isEmpty());
}

TEST(EnglishCatalogue, FormatsArgumentsInTheirPlaces) {
    AppLocalizationsEn en;
    EXPECT_EQ(en.defaultRulesEnabledCount(3, 5), "3 of 5 enabled");
    EXPECT_EQ(en.gfwBlockedDirectMessage("*.google.com"),
              "From mainland China, \"*.google.com\" is blocked at the network level. A Direct route will dead-end "
              "no matter which DNS is used. Route it through the proxy instead?");
    EXPECT_EQ(en.portRangeReservedForClashApi("9090-9099", "9095"),
              "Port 9095 is reserved for Clash API (9090-9099). Please choose a different port.");
    EXPECT_EQ(en.portRangeFallbackConflict(9085, 9094, "Clash API"),
              "Port range 9085-9094 would conflict with reserved Clash API ports. Choose a port at least 10 away "
              "from reserved ranges.");
    EXPECT_EQ(en.cancelSubscriptionMessage("2025-01-31", "Pro {0} Plan"),
              "Are you sure you want to cancel Pro {0} Plan? Your service will remain active until 2025-01-31, and no "
              "further charges will occur.");
    EXPECT_EQ(en.renewOpenRenewalIncomplete("1042").count("1042"), 2);
    EXPECT_EQ(en.vpnConnectionRetrying(2, 2, QVariant("hidden")), "Connection failed, retrying... (attempt 2 of 2)");
    EXPECT_EQ(en.dupSubOfferB(QVariant(QString()), QVariant(QString())), QString::fromUtf8("Reset traffic now ·  "));
    EXPECT_EQ(en.dupSubServiceLine(QVariant("Basic"), 12, 40), QString::fromUtf8("Basic · 12 days left · 40% used"));
    EXPECT_EQ(en.appVersion(QVariant("1.2.3 (45)")), "Version 1.2.3 (45)");
    EXPECT_EQ(en.notificationsCoalescedInvoices(1234567), "1234567 new invoices");
    EXPECT_EQ(en.directPriorityRefusalCustomRulesConflict("customRulesConflict").right(22), " (customRulesConflict)");
    EXPECT_EQ(en.routingChangeQueued(en.proxyGlobalMode()), QString::fromUtf8("Switching to Global Mode when the current change finishes…"));
    EXPECT_EQ(en.stackGvisorTitle(), QString::fromUtf8("🛡️ gVisor"));
    EXPECT_TRUE(en.imAgree().endsWith('\n'));
    EXPECT_TRUE(en.privacyAgreement().endsWith('\n'));
    EXPECT_FALSE(en.userLicenseAgreement().endsWith('\n'));
    EXPECT_EQ(en.elevationConfirmMessage().split("\n\n").size(), 3);
    EXPECT_EQ(en.text(u"defaultRulesEnabledCount", {3, 5}), en.defaultRulesEnabledCount(3, 5));
    // A catalogue made without a view holds the same texts as the one the lookup gives.
    auto looked = lookupAppLocalizations(QLocale("en_US"));
    for (const auto& k : AppLocalizations::keys())
        EXPECT_EQ(looked->text(QStringView(k.name), {1, 2, 3}), en.text(QStringView(k.name), {1, 2, 3}));
}

// ---- plural choice ------------------------------------------------------------------------

constexpr unsigned bit(PluralForm f) { return static_cast<unsigned>(f); }

TEST(PluralChoice, FollowsExplicitFormsThenTheLocalesCategory) {
    const unsigned oneOther = bit(PluralForm::One) | bit(PluralForm::Other);
    const unsigned russian = oneOther | bit(PluralForm::Few) | bit(PluralForm::Many);
    const unsigned arabicAll = russian | bit(PluralForm::Zero) | bit(PluralForm::Two);
    const unsigned arabicNoZero = arabicAll & ~bit(PluralForm::Zero);
    const unsigned arabicNoTwo = arabicAll & ~bit(PluralForm::Two);
    const unsigned otherOnly = bit(PluralForm::Other);
    struct Case {
        const char* locale;
        unsigned forms;
        qint64 count;
        PluralForm expected;
    };
    const Case cases[] = {
        {"en", oneOther, 1, PluralForm::One},       {"en", oneOther, 0, PluralForm::Other},
        {"en", oneOther, 2, PluralForm::Other},     {"en", oneOther, 21, PluralForm::Other},
        {"ru", russian, 1, PluralForm::One},        {"ru", russian, 21, PluralForm::One},
        {"ru", russian, 2, PluralForm::Few},        {"ru", russian, 24, PluralForm::Few},
        {"ru", russian, 5, PluralForm::Many},       {"ru", russian, 11, PluralForm::Many},
        {"ru", russian, 0, PluralForm::Many},       {"ar", arabicAll, 0, PluralForm::Zero},
        {"ar", arabicAll, 1, PluralForm::One},      {"ar", arabicAll, 2, PluralForm::Two},
        {"ar", arabicAll, 3, PluralForm::Few},      {"ar", arabicAll, 10, PluralForm::Few},
        {"ar", arabicAll, 11, PluralForm::Many},    {"ar", arabicAll, 99, PluralForm::Many},
        {"ar", arabicAll, 100, PluralForm::Other},  {"ar", arabicAll, 102, PluralForm::Other},
        {"ar", arabicNoZero, 0, PluralForm::Other}, {"ar", arabicNoTwo, 2, PluralForm::Few},
        {"fa", oneOther, 0, PluralForm::One},       {"fa", oneOther, 5, PluralForm::Other},
        {"ja", otherOnly, 1, PluralForm::Other},    {"zh_TW", otherOnly, 2, PluralForm::Other},
        {"ru", russian, -1, PluralForm::One},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l10n::choosePluralForm(c.locale, c.count, c.forms), c.expected) << c.locale << " " << c.count;
}

TEST(PluralChoice, EnglishDaysAgo) {
    AppLocalizationsEn en;
    EXPECT_EQ(en.daysAgo(1), "1 day ago");
    EXPECT_EQ(en.daysAgo(2), "2 days ago");
    EXPECT_EQ(en.daysAgo(0), "0 days ago");
    EXPECT_EQ(en.daysAgo(21), "21 days ago");
    EXPECT_EQ(en.renewOpenInvoicePeriods(1), "1 period");
    EXPECT_EQ(en.renewalNoticeExpiringInDays(1), QString::fromUtf8("Your plan expires in 1 day — renew now"));
    EXPECT_EQ(en.renewalNoticeExpiringInDays(5), QString::fromUtf8("Your plan expires in 5 days — renew now"));
}

// The text a plural message of `locale` must show for `count`: the named form of its file.
QString expectedForm(const QString& locale, const char* key, const char* form, qint64 count) {
    const auto catalogue = readCatalogue(locale);
    const auto forms = pluralForms((*catalogue)[key].get<std::string>());
    const auto it = forms.find(form);
    if (it == forms.end()) return QString("<no %1 form>").arg(form);
    return QString::fromStdString(it->second).replace("{count}", QString::number(count));
}

TEST(PluralChoice, RussianDaysAgo) {
    ASSERT_TRUE(present("ru")) << "catalogue ru missing";
    AppLocalizationsRu ru;
    const std::pair<qint64, const char*> cases[] = {{1, "one"}, {2, "few"}, {5, "many"}, {21, "one"}};
    for (const auto& [count, form] : cases)
        EXPECT_EQ(ru.daysAgo(count), expectedForm("ru", "daysAgo", form, count)) << count;
    EXPECT_EQ(ru.renewOpenInvoicePeriods(3), expectedForm("ru", "renewOpenInvoicePeriods", "few", 3));
}

TEST(PluralChoice, ArabicDaysAgo) {
    ASSERT_TRUE(present("ar")) << "catalogue ar missing";
    AppLocalizationsAr ar;
    const std::pair<qint64, const char*> cases[] = {{0, "zero"}, {1, "one"},   {2, "two"},
                                                    {3, "few"},  {11, "many"}, {100, "other"}};
    for (const auto& [count, form] : cases)
        EXPECT_EQ(ar.daysAgo(count), expectedForm("ar", "daysAgo", form, count)) << count;
    EXPECT_EQ(ar.renewalNoticeExpiringInDays(0), expectedForm("ar", "renewalNoticeExpiringInDays", "other", 0));
    EXPECT_EQ(ar.renewalNoticeExpiringInDays(2), expectedForm("ar", "renewalNoticeExpiringInDays", "two", 2));
}

TEST(Formatting, IntegersAreAsciiDigitsInEveryLanguage) {
    const QRegularExpression localDigits("[\\x{0660}-\\x{0669}\\x{06F0}-\\x{06F9}]");
    for (const QString& locale : {QString("ar"), QString("fa")}) {
        ASSERT_TRUE(present(locale)) << "catalogue " << locale.toStdString() << " missing";
        auto catalogue = lookupAppLocalizations(QStringView(locale));
        const QString text = catalogue->notifCenterTimeMinutes(45);
        EXPECT_TRUE(text.contains("45")) << text.toStdString();
        EXPECT_FALSE(text.contains(localDigits)) << text.toStdString();
        EXPECT_TRUE(catalogue->daysAgo(5).contains("5"));
    }
}

// ---- Traditional Chinese -------------------------------------------------------------------

// Texts that read the same as English in a language on purpose.
const std::set<std::string> kSameInEveryLanguage = {
    "clashApi", "clashApiServiceName", "fakeIp", "stackGvisorTitle", "ipv6GroupTitle",
    "proxyChainJson", "proxyModeShortDesc", "proxyChainShareUrlHint", "customRuleUrlPlaceholder"};


TEST(TraditionalChinese, TakesTheListedKeysFromSimplifiedAndHasItsOwnOtherwise) {
    ASSERT_TRUE(present("zh")) << "catalogue zh missing";
    ASSERT_TRUE(present("zh_TW")) << "catalogue zh_TW missing";
    AppLocalizationsZh zh;
    AppLocalizationsZhTw tw;
    EXPECT_EQ(tw.localeName(), "zh_TW");
    const QVariantList args = {7, 7, 7};
    int inherited = 0;
    for (const auto& k : AppLocalizations::keys()) {
        const std::string key = QString::fromUtf16(k.name).toStdString();
        const QString simplified = zh.text(QStringView(k.name), args);
        const QString traditional = tw.text(QStringView(k.name), args);
        if (zhTwInheritedKeys().count(key)) {
            ++inherited;
            EXPECT_EQ(traditional, simplified) << key;
        } else if (kSameInEveryLanguage.count(key)) {
            EXPECT_EQ(traditional, simplified) << key;
        } else {
            EXPECT_NE(traditional, simplified) << key << " has no Traditional text of its own";
        }
    }
    EXPECT_EQ(inherited, 103);
    EXPECT_EQ(tw.domainAlreadyExists(), zh.domainAlreadyExists());
    EXPECT_NE(tw.closeTicketDialogTitle(), zh.closeTicketDialogTitle());
}

// ---- completeness of the translations --------------------------------------------------------

// Reviewed per-language exceptions: proper names, protocol names, codes and addresses that a
// language writes like English. Add an entry only after review.
const std::map<QString, std::set<std::string>> kReviewedSameAsEnglish = {
    {"vi",
     {"domainRuleActionProxy", "accessibleLabelSeparator", "countryNameAR", "countryNameBG", "countryNameBR",
      "countryNameCA", "countryNameCL", "countryNameCO", "countryNameEE", "countryNameHR", "countryNameHU",
      "countryNameID", "countryNameIE", "countryNameIL", "countryNameLU", "countryNameLV", "countryNameMT",
      "countryNameMX", "countryNameMY", "countryNameNZ", "countryNamePE", "countryNamePH", "countryNameRO",
      "countryNameSG", "countryNameSI", "countryNameSK", "countryNameUA"}},
    // Japanese dialogs label the confirming button with the Latin "OK".
    {"ja", {"copyright", "ok"}},
    // Korean, Russian and Vietnamese join a control's label and state with the Latin comma.
    {"ko", {"copyright", "accessibleLabelSeparator"}},
    {"ru", {"accessibleLabelSeparator"}},
};

class Translation : public ::testing::TestWithParam<QString> {};

TEST_P(Translation, EveryTextDiffersFromEnglishUnlessReviewed) {
    const QString locale = GetParam();
    ASSERT_TRUE(present(locale)) << "catalogue " << locale.toStdString() << " missing";
    AppLocalizationsEn en;
    auto catalogue = lookupAppLocalizations(QStringView(locale));
    ASSERT_EQ(catalogue->localeName(), locale);
    const auto reviewed = kReviewedSameAsEnglish.count(locale) ? kReviewedSameAsEnglish.at(locale)
                                                               : std::set<std::string>();
    const QVariantList args = {7, 7, 7};
    for (const auto& k : AppLocalizations::keys()) {
        const std::string key = QString::fromUtf16(k.name).toStdString();
        const QString english = en.text(QStringView(k.name), args);
        const QString text = catalogue->text(QStringView(k.name), args);
        if (kSameInEveryLanguage.count(key)) {
            EXPECT_EQ(text, english) << key << " reads the same in every language";
        } else if (!reviewed.count(key)) {
            EXPECT_NE(text, english) << locale.toStdString() << " " << key << " is not translated";
        }
    }
}

// On Linux the application never runs elevated: the TUN confirmation and its message say so in
// every language (only the installed core copy gets the network rights).
TEST_P(Translation, TheTunConfirmationSaysTheAppKeepsRunningAsTheUser) {
    for (const QString& locale : {QStringLiteral("en"), GetParam()}) {
        auto catalogue = lookupAppLocalizations(QStringView(locale));
        const QString confirmation = catalogue->elevationConfirmMessage();
        EXPECT_TRUE(confirmation.contains("QuorbixNet") && confirmation.contains("root")) << locale.toStdString();
        EXPECT_TRUE(catalogue->appWillRestartElevated().contains("QuorbixNet")) << locale.toStdString();
        EXPECT_TRUE(catalogue->appWillRestartElevated().contains("TUN")) << locale.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(OtherLanguages, Translation, ::testing::ValuesIn(kLocales.mid(1)),
                         [](const auto& info) { return info.param.toStdString(); });

// ---- QML object --------------------------------------------------------------------------------

TEST(AppLocalizationsQml, PropertiesFollowTheLanguage) {
    AppLocalizationsQml texts;
    const QMetaObject* meta = texts.metaObject();
    int textProperties = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        EXPECT_EQ(QByteArray(p.notifySignal().name()), "languageChanged") << p.name();
        ++textProperties;
    }
    EXPECT_EQ(textProperties, 1 + 1096);  // localeName and every plain key
    EXPECT_EQ(texts.property("cancel").toString(), "Cancel");
    EXPECT_EQ(texts.property("and_").toString(), " and ");

    QSignalSpy changed(&texts, &AppLocalizationsQml::languageChanged);
    texts.setLocale("zh_TW");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(texts.property("localeName").toString(), "zh_TW");
    EXPECT_EQ(texts.property("cancel").toString(), AppLocalizationsZhTw().cancel());
    texts.setLocale("zh-TW");
    EXPECT_EQ(changed.count(), 1);  // same catalogue, no re-evaluation
    texts.setLocale("de");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(texts.localeName(), "en");

    QString result;
    ASSERT_TRUE(QMetaObject::invokeMethod(&texts, "daysAgo", Q_RETURN_ARG(QString, result), Q_ARG(QVariant, 2)));
    EXPECT_EQ(result, "2 days ago");
    ASSERT_TRUE(QMetaObject::invokeMethod(&texts, "text", Q_RETURN_ARG(QString, result), Q_ARG(QString, "socksProxy"),
                                          Q_ARG(QVariantList, QVariantList({"10.0.0.2", "7890"}))));
    EXPECT_EQ(result, "SOCKS Proxy: 10.0.0.2:7890");
}

}  // namespace
}  // namespace qn
