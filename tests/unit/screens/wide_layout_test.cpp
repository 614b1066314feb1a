// Pages use a wide window's width: the home screen and the settings tabs put their second part
// beside the first (on the left in right-to-left languages), list pages grow past the phone
// column so a filter bar's chips wrap instead of scrolling out of sight; a phone keeps one column.
#include "app/account_model.h"
#include "app/view_context.h"
#include "screens/settings/settings_controller.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "support/temp_dir.h"
#include "theme/settings_kit.h"

using namespace qn;
using namespace qn::test;

namespace {

class WideLayoutTest : public SignedInRootViewFixture {
protected:
    // One window for every case: resized, in the language, on home with the route over it.
    bool show(QSize size, Navigator::Route route, const char* language = "en") {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!window && !showRootView(size, Navigator::Route::Home)) return false;
        window->resize(size);
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        root.views.navigator()->resetTo(Navigator::Route::Home);
        if (route != Navigator::Route::Home) (void)root.views.navigator()->push(route);
        drainEvents();
        return true;
    }
    QRectF sceneRect(const QString& name) const {
        QQuickItem* found = item(name);
        if (!found) return {};
        return QRectF(found->mapToScene(QPointF(0, 0)), QSizeF(found->width(), found->height()));
    }
    void openUpdatesTab() {
        auto* screen = window->findChild<SettingsController*>(QStringLiteral("settingsController"));
        ASSERT_NE(screen, nullptr);
        screen->setCurrentTab(2);
        drainEvents();
    }
};

// Where the second part stands against the first.
enum class Placement { Beside, BesideOnTheLeft, Beneath };

Placement placementOf(const QRectF& first, const QRectF& second) {
    if (second.top() >= first.bottom()) return Placement::Beneath;
    if (second.left() >= first.right()) return Placement::Beside;
    if (second.right() <= first.left()) return Placement::BesideOnTheLeft;
    ADD_FAILURE() << "the two parts overlap";
    return Placement::Beneath;
}

TEST_F(WideLayoutTest, TheSecondPartStandsBesideTheFirstOnlyWhereTwoColumnsFit) {
    struct Case {
        Navigator::Route route;
        QSize size;
        const char* language;
        const char* first;
        const char* second;
        Placement expected;
    };
    const Case cases[] = {
        {Navigator::Route::Home, {1280, 800}, "en", "statusCard", "homeAccountColumn", Placement::Beside},
        {Navigator::Route::Home, {1280, 800}, "ar", "statusCard", "homeAccountColumn", Placement::BesideOnTheLeft},
        {Navigator::Route::Home, {900, 800}, "en", "statusCard", "homeAccountColumn", Placement::Beneath},
        {Navigator::Route::Home, {390, 844}, "en", "statusCard", "homeAccountColumn", Placement::Beneath},
        {Navigator::Route::Settings, {1280, 800}, "en", "updateSettingsCard", "notificationCard", Placement::Beside},
        {Navigator::Route::Settings, {1280, 800}, "ar", "updateSettingsCard", "notificationCard", Placement::BesideOnTheLeft},
        {Navigator::Route::Settings, {1024, 800}, "en", "updateSettingsCard", "notificationCard", Placement::Beneath},
        {Navigator::Route::Settings, {390, 844}, "en", "updateSettingsCard", "notificationCard", Placement::Beneath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.size.width() << " " << c.language);
        ASSERT_TRUE(show(c.size, c.route, c.language));
        if (c.route == Navigator::Route::Settings) openUpdatesTab();
        const QRectF first = sceneRect(QString::fromLatin1(c.first));
        const QRectF second = sceneRect(QString::fromLatin1(c.second));
        ASSERT_FALSE(first.isEmpty());
        ASSERT_FALSE(second.isEmpty());
        EXPECT_EQ(placementOf(first, second), c.expected);
        // Both inside the window, whichever way they stand.
        EXPECT_GE(std::min(first.left(), second.left()), 0);
        EXPECT_LE(std::max(first.right(), second.right()), c.size.width());
    }
}

TEST_F(WideLayoutTest, ListPagesGrowPastThePhoneColumnSoTheirFiltersWrap) {
    for (const Navigator::Route route : {Navigator::Route::Invoices, Navigator::Route::Subscriptions}) {
        SCOPED_TRACE(int(route));
        ASSERT_TRUE(show(QSize(1600, 900), route));
        const QString name = route == Navigator::Route::Invoices ? QStringLiteral("invoicesPage") : QStringLiteral("subscriptionsPage");
        QQuickItem* page = item(name);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(SettingsKit::filterChipsWrap(page->property("contentWidth").toReal()));
    }
    // A phone's column is the window less its margins, as before.
    ASSERT_TRUE(show(QSize(390, 844), Navigator::Route::Invoices));
    EXPECT_LT(item(QStringLiteral("invoicesPage"))->property("contentWidth").toReal(), 390);
}

} // namespace
