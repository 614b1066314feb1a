// The root view's font falls back to the installed CJK faces, after the families already named.
#include "app/cjk_fallback.h"
#include "app/engine_setup.h"

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <QQmlEngine>
#include <gtest/gtest.h>

using namespace qn;

// Checks the fallback list on its own, then as configureEngine puts it into the application font,
// and last by the faces a text layout really draws with. The application font is shared by the
// whole process, so the tests that configure an engine set their own starting font first.
TEST(CjkFallback, EachFaceIsAppendedOnceAfterTheExistingFamilies) {
    const QStringList sc_kr{"Noto Sans CJK SC", "Noto Sans CJK KR"};
    struct Case {
        QStringList given;
        QStringList expected;
    };
    // A face already named keeps its place and its spelling, and only the missing one is appended.
    // The lower-case row shows that names are matched without regard to case.
    const Case cases[] = {
        {{}, sc_kr},
        {{"DejaVu Sans"}, QStringList{"DejaVu Sans"} + sc_kr},
        {{"DejaVu Sans", "Noto Sans CJK KR"}, {"DejaVu Sans", "Noto Sans CJK KR", "Noto Sans CJK SC"}},
        {{"noto sans cjk sc", "Noto Sans CJK KR"}, {"noto sans cjk sc", "Noto Sans CJK KR"}},
    };
    for (const Case& c : cases) EXPECT_EQ(appendCJKFallback(c.given), c.expected) << c.given.join(',').toStdString();
}

TEST(CjkFallback, TheViewsEngineSetsTheApplicationFontOnce) {
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    QQmlEngine engine;
    configureEngine(engine);
    // The second call must find both faces present and add nothing, or the list would grow with
    // each engine.
    configureEngine(engine);
    EXPECT_EQ(QGuiApplication::font().families(), (QStringList{"DejaVu Sans", "Noto Sans CJK SC", "Noto Sans CJK KR"}));
}

namespace {
// The faces a one-line layout of `text` in the application font draws with, in order.
QStringList facesDrawing(const QString& text) {
    // A default-constructed QFont takes the application font, which is what puts the configured
    // families to use here.
    QTextLayout layout(text, QFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
    return faces;
}
} // namespace

TEST(CjkFallback, AnAliasFirstStaysTheFaceOfLatinTextAndCjkTextFallsBackToTheCjkFace) {
    // The platform's default font names an alias, not a face.
    QGuiApplication::setFont(QFont(QStringLiteral("Sans Serif")));
    // The case means something only while no installed family bears this name.
    ASSERT_FALSE(QFontDatabase::hasFamily(QStringLiteral("Sans Serif")));
    QQmlEngine engine;
    configureEngine(engine);
    const QStringList families = QGuiApplication::font().families();
    // One real face in place of the alias, plus the two CJK faces; the indexing below relies on
    // it.
    ASSERT_EQ(families.size(), 3);
    EXPECT_TRUE(QFontDatabase::hasFamily(families[0])) << families[0].toStdString();
    EXPECT_EQ(families.mid(1), (QStringList{"Noto Sans CJK SC", "Noto Sans CJK KR"}));
    EXPECT_EQ(facesDrawing(QStringLiteral("Sign in")), QStringList{families[0]});
    EXPECT_TRUE(facesDrawing(QStringLiteral("\u65e5\u672c\u8a9e")).contains(QStringLiteral("Noto Sans CJK SC")));
}
