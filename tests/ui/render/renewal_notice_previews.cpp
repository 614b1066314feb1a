// The renewal reminder card where it shows: on the home screen under the packages and on the
// subscriptions page above the list; the plain and the discount wording, long texts in Arabic.
#include "app/view_context.h"
#include "components/renewal_notice/renewal_notice_card.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/home/home_controller.h"
#include "screens/subscriptions/subscriptions_controller.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Counts from day 20000, the same day showCards() passes on, so that both fields tell the same
// story: 3 days left gives target day 20003, and -2 gives 19998, two days past.
RenewalNotice notice(qint64 arm, qint64 daysLeft, const char* key) {
    RenewalNotice n;
    n.arm = arm;
    n.daysRemaining = daysLeft;
    n.targetEpochDay = 20000 + daysLeft;
    n.messageKey = QString::fromLatin1(key);
    return n;
}

// Reaches only the cards that exist at this moment, so the page has to be open already. The fixed
// day keeps the pictures the same whatever the date of the run.
void showCards(const PreviewContext& context, const RenewalNotice& n) {
    for (RenewalNoticeCard* card : context.window->findChildren<RenewalNoticeCard*>()) card->preview(n, 20000);
}

// A service with fixed figures, so the rows differ only in the id and name passed in.
WhmcsSubscription service(qint64 id, const QString& name) {
    WhmcsSubscription s;
    s.id = id;
    s.name = name;
    s.status = QStringLiteral("Active");
    s.billingcycle = QStringLiteral("monthly");
    s.nextduedate = QStringLiteral("2026-12-21");
    s.recurringamount = 9.5;
    s.currencyPrefix = QStringLiteral("$");
    s.currencySuffix = QStringLiteral(" USD");
    s.isIap = false;
    return s;
}

// The order matters: account and connection are set before Home opens, the page gets its readings
// next, then the card its notice, and the scrolling comes last because it measures the finished
// layout.
void onHome(const PreviewContext& context, const RenewalNotice& n) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.connection()->setNode(true, QStringLiteral("Tokyo 1"));
    views.navigator()->resetTo(Navigator::Route::Home);
    // Removes pages waiting for deletion, so that the lookups below find the new page's items and
    // not those of an old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (auto* home = context.window->findChild<HomeController*>(QStringLiteral("homeController"))) {
        UserProductsResponse gold;
        gold.uuid = QStringLiteral("pkg-gold");
        gold.name = QStringLiteral("Gold 200 GB");
        // Shifting by 30 turns GiB into bytes: 200 GiB is 214748364800. That does not fit a 32-bit
        // int, hence the LL.
        gold.transferEnable = 200LL << 30;
        gold.d = 41LL << 30;
        gold.dueDate = QStringLiteral("2026-12-21");
        home->showReadings({QStringLiteral("198.51.100.23"), false, {gold}, gold, false, std::nullopt, std::nullopt});
    }
    showCards(context, n);
    // Scrolled so that the card is in view on a phone.
    auto* scroll = context.window->findChild<QQuickItem*>(QStringLiteral("homeScroll"));
    auto* banner = context.window->findChild<QQuickItem*>(QStringLiteral("renewal_notice_banner"));
    if (scroll && banner) {
        // Has the parent carry out its pending layout now; until then the banner's y may be out of
        // date.
        if (QQuickItem* column = banner->parentItem()) column->ensurePolished();
        const qreal content = scroll->property("contentHeight").toReal();
        // Leaves 24 pixels above the card, within what can be scrolled. With the card at 700,
        // content 1200 high and a view of 844, 676 is wanted but the limit is 356, so contentY
        // becomes 356. The inner max keeps the upper bound from falling below zero when the
        // content is shorter than the view, which std::clamp does not allow.
        const qreal wanted = banner->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF()).y() - 24;
        scroll->setProperty("contentY", std::clamp(wanted, 0.0, std::max(0.0, content - scroll->height())));
    }
}

// Passes through Home so that the subscriptions route is entered from another page. The rows are
// filled before the card, and no connection is set up here.
void onSubscriptions(const PreviewContext& context, const RenewalNotice& n) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    views.navigator()->resetTo(Navigator::Route::Subscriptions);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (auto* page = context.window->findChild<SubscriptionsController*>(QStringLiteral("subscriptionsController")))
        page->previewRows({service(11, QStringLiteral("Pro Yearly")), service(13, QStringLiteral("Family"))}, {});
    showCards(context, n);
}

// Also takes back the connection that onHome() set, so the next state does not start out
// connected.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.connection()->setNode(false, QString());
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

void arabic() { RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar")); }

// All states expect the same banner, whichever page it is on, and share one screen name, so
// `--only renewal_notice` draws them all.
PreviewState state(const QString& name, std::function<void(const PreviewContext&)> show) {
    return PreviewState{.name = name,
                        .screen = QStringLiteral("renewal_notice"),
                        .expectVisible = QStringLiteral("renewal_notice_banner"),
                        .show = std::move(show),
                        .hide = rest};
}

// Covers a date ahead, today and a date passed (3, 0 and -2 days). The lambdas capture the notices
// by value, since these locals are gone by the time a state is drawn.
QList<PreviewState> renewalNoticeStates() {
    const RenewalNotice inThree = notice(1, 3, "renewal_d7");
    const RenewalNotice discountToday = notice(2, 0, "renewal_d7_discount");
    const RenewalNotice expired = notice(2, -2, "renewal_d7_discount");
    QList<PreviewState> list;
    list << state(QStringLiteral("home_renewal_notice"), [inThree](const PreviewContext& c) { onHome(c, inThree); });
    list << state(QStringLiteral("home_renewal_notice_ar"), [expired](const PreviewContext& c) {
        // Before the page is opened, so that it is built in Arabic.
        arabic();
        onHome(c, expired);
    });
    list << state(QStringLiteral("subscriptions_renewal_notice"), [discountToday](const PreviewContext& c) { onSubscriptions(c, discountToday); });
    list << state(QStringLiteral("subscriptions_renewal_notice_ar"), [inThree](const PreviewContext& c) {
        arabic();
        onSubscriptions(c, inThree);
    });
    return list;
}

// Runs at start-up, before there is a window: renewalNoticeStates() prepares notices and functions
// and leaves the views alone.
const Registrar registrar(renewalNoticeStates());

} // namespace
} // namespace qn::preview
