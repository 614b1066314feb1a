// The notification bell on the home screen's top bar (nothing unread, three, a hundred and twenty)
// and the notification centre (empty, entries of every category with some unread, long texts),
// both widths and themes, and Arabic mirrored.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "core/time/clock.h"
#include "preview_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Only the render loop puts English back, before the next state is shown; rest() leaves the
// language alone. A state therefore calls this inside its own show(), ahead of the screen it
// opens.
void arabic() { RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar")); }

// Builds an entry `secondsAgo` old: 30 * 3600 dates it thirty hours before now. The body may be
// empty, as in the update entry of mixed()'s Arabic list.
NotificationFeedItem item(NotificationCategory category, const QString& target, const QString& title, const QString& body, qint64 secondsAgo,
                          bool read, bool grouped = false) {
    NotificationFeedItem i;
    i.category = category;
    i.targetId = target;
    i.title = title;
    i.body = body;
    // Times relative to the clock the views read.
    const Clock* clock = ViewContext::instance().services().clock;
    // Under the fake clock an entry has the same age in every run, however late its state is
    // drawn. The system time serves only when the services carry no clock.
    i.ts = (clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc()).addSecs(-secondsAgo);
    i.read = read;
    i.grouped = grouped;
    return i;
}

// The invoices run from the newest back, a minute apart: unread(3) gives #100 dated now, #101 a
// minute old and #102 two minutes old, while unread(120) ends with #219, 119 minutes old. Zero
// gives an empty feed.
QList<NotificationFeedItem> unread(int count) {
    QList<NotificationFeedItem> items;
    for (int i = 0; i < count; ++i)
        items << item(NotificationCategory::invoices, QString::number(100 + i), QStringLiteral("New invoice #%1").arg(100 + i),
                      QStringLiteral("Tap to view invoices"), 60LL * i, false);
    return items;
}

// Both lists run from newest to oldest with the two newest entries unread; only the English one
// has a grouped entry. The flag chooses the entries' own texts and nothing else, so the caller
// also needs arabic() for the words of the views.
QList<NotificationFeedItem> mixed(bool arabicTexts) {
    using C = NotificationCategory;
    if (arabicTexts)
        return {item(C::ticketReplies, "17", QStringLiteral("رد جديد على التذكرة #17"), QStringLiteral("انقطاع الاتصال كل ساعة"), 30, false),
                item(C::invoices, "12", QStringLiteral("فاتورة جديدة #12"), QStringLiteral("اضغط لعرض الفواتير"), 600, false),
                item(C::announcements, "5", QStringLiteral("صيانة مجدولة"), QStringLiteral("اضغط للقراءة"), 3 * 3600, true),
                item(C::appUpdates, "2.0.0", QStringLiteral("يتوفر تحديث v2.0.0"), QString(), 30 * 3600, true)};
    return {item(C::ticketReplies, "17", QStringLiteral("New reply on ticket #17"), QStringLiteral("VPN drops every hour"), 30, false),
            item(C::invoices, "12", QStringLiteral("New invoice #12"), QStringLiteral("Tap to view invoices"), 600, false),
            item(C::invoices, "11", QStringLiteral("Invoice #11 overdue"), QStringLiteral("Tap to view invoices"), 2 * 3600, true),
            item(C::announcements, "5", QStringLiteral("Scheduled maintenance"), QStringLiteral("Tap to read announcement"), 3 * 3600, true),
            item(C::appUpdates, "2.0.0", QStringLiteral("Update available v2.0.0"), QStringLiteral("Tap to install"), 30 * 3600, true),
            item(C::ticketReplies, "9", QStringLiteral("New reply on ticket #9"), QString(), 5 * 86400, true, true)};
}

QList<NotificationFeedItem> longTexts() {
    return {item(NotificationCategory::announcements, "8",
                 QStringLiteral("Planned maintenance of the Tokyo, Singapore and Frankfurt servers this weekend from Saturday evening"),
                 QStringLiteral("Connections through these servers will be interrupted for up to two hours while the hardware is replaced"),
                 120, false),
            item(NotificationCategory::ticketReplies, "123456789", QStringLiteral("New reply on ticket #123456789"),
                 QStringLiteral("Refund for the yearly plan that was bought twice by mistake on the same day last month"), 7200, true)};
}

// The home screen of a signed-in account whose feed holds `items`.
void showHome(QList<NotificationFeedItem> items) {
    // The account and the feed are set first, so the navigation to Home starts with both in place.
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.notifications()->setEntries(std::move(items));
    views.navigator()->resetTo(Navigator::Route::Home);
}

// The notification centre over the home screen, the feed holding `items`.
void showCentre(QList<NotificationFeedItem> items) {
    showHome(std::move(items));
    ViewContext::instance().notifications()->openCentre();
    // Outside an event loop processEvents() leaves deferred deletions pending. The call after it
    // carries them out, so that pages already given up are gone before the picture is taken.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The hide step of every state here: the next render starts from an empty feed, no account and the
// sign-in page, whatever page or panel this one opened.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.notifications()->setEntries({});
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

// Themes and sizes are not set, so each state takes the defaults of PreviewState. `expect` is the
// object name that must be visible for the render to count.
PreviewState state(const QString& name, const QString& screen, QString expect, std::function<void(const PreviewContext&)> show) {
    return PreviewState{.name = name, .screen = screen, .expectVisible = std::move(expect), .show = std::move(show), .hide = rest};
}

// Runs while the program's static objects are built, before main() has created any services. The
// entries are therefore made inside the lambdas, at each show(); the fake clock also moves on a
// minute after each render, so entries made once would age from picture to picture.
QList<PreviewState> notificationStates() {
    QList<PreviewState> list;
    const QString bell = QStringLiteral("notificationBell");
    const QString centre = QStringLiteral("notificationCentre");
    list.append(state("bell_none", bell, bell, [](const PreviewContext&) {
        // Two entries that are already read: the feed is not empty, yet nothing is unread. The
        // bell itself is the item waited for.
        QList<NotificationFeedItem> items = unread(2);
        for (auto& i : items) i.read = true;
        showHome(items);
    }));
    // A single unread entry is expected to show the badge item; three and 120 are expected to show
    // the count item.
    list.append(state("bell_one", bell, "notificationBellBadge", [](const PreviewContext&) { showHome(unread(1)); }));
    list.append(state("bell_three", bell, "notificationBellCount", [](const PreviewContext&) { showHome(unread(3)); }));
    list.append(state("bell_many", bell, "notificationBellCount", [](const PreviewContext&) { showHome(unread(120)); }));
    list.append(state("bell_ar", bell, "notificationBellCount", [](const PreviewContext&) {
        arabic();
        showHome(unread(3));
    }));
    // The account pages carry the bell in their own top bar.
    for (const auto& [name, route, bellName] : {std::tuple{"bell_on_tickets", Navigator::Route::SupportTickets, "ticketsNotificationBell"},
                                                std::tuple{"bell_on_invoices", Navigator::Route::Invoices, "invoicesNotificationBell"},
                                                std::tuple{"bell_on_announcements", Navigator::Route::Announcements,
                                                           "announcementsNotificationBell"}}) {
        // Copied and captured by value, since show() runs long after this loop has ended.
        const Navigator::Route page = route;
        list.append(state(name, bell, bellName, [page](const PreviewContext&) {
            // showHome() signs the account in and fills the feed; the second navigation then
            // replaces Home with the page. Each page's bell has its own object name, so the home
            // screen's bell cannot satisfy the check.
            showHome(unread(3));
            ViewContext::instance().navigator()->resetTo(page);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }));
    }
    list.append(state("centre_empty", centre, "notificationCentreEmpty", [](const PreviewContext&) { showCentre({}); }));
    list.append(state("centre_entries", centre, "notificationCentreList", [](const PreviewContext&) { showCentre(mixed(false)); }));
    list.append(state("centre_long", centre, "notificationCentreList", [](const PreviewContext&) { showCentre(longTexts()); }));
    list.append(state("centre_ar", centre, "notificationCentreList", [](const PreviewContext&) {
        arabic();
        showCentre(mixed(true));
    }));
    return list;
}

const Registrar registrar(notificationStates());

} // namespace
} // namespace qn::preview
