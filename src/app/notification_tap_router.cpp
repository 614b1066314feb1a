/*
 * Turns a tap on a notification into navigation. attach() installs a listener on the poll service
 * that hands taps to route(), which reports the entries as read and then picks the update dialog,
 * an account page or nothing. The id to highlight travels through the shared PageArguments,
 * written before open() either pushes the page or signals the one already on screen.
 */
#include "app/notification_tap_router.h"

#include "app/wiring_pages.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/notification_poll_service.h"

namespace qn {

NotificationTapRouter::NotificationTapRouter(Navigator& navigator, std::shared_ptr<PageArguments> arguments)
    : _navigator(navigator), _arguments(std::move(arguments)) {}

void NotificationTapRouter::attach(NotificationPollService& poll, AppStateService* appState) {
    _poll = &poll;
    _appState = appState;
    // The listener captures this, so detach() has to replace it before the router is destroyed.
    poll.setTapListener([this](const NotificationTapEvent& event) { route(event); });
}

void NotificationTapRouter::detach() {
    if (_poll) _poll->setTapListener({});
    _poll = nullptr;
}

std::optional<qint64> NotificationTapRouter::targetOf(const NotificationTapEvent& event) {
    if (event.grouped || !event.targetId) return std::nullopt;
    bool ok = false;
    // Surrounding spaces are allowed: " 42 " gives 42, while "42a" or an empty id fails the
    // conversion and gives none.
    const qint64 id = event.targetId->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

void NotificationTapRouter::route(const NotificationTapEvent& event) {
    // Comes before the checks below, so a tap ignored after sign-out still marks its entries; a
    // grouped tap passes no id.
    if (_poll) _poll->markFeedItemsRead(event.category, std::nullopt, event.grouped ? std::nullopt : event.targetId);
    // An update is not the account's: its tap opens the update dialog signed in or not.
    if (event.category == NotificationCategory::appUpdates) {
        if (_openUpdate) _openUpdate();
        return;
    }
    // A tap that outlived its account (a notification left on the desktop after sign-out) opens nothing.
    if (_appState && _appState->userStateNotifier.value() == UserState::notLogin) {
        log::info(QStringLiteral("Ignoring notification tap — signed out"));
        return;
    }
    log::info(QStringLiteral("NotificationTap: category=") + notificationCategoryName(event.category) +
              QStringLiteral(" targetId=") + event.targetId.value_or(QStringLiteral("null")) +
              QStringLiteral(" grouped=") + (event.grouped ? QStringLiteral("true") : QStringLiteral("false")));
    const std::optional<qint64> target = targetOf(event);
    switch (event.category) {
    case NotificationCategory::ticketReplies:
        // Assigned even when target is none, so a grouped tap clears the id left by an earlier
        // one.
        _arguments->highlightTicketId = target;
        open(Navigator::Route::SupportTickets);
        return;
    case NotificationCategory::invoices:
        _arguments->highlightInvoiceId = target;
        open(Navigator::Route::Invoices);
        return;
    case NotificationCategory::announcements:
        open(Navigator::Route::Announcements);
        return;
    case NotificationCategory::appUpdates:
        return;
    }
}

void NotificationTapRouter::open(Navigator::Route route) {
    if (_navigator.current() == route) {
        const std::function<void()>& posted =
            route == Navigator::Route::SupportTickets ? _arguments->ticketHighlightPosted : _arguments->invoiceHighlightPosted;
        // For Announcements the reference above is bound to the invoice callback; the route test
        // keeps that callback from firing.
        if (route != Navigator::Route::Announcements && posted) posted();
        return;
    }
    spawn(QStringLiteral("NotificationTapRouter.open"), _navigator.push(route));
}

} // namespace qn
