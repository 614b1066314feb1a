// The root view's font falls back to the installed CJK faces, after the families already named.
#include "app/cjk_fallback.h"
#include "app/engine_setup.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <gtest/gtest.h>

using namespace qn;

TEST(CjkFallback, EachFaceIsAppendedOnceAfterTheExistingFamilies) {
    const QStringList sc_kr{"Noto Sans CJK SC", "Noto Sans CJK KR"};
    struct Case {
        QStringList given;
        QStringList expected;
    };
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
    configureEngine(engine);
    EXPECT_EQ(QGuiApplication::font().families(), (QStringList{"DejaVu Sans", "Noto Sans CJK SC", "Noto Sans CJK KR"}));
}
