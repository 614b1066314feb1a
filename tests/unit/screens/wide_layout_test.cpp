// Pages use a wide window's width: the home screen, the settings tabs and the invoice and
// subscription details put their second part beside the first (on the left in right-to-left
// languages), list pages and the server list grow past the phone column so a filter bar's chips
// wrap instead of scrolling out of sight and a node row keeps its latency beside its name; a phone
// keeps one column.
#include "app/account_model.h"
#include "app/view_context.h"
#include "screens/invoices/invoice_detail_controller.h"
#include "screens/servers/server_grouping.h"
#include "screens/servers/server_list_controller.h"
#include "screens/settings/settings_controller.h"
#include "screens/subscriptions/subscription_detail_controller.h"
#include "services/account/app_state_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "support/temp_dir.h"
#include "theme/app_theme.h"
#include "theme/settings_kit.h"

using namespace qn;
using namespace qn::test;

namespace {

// Where the second part stands against the first.
enum class Placement { Beside, BesideOnTheLeft, Beneath };

Placement placementOf(const QRectF& first, const QRectF& second) {
    if (second.top() >= first.bottom()) return Placement::Beneath;
    if (second.left() >= first.right()) return Placement::Beside;
    if (second.right() <= first.left()) return Placement::BesideOnTheLeft;
    ADD_FAILURE() << "the two parts overlap";
    return Placement::Beneath;
}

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
    void showAnInvoice() {
        auto* invoice = window->findChild<InvoiceDetailController*>(QStringLiteral("invoiceDetailController"));
        ASSERT_NE(invoice, nullptr);
        WhmcsInvoiceDetail detail;
        detail.id = 7;
        detail.number = QStringLiteral("INV-7");
        detail.status = QStringLiteral("Unpaid");
        detail.total = 9.5;
        detail.lineItems = {WhmcsInvoiceLineItem{QStringLiteral("Premium plan"), 9.5, true}};
        invoice->previewDetail(detail);
        drainEvents();
    }
    void showASubscription() {
        auto* detail = window->findChild<SubscriptionDetailController*>(QStringLiteral("subscriptionDetailController"));
        ASSERT_NE(detail, nullptr);
        WhmcsSubscription plan;
        plan.id = 11;
        plan.name = QStringLiteral("Pro Yearly");
        plan.status = QStringLiteral("Active");
        plan.billingcycle = QStringLiteral("annually");
        plan.regdate = QStringLiteral("2025-01-10");
        plan.nextduedate = QStringLiteral("2026-02-10");
        plan.recurringamount = 59;
        detail->show(plan, false);
        drainEvents();
    }
    bool openServerList(QSize size, const char* language);
    Placement rowPlacement();
    void openUpdatesTab() {
        auto* screen = window->findChild<SettingsController*>(QStringLiteral("settingsController"));
        ASSERT_NE(screen, nullptr);
        screen->setCurrentTab(2);
        drainEvents();
    }
};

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
        // The narrowest desktop window: two columns as wide as a phone's fit beside the rail.
        {Navigator::Route::Home, {1024, 768}, "en", "statusCard", "homeAccountColumn", Placement::Beside},
        {Navigator::Route::Home, {1024, 768}, "ar", "statusCard", "homeAccountColumn", Placement::BesideOnTheLeft},
        {Navigator::Route::Home, {900, 800}, "en", "statusCard", "homeAccountColumn", Placement::Beneath},
        {Navigator::Route::Home, {390, 844}, "en", "statusCard", "homeAccountColumn", Placement::Beneath},
        {Navigator::Route::Settings, {1280, 800}, "en", "updateSettingsCard", "notificationCard", Placement::Beside},
        {Navigator::Route::Settings, {1280, 800}, "ar", "updateSettingsCard", "notificationCard", Placement::BesideOnTheLeft},
        {Navigator::Route::Settings, {1024, 800}, "en", "updateSettingsCard", "notificationCard", Placement::Beneath},
        {Navigator::Route::Settings, {390, 844}, "en", "updateSettingsCard", "notificationCard", Placement::Beneath},
        {Navigator::Route::InvoiceDetail, {1600, 900}, "en", "invoiceSummary", "invoiceLineItems", Placement::Beside},
        {Navigator::Route::InvoiceDetail, {1024, 768}, "ar", "invoiceSummary", "invoiceLineItems", Placement::BesideOnTheLeft},
        {Navigator::Route::InvoiceDetail, {900, 800}, "en", "invoiceSummary", "invoiceLineItems", Placement::Beneath},
        {Navigator::Route::InvoiceDetail, {390, 844}, "ar", "invoiceSummary", "invoiceLineItems", Placement::Beneath},
        {Navigator::Route::SubscriptionDetail, {1024, 768}, "en", "subscriptionDetailBilling", "subscriptionDetailDates", Placement::Beside},
        {Navigator::Route::SubscriptionDetail, {1600, 900}, "ar", "subscriptionDetailBilling", "subscriptionDetailDates", Placement::BesideOnTheLeft},
        {Navigator::Route::SubscriptionDetail, {390, 844}, "en", "subscriptionDetailBilling", "subscriptionDetailDates", Placement::Beneath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.size.width() << " " << c.language);
        ASSERT_TRUE(show(c.size, c.route, c.language));
        if (c.route == Navigator::Route::Settings) openUpdatesTab();
        if (c.route == Navigator::Route::InvoiceDetail) showAnInvoice();
        if (c.route == Navigator::Route::SubscriptionDetail) showASubscription();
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

// The invoice's summary title starts where the language reads, beside the status badge and inside
// the card: in Arabic at the card's right edge, as the total below it spans.
TEST_F(WideLayoutTest, TheInvoiceSummaryTitleStartsWhereTheLanguageReads) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(show({1280, 800}, Navigator::Route::InvoiceDetail, language));
        showAnInvoice();
        const QRectF title = sceneRect(QStringLiteral("invoiceSummaryTitle"));
        const QRectF total = sceneRect(QStringLiteral("invoiceTotal"));
        ASSERT_FALSE(title.isEmpty());
        ASSERT_FALSE(total.isEmpty());
        if (QString::fromLatin1(language) == QStringLiteral("ar")) EXPECT_NEAR(title.right(), total.right(), 1.0);
        else EXPECT_NEAR(title.left(), total.left(), 1.0);
        EXPECT_GE(title.left(), total.left() - 1.0);
        EXPECT_LE(title.right(), total.right() + 1.0);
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

// The server list of one package with one node, opened in the language at the size.
bool WideLayoutTest::openServerList(QSize size, const char* language) {
    UserProductsResponse package;
    package.name = QStringLiteral("Premium");
    package.uuid = QStringLiteral("wide-layout-package");
    NewSystemProduct node;
    node.name = QStringLiteral("Tokyo 1");
    node.address = QStringLiteral("tokyo.example.test");
    node.port = 443;
    node.protocolType = NewProtocolType::vless;
    node.country = QStringLiteral("jp");
    package.newSystem = {node};
    // The page reads the application's packages when it opens.
    AppStateService* appState = root.views.services().appState;
    if (!appState) return false;
    appState->productsNotifier().setValue({package});
    appState->selectedProductNotifier.setValue(package);
    if (!show(size, Navigator::Route::ServerList, language)) return false;
    auto* servers = window->findChild<ServerListController*>(QStringLiteral("serverListController"));
    if (!servers) return false;
    servers->showPreview({package}, package, std::nullopt, QString(), false);
    drainEvents();
    return item(QStringLiteral("node:Tokyo 1")) != nullptr;
}

// Where the node row's latency line stands against its name.
Placement WideLayoutTest::rowPlacement() {
    QQuickItem* row = item(QStringLiteral("node:Tokyo 1"));
    if (!row) {
        ADD_FAILURE() << "no node row";
        return Placement::Beneath;
    }
    const auto inRow = [&](const char* name) {
        QQuickItem* found = item(QString::fromLatin1(name), row);
        return found ? QRectF(found->mapToScene(QPointF(0, 0)), QSizeF(found->width(), found->height())) : QRectF();
    };
    const QRectF name = inRow("tileName");
    const QRectF latency = inRow("tileLatency");
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(latency.isEmpty());
    // Both inside the row.
    const QRectF rowRect(row->mapToScene(QPointF(0, 0)), QSizeF(row->width(), row->height()));
    EXPECT_TRUE(rowRect.contains(name)) << "name outside its row";
    EXPECT_TRUE(rowRect.contains(latency)) << "latency outside its row";
    return placementOf(name, latency);
}

TEST_F(WideLayoutTest, TheServerListUsesTheWidthAndAWideRowKeepsItsLatencyBesideTheName) {
    struct Case {
        QSize size;
        const char* language;
        bool wide;
    };
    const Case cases[] = {{{1600, 900}, "en", true}, {{1024, 768}, "ar", true}, {{390, 844}, "en", false}, {{390, 844}, "ar", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " " << c.language);
        ASSERT_TRUE(openServerList(c.size, c.language));
        const QRectF list = sceneRect(QStringLiteral("serverList"));
        const Placement placement = rowPlacement();
        if (c.wide) {
            // Past the phone column (as wide as the other list pages allow), the latency on the name's line.
            EXPECT_GT(list.width(), AppTheme::cardMaxWidth());
            EXPECT_LE(list.width(), AppTheme::pageMaxWidth());
            EXPECT_EQ(placement, QLatin1String(c.language) == QLatin1String("ar") ? Placement::BesideOnTheLeft : Placement::Beside);
        } else {
            EXPECT_LT(list.width(), c.size.width());
            EXPECT_EQ(placement, Placement::Beneath);
        }
        EXPECT_GE(list.left(), 0);
        EXPECT_LE(list.right(), c.size.width());
    }
    // The rows' latency controllers leave while the services they unregister from still stand.
    root.views.navigator()->resetTo(Navigator::Route::Home);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The open list's window is narrowed past the breakpoint and widened again: the row that is on
// screen moves its latency under the name and back beside it, and never leaves the two on top of
// each other.
TEST_F(WideLayoutTest, AnOpenRowFollowsTheWindowAcrossTheBreakpoint) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const Placement beside = QLatin1String(language) == QLatin1String("ar") ? Placement::BesideOnTheLeft : Placement::Beside;
        ASSERT_TRUE(openServerList({1280, 800}, language));
        EXPECT_EQ(rowPlacement(), beside);
        window->resize(390, 844);
        drainEvents();
        EXPECT_EQ(rowPlacement(), Placement::Beneath);
        window->resize(1280, 800);
        drainEvents();
        EXPECT_EQ(rowPlacement(), beside);
    }
    root.views.navigator()->resetTo(Navigator::Route::Home);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
