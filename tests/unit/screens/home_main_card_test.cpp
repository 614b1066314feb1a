// Home's main card and its bar as the application loads them: the card raised on the theme's card
// shadow with the larger corners and nothing but the selector, the tile and the button in it; the
// Direct Priority description and its help icon mirroring together; the bar's refresh control at
// its size, with its tooltip in the user's language.
#include "app/account_model.h"
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "models/routing_mode.h"
#include "screens/home/home_controller.h"
#include "services/account/app_state_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "theme/app_theme.h"

#include <QFont>

using namespace qn;
using namespace qn::test;

namespace {

class HomeMainCardTest : public SignedInRootViewFixture {
protected:
    const int themeMode = AppTheme::instance()->themeMode();
    void TearDown() override {
        AppTheme::instance()->setThemeMode(themeMode);
        SignedInRootViewFixture::TearDown();
    }
    HomeController* showHome(QSize size = {1024, 768}) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!showRootView(size, Navigator::Route::Home)) return nullptr;
        drainEvents();
        return window->findChild<HomeController*>(QStringLiteral("homeController"));
    }
    void publish(RoutingMode mode) {
        auto& notifier = root.services.appState().savedSettingsNotifier;
        SavedSettings s = notifier.value().value_or(SavedSettings{});
        s.directPriorityModeEnabled = true;
        s.useCustomRules = false;
        RoutingModeResolver::selectMode(s, mode);
        if (mode == RoutingMode::rule) RoutingModeResolver::clearSubOption(s);
        notifier.setValue(s);
        drainEvents();
    }
    QRectF sceneRect(QQuickItem* i) const { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }
    // Lets the views' motions end (the description's cross-fade, a language's relayout).
    void rest() {
        QTest::qWait(400);
        drainEvents();
    }
    // The attached tooltips share one popup, which the engine holds.
    QObject* shownToolTip() {
        for (QObject* o : engine.findChildren<QObject*>())
            if (o->inherits("QQuickToolTip") && o->property("visible").toBool()) return o;
        return nullptr;
    }
};

// The description begins at the frame's start and the help icon stands at its end, in both
// directions and for both variants: no part of the text runs under the icon, no strip stays empty.
TEST_F(HomeMainCardTest, TheDirectPriorityDescriptionAndItsHelpIconMirrorTogether) {
    ASSERT_NE(showHome(), nullptr);
    struct Case {
        const char* locale;
        RoutingMode mode;
        const char* text;
    };
    for (const Case& c : {Case{"en", RoutingMode::rule, "directPriorityDescription:rule"},
                          Case{"en", RoutingMode::directPriority, "directPriorityDescription:direct"},
                          Case{"ar", RoutingMode::rule, "directPriorityDescription:rule"},
                          Case{"ar", RoutingMode::directPriority, "directPriorityDescription:direct"}}) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(c.locale));
        publish(c.mode);
        rest();
        QQuickItem* frame = item(QStringLiteral("directPriorityDescription"));
        QQuickItem* text = item(QString::fromLatin1(c.text));
        QQuickItem* icon = item(QStringLiteral("directPriorityHelpButton"));
        ASSERT_TRUE(frame && text && icon);
        ASSERT_TRUE(frame->isVisible() && icon->isVisible());
        EXPECT_DOUBLE_EQ(text->opacity(), 1);
        const QRectF f = sceneRect(frame), t = sceneRect(text), i = sceneRect(icon);
        const bool rtl = QString::fromLatin1(c.locale) == QLatin1String("ar");
        EXPECT_FALSE(t.intersects(i)) << "the text runs under the icon";
        if (rtl) {
            EXPECT_NEAR(f.right() - t.right(), AppTheme::instance()->spacingMd(), 0.5) << "the text keeps the left's place";
            EXPECT_NEAR(i.left(), f.left(), 0.5);
        } else {
            EXPECT_NEAR(t.left() - f.left(), AppTheme::instance()->spacingMd(), 0.5);
            EXPECT_NEAR(i.right(), f.right(), 0.5);
        }
    }
}

// The main card on the theme's card shadow, with the extra-large corners: below its lower edge the
// page is darkened in the light theme; the servers entry is the tile, not a button in the card.
TEST_F(HomeMainCardTest, TheMainCardIsRaisedOnTheCardShadowWithTheLargerCorners) {
    AppTheme::instance()->setThemeMode(0);
    ASSERT_NE(showHome(), nullptr);
    rest();
    QQuickItem* card = item(QStringLiteral("homeCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_DOUBLE_EQ(card->property("radius").toReal(), AppBorders::extraLarge);
    EXPECT_EQ(item(QStringLiteral("serversButton")), nullptr);
    ASSERT_NE(item(QStringLiteral("selectedServerTile"), card), nullptr);

    const QImage picture = window->grabWindow();
    const QRectF c = sceneRect(card);
    const QColor page = AppTheme::instance()->backgroundColor();
    // The theme's light shadow falls 5 below the card and blurs 15: 4 px under the middle of its
    // lower edge it darkens the page; 60 px away nothing does.
    const QColor under = picture.pixelColor(QPoint(int(c.center().x()), int(c.bottom()) + 4));
    const QColor beside = picture.pixelColor(QPoint(int(c.center().x()), int(c.bottom()) + 60));
    EXPECT_LT(under.lightness(), page.lightness() - 3) << under.name().toStdString() << " on " << page.name().toStdString();
    EXPECT_LE(std::abs(beside.lightness() - page.lightness()), 1) << beside.name().toStdString();
}

// The bar's refresh control: a 46 box with a 28 glyph, and over it the tooltip "Refresh" in the
// user's language.
TEST_F(HomeMainCardTest, TheRefreshControlHasTheBarsSizeAndItsTooltipInTheUsersLanguage) {
    ASSERT_NE(showHome(), nullptr);
    QQuickItem* refresh = item(QStringLiteral("homeRefreshButton"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_DOUBLE_EQ(refresh->width(), 46);
    EXPECT_DOUBLE_EQ(refresh->height(), 46);
    QQuickItem* glyph = nullptr;
    for (QQuickItem* child : refresh->childItems())
        if (child->inherits("QQuickText")) glyph = child;
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->property("font").value<QFont>().pixelSize(), 28);

    for (const char* locale : {"en", "ja"}) {
        SCOPED_TRACE(locale);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(locale));
        drainEvents();
        QTest::mouseMove(window, QPoint(0, window->height() - 1));
        drainEvents();
        EXPECT_EQ(shownToolTip(), nullptr);
        QTest::mouseMove(window, refresh->mapToScene(QPointF(refresh->width() / 2, refresh->height() / 2)).toPoint());
        drainEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownToolTip() != nullptr; }, 3000)) << "no tooltip over the refresh control";
        QObject* tip = shownToolTip();
        EXPECT_EQ(tip->property("text").toString(), appLocalizationsQml()->catalogue().refresh());
    }
}

} // namespace
