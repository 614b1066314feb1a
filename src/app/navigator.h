#pragma once
// The application's page stack: which page shows, which lie under it, and what a pushed page
// closes with. The root view's page stack follows it (a list stays under its detail page); callers
// and tests drive the stack without any view. Pages come from the route table (app/routes.h).
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace qn {

class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.navigator")
    Q_PROPERTY(Route current READ current NOTIFY changed)
    Q_PROPERTY(int depth READ depth NOTIFY changed)

public:
    // The application's pages. Capitalised so that the views can name them.
    enum class Route {
        Bootstrap,
        Login,
        Home,
        // server list: the node picker and the renewal page its entry leads to
        ServerList,
        Renewal,
        // account pages: support tickets, a ticket's thread, a new ticket, invoices, one invoice,
        // announcements
        SupportTickets,
        TicketDetail,
        NewTicket,
        Invoices,
        InvoiceDetail,
        Announcements,
        // sign-in screens: the renewal page after a sign-in without a usable package, the password sheet
        PasswordReset,
        // Settings screen
        Settings,
        // subscriptions: the account's services with cancel and undo
        Subscriptions,
        // renewing a subscription: the renew page with its quote, payment and status; one
        // subscription in full
        RenewSubscription,
        SubscriptionDetail,
        // App Store purchase page: closes at once where no store exists (this platform)
        AppleIap,
        // About and the open-source licences it leads to
        About,
        Licences,
        // notification centre: the account's in-app notification feed
        NotificationCentre,
    };
    Q_ENUM(Route)

    explicit Navigator(Route root = Route::Bootstrap, QObject* parent = nullptr);
    // Pages still waited on complete without a value.
    ~Navigator() override;

    Route current() const { return _pages.back().route; }
    int depth() const { return int(_pages.size()); }
    bool canPop() const { return _pages.size() > 1; }

    // Pushes a page; completes with the value it is popped with, or none when it leaves the
    // stack otherwise (popped without a value, the stack replaced).
    // argument: what the page reads when it comes up (argument()).
    Task<std::optional<QVariant>> push(Route route, QVariant argument = {});
    // Closes the top page when another lies under it; false (nothing closed) on the last page.
    bool pop(std::optional<QVariant> result = std::nullopt);
    // A view's back control: the top page closes without a value.
    Q_INVOKABLE bool goBack() { return pop(); }
    // Replaces the whole stack with one page: the first screen, a forced sign-out.
    void resetTo(Route route);
    // The process ends: whoever still waits on a page is answered without a value (its work can
    // end before the process does); the pages stay as they are.
    void releaseWaiters();

    // The argument the top page was pushed with (none for a root page).
    Q_INVOKABLE QVariant argument() const { return _pages.back().argument; }

    // The page of each route on the stack, bottom first (what a view shows when it comes up).
    Q_INVOKABLE QList<QUrl> pageUrls() const;

signals:
    void changed();
    // What a view replays to follow the stack, each followed by changed().
    void pagePushed(const QUrl& page);
    void pagePopped();
    void stackReset(const QUrl& page);

private:
    struct Page {
        Route route;
        Completer<std::optional<QVariant>> closed;
        QVariant argument;
    };
    std::vector<Page> _pages;
};

} // namespace qn
