// Texts as the screens show them in Arabic and Persian: every line laid out right to left, Latin
// names and addresses set apart, numbers next to their units. The layouts below are made the way
// a Text item makes them: the direction comes from the text itself.

#include "catalogue_support.h"

#include "app_localizations.h"
#include "app_localizations_en.h"
#include "app_localizations_qml.h"
#include "l10n/bidi.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRegularExpression>
#include <QTextLayout>

#include <memory>

namespace qn {
namespace {

using l10n::kFirstStrongIsolate;
using l10n::kPopDirectionalIsolate;
using l10n::kRightToLeftMark;

// One line of text laid out without wrapping.
class LaidOutLine {
public:
    explicit LaidOutLine(const QString& text) : _text(text), _layout(text, QFont()) {
        _layout.beginLayout();
        QTextLine line = _layout.createLine();
        line.setLineWidth(100000);
        _layout.endLayout();
    }

    // Where the first occurrence of `part` ends up on screen.
    QRectF extentOf(const QString& part) const {
        const int from = int(_text.indexOf(part));
        EXPECT_GE(from, 0) << part.toStdString() << " not in " << _text.toStdString();
        QRectF extent;
        for (const QGlyphRun& run : _layout.glyphRuns(from, int(part.size()))) extent |= run.boundingRect();
        return extent;
    }

    // True when the parts stand on screen from right to left in the order given.
    bool readsRightToLeft(const QStringList& parts) const {
        for (qsizetype i = 1; i < parts.size(); ++i)
            if (extentOf(parts[i - 1]).left() <= extentOf(parts[i]).right()) return false;
        return true;
    }

    // Horizontal distance between two parts (0 when they touch).
    qreal gapBetween(const QString& a, const QString& b) const {
        const QRectF ra = extentOf(a), rb = extentOf(b);
        return std::max<qreal>(0, std::max(ra.left(), rb.left()) - std::min(ra.right(), rb.right()));
    }

private:
    QString _text;
    QTextLayout _layout;
};

std::unique_ptr<AppLocalizationsForView> viewCatalogue(const QString& locale) {
    return std::make_unique<AppLocalizationsForView>(lookupAppLocalizations(QStringView(locale)));
}

class RightToLeftView : public ::testing::TestWithParam<QString> {};

// A service line that starts with a Latin name: name, days left, then the share used with its
// "%", reading from the right. Without the view's marks the line is laid out left to right.
TEST_P(RightToLeftView, MixedLineReadsFromTheRightWithTheNumberOnItsUnit) {
    auto view = viewCatalogue(GetParam());
    const QVariant node(QStringLiteral("Tokyo-01"));

    const LaidOutLine shown(view->dupSubServiceLine(node, 37, 48));
    EXPECT_TRUE(shown.readsRightToLeft({"Tokyo-01", "37", "48"}));
    EXPECT_LT(shown.gapBetween("48", "%"), 1.0);

    const LaidOutLine plain(view->source().dupSubServiceLine(node, 37, 48));
    EXPECT_FALSE(plain.readsRightToLeft({"Tokyo-01", "37", "48"})) << "the fixture no longer shows the fault";
}

// A file name first and a size in MB last: the size stays next to its unit.
TEST_P(RightToLeftView, SizeStaysNextToItsUnitAfterALatinFileName) {
    auto view = viewCatalogue(GetParam());
    const qreal space = QFontMetricsF(QFont()).horizontalAdvance(u' ');

    const LaidOutLine shown(view->attachmentTooLargeError("Tokyo-01.png", 25));
    EXPECT_TRUE(shown.readsRightToLeft({"Tokyo-01.png", "25"}));
    EXPECT_LE(shown.gapBetween("25", "MB"), 1.5 * space);

    const LaidOutLine plain(view->source().attachmentTooLargeError("Tokyo-01.png", 25));
    EXPECT_GT(plain.gapBetween("25", "MB"), 1.5 * space) << "the fixture no longer shows the fault";
}

QString withoutDirectionMarks(QString text) {
    return text.remove(kRightToLeftMark).remove(kFirstStrongIsolate).remove(kPopDirectionalIsolate);
}

// Every line of every text starts right to left whatever the arguments hold, and the view adds
// nothing but direction marks: the words, placeholders' values and Markdown stay the same.
TEST_P(RightToLeftView, EveryLineOfEveryTextStartsRightToLeft) {
    const QString locale = GetParam();
    ASSERT_TRUE(test::l10n::readCatalogue(locale)) << "catalogue " << locale.toStdString() << " missing";
    auto view = viewCatalogue(locale);
    const QVariantList args = {"10.0.0.2", "Tokyo-01", "7890"};
    for (const auto& k : AppLocalizations::keys()) {
        const QString key = QString::fromUtf16(k.name);
        const QString text = view->text(QStringView(k.name), args);
        EXPECT_EQ(withoutDirectionMarks(text), view->source().text(QStringView(k.name), args)) << key.toStdString();
        for (const QString& line : text.split(u'\n')) {
            EXPECT_TRUE(line.isEmpty() || line.isRightToLeft())
                << key.toStdString() << " has a line laid out left to right: " << line.toStdString();
        }
    }
    const QStringList markdown = view->unableToConnectMD().split(u'\n');
    EXPECT_TRUE(markdown.first().startsWith("# ")) << markdown.first().toStdString();
    EXPECT_EQ(markdown.filter(QRegularExpression("^- ")).size(), 4);
}

INSTANTIATE_TEST_SUITE_P(ArabicAndPersian, RightToLeftView, ::testing::Values(QString("ar"), QString("fa")),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(LeftToRightView, TextsAreTheCataloguesUnchanged) {
    const QVariantList args = {"مثال", "10.0.0.2", "7890"};
    for (const char* locale : {"en", "ja", "ko", "ru", "vi", "zh", "zh_TW"}) {
        auto view = viewCatalogue(QString::fromLatin1(locale));
        for (const auto& k : AppLocalizations::keys())
            ASSERT_EQ(view->text(QStringView(k.name), args), view->source().text(QStringView(k.name), args))
                << locale << " " << QString::fromUtf16(k.name).toStdString();
    }
}

TEST(RightToLeftParagraphs, MarksOnlyLinesThatWouldStartLeftToRightAndKeepsMarkdownMarkers) {
    const QString rlm(kRightToLeftMark);
    const QString fsi(kFirstStrongIsolate), pdi(kPopDirectionalIsolate);
    const struct {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"سلام QuorbixNet", "سلام QuorbixNet"},
        {"QuorbixNet ← TUN", rlm + "QuorbixNet ← TUN"},
        {"12 · 40%", rlm + "12 · 40%"},
        {fsi + "Tokyo" + pdi + " سرور", fsi + "Tokyo" + pdi + " سرور"},
        {fsi + "Tokyo" + pdi + " · 12", rlm + fsi + "Tokyo" + pdi + " · 12"},
        {"# TUN\nسلام\n\n- DNS \n2. IPv6\n-5 GB", "# " + rlm + "TUN\nسلام\n\n- " + rlm + "DNS \n2. " + rlm + "IPv6\n" + rlm + "-5 GB"},
        {rlm + "TUN", rlm + "TUN"},
    };
    for (const auto& c : cases) EXPECT_EQ(l10n::rightToLeftParagraphs(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(l10n::isolated("a"), fsi + "a" + pdi);
    EXPECT_EQ(l10n::isolated(QString()), QString());
}

// The QML object hands out the view's texts and follows the language.
TEST(AppLocalizationsQmlDirection, ArabicTextsComeMarkedAndEnglishPlain) {
    AppLocalizationsQml texts;
    texts.setLocale("ar");
    QString result;
    ASSERT_TRUE(QMetaObject::invokeMethod(&texts, "dupSubServiceLine", Q_RETURN_ARG(QString, result),
                                          Q_ARG(QVariant, "Tokyo-01"), Q_ARG(QVariant, 37), Q_ARG(QVariant, 48)));
    EXPECT_TRUE(result.isRightToLeft()) << result.toStdString();
    EXPECT_TRUE(result.contains(QString(kFirstStrongIsolate) + "Tokyo-01" + kPopDirectionalIsolate));
    EXPECT_EQ(texts.catalogue().dupSubServiceLine(QVariant("Tokyo-01"), 37, 48), result);
    texts.setLocale("en");
    EXPECT_EQ(texts.catalogue().dupSubServiceLine(QVariant("Tokyo-01"), 37, 48),
              AppLocalizationsEn().dupSubServiceLine(QVariant("Tokyo-01"), 37, 48));
}

}  // namespace
}  // namespace qn
