// Country flags: which code shows which image, how it is drawn at the size a view asks for, the
// flag item of the views, and the licence list naming the image set.
#include "app/engine_setup.h"
#include "app/shell_controller.h"
#include "components/flags/country_flags.h"
#include "core/json/json.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSvgRenderer>
#include <gtest/gtest.h>

using namespace qn;

namespace {
// Allows each colour channel to be off by up to 23, which leaves room for smoothing and rounding:
// a red of 188 accepts 165 to 211. Alpha gets no such room, so a half-transparent edge pixel never
// matches.
bool sameColour(QRgb pixel, QRgb expected) {
    return qAbs(qRed(pixel) - qRed(expected)) < 24 && qAbs(qGreen(pixel) - qGreen(expected)) < 24 &&
           qAbs(qBlue(pixel) - qBlue(expected)) < 24 && qAlpha(pixel) == 255;
}
constexpr QRgb kJapanRed = 0xffbc002d;
constexpr QRgb kWhite = 0xffffffff;
} // namespace

TEST(CountryFlags, CodesAsNodesCarryThemFindTheirFlag) {
    struct Case {
        const char* code;
        const char* flag;
    };
    // Surrounding white space and letter case do not matter, and "uk" is taken as GB. Whatever
    // does not end up as a known two-letter code gives an empty string, including "ZZ", which has
    // the right form but no flag, and "../US", which must not reach a path.
    const Case cases[] = {
        {"US", "US"}, {"jp", "JP"}, {" de\n", "DE"}, {"uk", "GB"}, {"GB", "GB"}, {"un", "UN"},
        {"ZZ", ""},   {"", ""},     {"U", ""},       {"USA", ""},  {"1A", ""},   {"../US", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(countryFlagCode(c.code), c.flag) << c.code;
    CountryFlags flags;
    // The source carries the cleaned code, so differently written forms of one code share one
    // image address; without a flag there is no address at all.
    EXPECT_EQ(flags.source("jp "), "image://countryflags/JP");
    EXPECT_EQ(flags.source("ZZ"), "");
}

TEST(CountryFlags, EveryNamedCountryHasAFourByThreeFlag) {
    const QStringList named = QStringLiteral("US GB JP DE FR CA AU SG NL SE CH HK KR IT ES IN BR MX AR ZA AE TR RU PL TH "
                                             "ID MY VN PH TW NZ FI NO DK AT BE IE PT GR CZ HU RO BG HR SI SK LT LV EE "
                                             "LU MT CY KH IL EG SA CL CO PE UA CN UN")
                                  .split(' ');
    // Checked in two directions: the codes listed here must be in the set, and each code of the
    // set must have a readable image.
    const QStringList codes = countryFlagCodes();
    for (const QString& code : named) EXPECT_TRUE(codes.contains(code)) << code.toStdString();
    // Every row of the languages menu shows its flag (Persian's was missing).
    for (const ShellController::Language& language : ShellController::languages())
        if (!language.countryCode.isEmpty()) EXPECT_TRUE(codes.contains(language.countryCode)) << language.key.toStdString();
    for (const QString& code : codes) {
        QSvgRenderer svg(QStringLiteral(":/QuorbixNet/assets/flags/%1.svg").arg(code));
        ASSERT_TRUE(svg.isValid()) << code.toStdString();
        // The ratio is compared by cross-multiplication to stay in whole numbers: 640 by 480 gives
        // 1920 on both sides.
        EXPECT_EQ(svg.defaultSize().width() * 3, svg.defaultSize().height() * 4) << code.toStdString();
    }
}

// Japan's disc shows the fit: covering a wide box keeps it round (its top reaches near the
// box's top edge), stretching flattens it.
TEST(CountryFlags, DrawnAtTheRequestedSizeWithRoundedCornersAndTheChosenFit) {
    // 40 by 30 already has the flag's own shape, so nothing is cropped or stretched. The disc
    // fills the middle, and a point 3 pixels from the left edge lies outside it.
    const QImage plain = renderCountryFlag("jp", QSize(40, 30), 4);
    ASSERT_EQ(plain.size(), QSize(40, 30));
    EXPECT_EQ(qAlpha(plain.pixel(0, 0)), 0);  // the rounded corner
    EXPECT_EQ(qAlpha(plain.pixel(39, 29)), 0);
    EXPECT_TRUE(sameColour(plain.pixel(20, 15), kJapanRed));
    EXPECT_TRUE(sameColour(plain.pixel(3, 15), kWhite));

    // Covering an 80 by 30 box draws the flag at 80 by 60 and keeps the middle 30 rows, so the
    // disc, about 36 high, reaches past the top and row 2 is red. Stretching keeps the disc about
    // 18 high, from row 6 to 24, so row 2 is white.
    const QImage cover = renderCountryFlag("JP", QSize(80, 30), 0);
    const QImage stretched = renderCountryFlag("JP", QSize(80, 30), 0, true);
    EXPECT_TRUE(sameColour(cover.pixel(40, 2), kJapanRed));
    EXPECT_TRUE(sameColour(stretched.pixel(40, 2), kWhite));
    EXPECT_TRUE(sameColour(stretched.pixel(40, 15), kJapanRed));

    CountryFlagImageProvider provider;
    QSize size;
    // The image and the size written through the pointer must both match the request.
    EXPECT_EQ(provider.requestImage("GB/crop/4", &size, QSize(32, 24)).size(), QSize(32, 24));
    EXPECT_EQ(size, QSize(32, 24));
    EXPECT_TRUE(provider.requestImage("ZZ/crop/4", &size, QSize(32, 24)).isNull());
    EXPECT_TRUE(provider.requestImage("US/crop/4", &size, QSize(100000, 75000)).isNull());  // bounded
}

TEST(CountryFlags, FlagItemIsFourByThreeInItsBoxAndEmptyWithoutAFlag) {
    QQmlEngine engine;
    // The engine is configured before the component is built, because the QML below imports the
    // application's module and loads a flag image.
    configureEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QuorbixNet
        Row {
            CountryFlag { objectName: "japan"; code: "jp"; flagWidth: 40; flagHeight: 40 }
            CountryFlag { objectName: "covered"; code: "jp"; flagWidth: 40; flagHeight: 40; fit: Image.PreserveAspectCrop }
            CountryFlag { objectName: "nowhere"; code: "ZZ"; flagWidth: 40; flagHeight: 40 }
        })",
                      QUrl("qrc:/flags_test.qml"));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    // The picture is the first child of the flag item. value(0) gives null when there are no
    // children, so a missing picture ends in a failed check instead of an out-of-range access.
    auto image = [&](const char* name) {
        auto* flag = root->findChild<QQuickItem*>(name);
        return flag ? flag->childItems().value(0) : nullptr;
    };
    auto* japan = root->findChild<QQuickItem*>("japan");
    ASSERT_NE(japan, nullptr);
    EXPECT_EQ(japan->width(), 40);
    ASSERT_NE(image("japan"), nullptr);
    EXPECT_EQ(image("japan")->width(), 40);
    // Fitted whole into a 40 by 40 box, a 4:3 flag is 40 wide and 40 * 3 / 4 = 30 high. With the
    // cropping fit the picture takes the full 40.
    EXPECT_EQ(image("japan")->height(), 30);
    EXPECT_EQ(image("japan")->property("status").toInt(), 1);  // Image.Ready
    EXPECT_EQ(image("covered")->height(), 40);
    auto* nowhere = root->findChild<QQuickItem*>("nowhere");
    ASSERT_NE(nowhere, nullptr);
    // An item without a flag takes no room, so a row of views shows no gap for it.
    EXPECT_EQ(nowhere->width(), 0);
    EXPECT_EQ(nowhere->height(), 0);
    EXPECT_FALSE(nowhere->isVisible());
}

TEST(CountryFlags, LicenceListNamesTheImageSetAndItsLicence) {
    QFile file(":/QuorbixNet/assets/third_party_licenses.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto doc = parseJson(file.readAll());
    ASSERT_TRUE(doc && doc->is_object());
    // Points into doc, which stays unchanged and alive to the end of the test.
    const Json* flags = nullptr;
    for (const auto& entry : (*doc)["entries"]) {
        for (const char* key : {"name", "version", "license", "copyright", "homepage", "category"})
            EXPECT_TRUE(!entry.contains(key) || entry[key].is_string() || entry[key].is_null()) << key;
        if (stringOr(entry, "name") == "Country flag images") flags = &entry;
    }
    ASSERT_NE(flags, nullptr);
    // The entry only names its licence; the full text must be found under that same name in
    // "licenseTexts".
    EXPECT_TRUE((*doc)["licenseTexts"].contains(toStd(stringOr(*flags, "license"))));
    EXPECT_TRUE(stringOr(*flags, "copyright").contains("JP"));
}
