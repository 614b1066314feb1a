#include "app/engine_setup.h"
#include "app/l10n_qml.h"
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "services/ui/snackbar_service.h"
#include "support/root_view.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

using namespace qn;

namespace {
// Whether an item of the root view is laid out mirrored, as its own layout code sees it.
bool mirrored(QQuickItem* item) {
    QQmlExpression expression(qmlContext(item), item, QStringLiteral("LayoutMirroring.enabled"));
    return expression.evaluate().toBool();
}
} // namespace

TEST(RootViewLayout, ArabicAndPersianMirrorTheScreensAndLeftToRightLanguagesRestoreThem) {
    test::TestServices root;
    auto* app = RootView::instance();
    auto* locale = app->localeController();
    locale->setCurrentLocale(QStringLiteral("en"));
    QQmlApplicationEngine engine;
    auto* window = test::loadRootView(engine);
    ASSERT_NE(window, nullptr);
    app->navigator().resetTo(Navigator::Route::Login);
    auto* loader = window->findChild<QQuickItem*>(QStringLiteral("pageStack"));
    ASSERT_NE(loader, nullptr);
    auto screen = [&] { return loader->property("currentItem").value<QQuickItem*>(); };
    ASSERT_NE(screen(), nullptr);

    struct Case {
        const char* locale;
        Qt::LayoutDirection direction;
    };
    for (const Case& c : {Case{"en", Qt::LeftToRight}, Case{"ar", Qt::RightToLeft}, Case{"ja", Qt::LeftToRight},
                          Case{"fa", Qt::RightToLeft}, Case{"zh_TW", Qt::LeftToRight}}) {
        SCOPED_TRACE(c.locale);
        locale->setCurrentLocale(QString::fromLatin1(c.locale));
        const bool rtl = c.direction == Qt::RightToLeft;
        EXPECT_EQ(app->layoutDirection(), c.direction);
        EXPECT_EQ(QGuiApplication::layoutDirection(), c.direction);
        EXPECT_EQ(mirrored(loader), rtl);
        EXPECT_EQ(mirrored(screen()), rtl);
    }

    // A screen shown while a right-to-left language is chosen is mirrored from its first frame.
    locale->setCurrentLocale(QStringLiteral("ar"));
    app->navigator().resetTo(Navigator::Route::Home);
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(screen()->objectName(), "homePage");
    EXPECT_TRUE(mirrored(screen()));
    locale->setCurrentLocale(QStringLiteral("en"));
    EXPECT_FALSE(mirrored(screen()));
}

// The message line of a right-to-left language starts from the right even when the message starts
// with a Latin name; the same line in English starts from the left.
TEST(RootViewLayout, MessageLineStartingWithALatinNameStartsFromTheRightInArabicAndPersian) {
    test::TestServices root;
    auto* app = RootView::instance();
    QQmlApplicationEngine engine;
    auto* window = test::loadRootView(engine);
    ASSERT_NE(window, nullptr);
    auto* message = window->findChild<QQuickItem*>(QStringLiteral("snackbarText"));
    ASSERT_NE(message, nullptr);

    struct Case {
        const char* locale;
        int alignment;
    };
    int used = 40;
    for (const Case& c : {Case{"ar", Qt::AlignRight}, Case{"fa", Qt::AlignRight}, Case{"en", Qt::AlignLeft}}) {
        SCOPED_TRACE(c.locale);
        app->localeController()->setCurrentLocale(QString::fromLatin1(c.locale));
        // A new share each time: the message line ignores a repeated message.
        const QString line = appLocalizationsQml()->catalogue().dupSubServiceLine(QVariant("Tokyo-01"), 37, ++used);
        SnackbarService::instance().showInfo(line);
        EXPECT_EQ(message->property("text").toString(), line);
        EXPECT_EQ(message->property("effectiveHorizontalAlignment").toInt(), c.alignment);
    }
    SnackbarService::instance().hide();
    app->localeController()->setCurrentLocale(QStringLiteral("en"));
}

TEST(RootViewLayout, TheRootViewShowsTheNavigatorsTopPage) {
    test::TestServices root;
    auto* app = RootView::instance();
    app->localeController()->setCurrentLocale(QStringLiteral("en"));
    QQmlApplicationEngine engine;
    auto* window = test::loadRootView(engine);
    ASSERT_NE(window, nullptr);
    // The window list and the task bar name the application as it writes its own name.
    EXPECT_EQ(window->title(), "QuorbixNet");
    auto* stack = window->findChild<QQuickItem*>(QStringLiteral("pageStack"));
    ASSERT_NE(stack, nullptr);
    auto shown = [&] {
        auto* item = stack->property("currentItem").value<QQuickItem*>();
        return item ? item->objectName() : QString();
    };

    Navigator& navigator = app->navigator();
    navigator.resetTo(Navigator::Route::Bootstrap);
    EXPECT_EQ(shown(), "bootstrapScaffold");
    navigator.resetTo(Navigator::Route::Login);
    EXPECT_EQ(shown(), "login");
    auto home = share(navigator.push(Navigator::Route::Home));
    EXPECT_EQ(shown(), "homePage");
    // The page under the pushed one stays alive under it, as a list stays under its detail.
    EXPECT_EQ(stack->property("depth").toInt(), 2);
    ASSERT_TRUE(navigator.pop());
    EXPECT_EQ(shown(), "login");
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    navigator.resetTo(Navigator::Route::Home);
    EXPECT_EQ(shown(), "homePage");
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    test::drainEvents();  // the pusher resumes from the event loop
    EXPECT_TRUE(home.isDone());
}
