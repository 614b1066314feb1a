// The catalogue files themselves: every language holds every key with the English
// placeholders, and the plural messages give the forms each language needs.

#include "catalogue_support.h"

#include <gtest/gtest.h>

#include <map>

using test::l10n::kLocales;
using test::l10n::placeholders;
using test::l10n::pluralForms;
using test::l10n::readCatalogue;
using test::l10n::zhTwInheritedKeys;

namespace {

// ARB keys that begin with '@' hold metadata, not shown text. Their values may be objects, on
// which get<std::string>() would throw, so the key comparison skips them in both directions.
bool isMeta(const std::string& key) { return !key.empty() && key[0] == '@'; }

// The parameter is the locale code, so each TEST_P body runs once per entry of kLocales. English
// is among them and is then compared with itself.
class CatalogueFile : public ::testing::TestWithParam<QString> {};

TEST_P(CatalogueFile, HasEveryKeyWithTheEnglishPlaceholders) {
    const QString locale = GetParam();
    const auto english = readCatalogue("en");
    ASSERT_TRUE(english) << "catalogue en missing";
    const auto catalogue = readCatalogue(locale);
    ASSERT_TRUE(catalogue) << "catalogue " << locale.toStdString() << " missing";

    const bool zhTw = locale == "zh_TW";
    for (auto it = english->begin(); it != english->end(); ++it) {
        const std::string& key = it.key();
        if (isMeta(key)) continue;
        // An inherited key must be absent from the zh_TW file. The continue keeps such a key from
        // reaching the assertion below, which demands its presence.
        if (zhTw && zhTwInheritedKeys().count(key)) {
            EXPECT_FALSE(catalogue->contains(key)) << key << " must come from Simplified Chinese";
            continue;
        }
        // This must stop the test: operator[] on a const JSON object is undefined for a missing
        // key. The EXPECT checks after it let the loop go on to report further keys.
        ASSERT_TRUE(catalogue->contains(key)) << locale.toStdString() << " lacks " << key;
        const std::string text = (*catalogue)[key].get<std::string>();
        EXPECT_FALSE(text.empty()) << locale.toStdString() << " " << key;
        // Multisets ignore order but count repeats: "{1} of {0}" matches "{0} of {1}", while using
        // {0} twice does not match using it once.
        EXPECT_EQ(placeholders(text), placeholders(it.value().get<std::string>()))
            << locale.toStdString() << " " << key << ": " << text;
    }
    for (auto it = catalogue->begin(); it != catalogue->end(); ++it) {
        if (!isMeta(it.key())) {
            EXPECT_TRUE(english->contains(it.key())) << "unknown key " << it.key();
        }
    }
}

// The forms each language's plural messages must give (other is always there).
TEST_P(CatalogueFile, PluralMessagesGiveTheLanguagesForms) {
    const QString locale = GetParam();
    const auto catalogue = readCatalogue(locale);
    ASSERT_TRUE(catalogue) << "catalogue " << locale.toStdString() << " missing";

    using Forms = std::set<std::string>;
    const Forms otherOnly = {"other"};
    // A locale added to kLocales needs a row here, since at() throws for one that is absent.
    // Arabic has "zero" only in the first set, so a zero form in its renewal notices fails.
    const std::map<QString, std::pair<Forms, Forms>> expected = {
        // locale -> {daysAgo & renewOpenInvoicePeriods, the two renewal notices}
        {"en", {{"one", "other"}, {"one", "other"}}},
        {"ar", {{"zero", "one", "two", "few", "many", "other"}, {"one", "two", "few", "many", "other"}}},
        {"fa", {{"one", "other"}, {"one", "other"}}},
        {"ru", {{"one", "few", "many", "other"}, {"one", "few", "many", "other"}}},
        {"ja", {otherOnly, otherOnly}},
        {"ko", {otherOnly, otherOnly}},
        {"vi", {otherOnly, otherOnly}},
        {"zh", {otherOnly, otherOnly}},
        {"zh_TW", {otherOnly, otherOnly}},
    };
    const auto& [counted, notices] = expected.at(locale);
    const std::map<std::string, Forms> keys = {{"daysAgo", counted},
                                               {"renewOpenInvoicePeriods", counted},
                                               {"renewalNoticeExpiringInDays", notices},
                                               {"renewalNoticeDiscountExpiringInDays", notices}};
    for (const auto& [key, forms] : keys) {
        if (locale == "zh_TW" && zhTwInheritedKeys().count(key)) continue;
        ASSERT_TRUE(catalogue->contains(key)) << key;
        Forms given;
        for (const auto& [selector, body] : pluralForms((*catalogue)[key].get<std::string>())) given.insert(selector);
        // The sets must be equal, so an extra selector such as "=0" fails just as a missing "few"
        // does. A text that is no plural message gives an empty set and fails too.
        EXPECT_EQ(given, forms) << locale.toStdString() << " " << key;
    }
    if (locale == "fa") {
        // Persian repeats the other form in the one form.
        for (const char* key : {"daysAgo", "renewOpenInvoicePeriods", "renewalNoticeExpiringInDays",
                                "renewalNoticeDiscountExpiringInDays"}) {
            const auto forms = pluralForms((*catalogue)[key].get<std::string>());
            EXPECT_EQ(forms.at("one"), forms.at("other")) << key;
        }
    }
}

// The lambda makes the locale the test name's suffix, for example "zh_TW". GoogleTest accepts only
// letters, digits and underscores there, so a code with a hyphen would not do.
INSTANTIATE_TEST_SUITE_P(AllLanguages, CatalogueFile, ::testing::ValuesIn(kLocales),
                         [](const auto& info) { return info.param.toStdString(); });

}  // namespace
