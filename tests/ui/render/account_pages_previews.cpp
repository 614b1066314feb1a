// The account pages in the states their controllers take: support tickets (rows, empty, error,
// long texts), a ticket's thread and its error, the new-ticket form (one column on a phone, the
// assist column on a desktop), invoices (rows, empty, error), one invoice, announcements (cards,
// empty, failed) and the launch announcement; Arabic mirrored for each screen.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/announcements/announcements_controller.h"
#include "screens/invoices/invoice_detail_controller.h"
#include "screens/invoices/invoices_controller.h"
#include "screens/tickets/new_ticket_controller.h"
#include "screens/tickets/support_tickets_controller.h"
#include "screens/tickets/ticket_detail_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Signs the account in, opens the route and returns the page's controller, found by both its type
// and its object name. The result is null when the window holds no such object, so each caller
// tests it before handing over preview data.
template <typename T>
T* showPage(const PreviewContext& context, Navigator::Route route, const char* controller) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    // The step through Home above means the page is entered from another route, even when two
    // states in a row show the same one.
    views.navigator()->resetTo(route);
    // Pages left behind may still wait for their deferred deletion. Running it now keeps
    // findChild() from returning the controller of an outgoing page, which has the same type and
    // name as the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<T*>(QString::fromLatin1(controller));
}

// The hide step of every state built by state(): it closes the launch announcement, signs the
// account out and goes back to Login, so the next state starts from the same place whichever page
// came before. It does not touch the language.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.launchAnnouncement()->close();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

// Called before the page is opened, so that the page is built in Arabic from the start. It needs a
// live RootView, so it may run only from a show function.
void arabic() { RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar")); }

// Fills in what the states have in common. Sizes and themes keep the defaults of PreviewState; a
// state that needs others changes them on the returned value or on its entry in the list.
PreviewState state(const QString& name, const QString& screen, QString expect, std::function<void(const PreviewContext&)> show) {
    return PreviewState{.name = name, .screen = screen, .expectVisible = std::move(expect), .show = std::move(show), .hide = rest};
}

// Counted from now, so that ages such as "3 days ago" stay the same whenever the previews are
// made. A negative count gives a date ahead: daysAgo(-7) is a week from now.
QDateTime daysAgo(int days) { return QDateTime::currentDateTime().addDays(-days); }

// Four tickets, one for each status, with ids 100 to 103. With longTexts all four get the same
// overlong subject, while statuses and dates stay as they are, so the two variants differ in the
// subject alone.
QList<WhmcsTicketSummary> ticketRows(bool longTexts) {
    QList<WhmcsTicketSummary> rows;
    const char* statuses[] = {"Open", "Answered", "Customer-Reply", "Closed"};
    const char* subjects[] = {"VPN drops every hour", "Refund for the yearly plan", "Slow speeds in Tokyo", "Cannot sign in"};
    // The bound is the length of both arrays above; a status or subject added there needs its
    // partner and a new bound here.
    for (int i = 0; i < 4; ++i) {
        WhmcsTicketSummary t;
        t.id = 100 + i;
        t.subject = longTexts ? QStringLiteral("The connection to the Tokyo and Singapore servers drops every hour in the evening "
                                               "while streaming, and reconnecting takes several minutes each time")
                              : QString::fromLatin1(subjects[i]);
        t.status = QString::fromLatin1(statuses[i]);
        t.date = daysAgo(10 + i);
        // The first three were last answered today, yesterday and two days ago. The last row has
        // no reply date, which shows how a row looks without one.
        if (i != 3) t.lastReply = daysAgo(i);
        rows << t;
    }
    return rows;
}

// A thread whose dates run in order: opened three days ago, answered by staff two days ago, and by
// the client one day ago, which is also the ticket's lastReply. The bodies are HTML with bold text
// and a link, so the preview covers formatted messages as well as plain ones.
WhmcsTicketDetail ticketThread() {
    WhmcsTicketDetail d;
    d.id = 101;
    d.subject = QStringLiteral("VPN drops every hour");
    d.status = QStringLiteral("Answered");
    d.priority = QStringLiteral("High");
    d.deptName = QStringLiteral("Technical");
    d.date = daysAgo(3);
    d.lastReply = daysAgo(1);
    d.name = QStringLiteral("Sam Client");
    d.message = QStringLiteral("<p>Since Monday the tunnel drops every hour. I am on <b>TUN mode</b>.</p>");
    // The last value repeats the ticket's own id; change the two together.
    d.attachments = {WhmcsTicketAttachmentMeta{QStringLiteral("screenshot.png"), 0, QStringLiteral("ticket"), 101}};
    WhmcsTicketReply staff;
    staff.id = 5001;
    staff.name = QStringLiteral("Support Team");
    // Set on the staff reply only. The client's reply keeps the default, and so the thread holds
    // one of each kind.
    staff.isAdmin = true;
    staff.date = daysAgo(2);
    staff.message = QStringLiteral("<p>Thanks! Please try the <a href=\"https://help.example.test/tun\">TUN guide</a> and tell us.</p>");
    WhmcsTicketReply client;
    client.id = 5002;
    client.name = QStringLiteral("Sam Client");
    client.date = daysAgo(1);
    client.message = QStringLiteral("<p>That helped, it has held for a day now.</p>");
    d.replies = {staff, client};
    return d;
}

// Five invoices, one for each status, ids 2000 to 2004. The index drives every other value, so
// moving a status in the array also changes its amounts and dates.
QList<WhmcsInvoiceSummary> invoiceRows() {
    QList<WhmcsInvoiceSummary> rows;
    const char* statuses[] = {"Unpaid", "Overdue", "Paid", "Cancelled", "Refunded"};
    for (int i = 0; i < 5; ++i) {
        WhmcsInvoiceSummary r;
        r.id = 2000 + i;
        r.number = QStringLiteral("INV-%1").arg(2000 + i);
        r.status = QString::fromLatin1(statuses[i]);
        // Gives 9.5, 19, 28.5, 38 and 47.5, so that no two rows show the same amount.
        r.total = 9.5 * (i + 1);
        // Only the first two, Unpaid and Overdue, still owe their whole total; the others owe
        // nothing.
        r.balance = i < 2 ? r.total : 0;
        r.currencyPrefix = QStringLiteral("$");
        r.currencySuffix = QStringLiteral(" USD");
        r.createdAt = daysAgo(30 * i + 2);
        // Unpaid falls due in seven days and Overdue fell due five days ago, in keeping with their
        // statuses. The other rows have no due date.
        if (i < 2) r.dueDate = daysAgo(i == 1 ? 5 : -7);
        // The Paid row was created 30 * 2 + 2 = 62 days ago, so a payment 40 days ago comes after
        // it.
        if (i == 2) r.datePaid = daysAgo(40);
        rows << r;
    }
    return rows;
}

WhmcsInvoiceDetail invoiceDetail() {
    WhmcsInvoiceDetail d;
    // Assigns through the base type, so the first row's number, status, amounts and dates are
    // copied in and the fields that only the detail has are left for the lines below. Changing the
    // first invoice row therefore changes this page too.
    static_cast<WhmcsInvoiceSummary&>(d) = invoiceRows().first();
    d.subTotal = 9.5;
    d.tax = 0.95;
    d.notes = QStringLiteral("Thank you for staying with us.");
    d.lineItems = {WhmcsInvoiceLineItem{QStringLiteral("Premium plan — 1 month"), 9.5, true}};
    WhmcsInvoiceTransaction t;
    t.amountIn = 5;
    t.paymentMethod = QStringLiteral("Card");
    t.transactionId = QStringLiteral("ch_3PqZ9");
    t.date = daysAgo(1);
    d.transactions = {t};
    return d;
}

// Two cards, the newer first. The launch announcement shows the first one, so its title and its
// HTML, with a list and a link, appear on both screens.
QList<WHMCSAnnouncement> announcementRows() {
    QList<WHMCSAnnouncement> rows;
    WHMCSAnnouncement a;
    a.id = 11;
    a.title = QStringLiteral("New servers in Osaka and Seoul");
    a.announcement = QStringLiteral("<p>Two new locations are live.</p><ul><li>Osaka</li><li>Seoul</li></ul>"
                                    "<p>Read <a href=\"https://example.test/news\">more</a>.</p>");
    // The date is text here, not a QDateTime, and both rows must keep this format.
    a.dateCreated = daysAgo(3).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    a.published = true;
    // Starts as a copy, so published stays true; whatever is not overwritten below is shared with
    // the first card.
    WHMCSAnnouncement b = a;
    b.id = 9;
    b.title = QStringLiteral("Scheduled maintenance");
    b.announcement = QStringLiteral("<p>Billing will be read-only on Sunday from 02:00 to 03:00 UTC.</p>");
    b.dateCreated = QStringLiteral("2024-11-02 10:00:00");
    rows << a << b;
    return rows;
}

// Lists the states page by page. Only names and functions are put together here: the sample data
// is made, and the views are reached, when a show function runs. The screen name is the same for
// all states of a page, while each state has a name of its own.
QList<PreviewState> accountPageStates() {
    QList<PreviewState> list;
    const QString tickets = QStringLiteral("support_tickets");
    list << state(QStringLiteral("support_tickets"), tickets, QStringLiteral("listView"), [](const PreviewContext& c) {
        if (auto* p = showPage<SupportTicketsController>(c, Navigator::Route::SupportTickets, "supportTicketsController"))
            p->previewRows(ticketRows(false));
    });
    // No rows at all, so the page is expected to show listEmpty in place of listView.
    list << state(QStringLiteral("support_tickets_empty"), tickets, QStringLiteral("listEmpty"), [](const PreviewContext& c) {
        if (auto* p = showPage<SupportTicketsController>(c, Navigator::Route::SupportTickets, "supportTicketsController")) p->previewRows({});
    });
    // The message is given as finished text, so no request has to fail for the error to appear.
    list << state(QStringLiteral("support_tickets_error"), tickets, QStringLiteral("listError"), [](const PreviewContext& c) {
        if (auto* p = showPage<SupportTicketsController>(c, Navigator::Route::SupportTickets, "supportTicketsController"))
            p->previewError(QStringLiteral("Network error. Please check your internet connection."));
    });
    list << state(QStringLiteral("support_tickets_long"), tickets, QStringLiteral("listView"), [](const PreviewContext& c) {
        if (auto* p = showPage<SupportTicketsController>(c, Navigator::Route::SupportTickets, "supportTicketsController"))
            p->previewRows(ticketRows(true));
    });
    // The interface turns to Arabic, but the ticket subjects are literals and stay English, so
    // this also shows left-to-right text within a mirrored page.
    list << state(QStringLiteral("support_tickets_ar"), tickets, QStringLiteral("listView"), [](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<SupportTicketsController>(c, Navigator::Route::SupportTickets, "supportTicketsController"))
            p->previewRows(ticketRows(false));
    });

    const QString detail = QStringLiteral("ticket_detail");
    list << state(QStringLiteral("ticket_detail"), detail, QStringLiteral("ticketThread"), [](const PreviewContext& c) {
        if (auto* p = showPage<TicketDetailController>(c, Navigator::Route::TicketDetail, "ticketDetailController")) p->previewDetail(ticketThread());
    });
    list << state(QStringLiteral("ticket_detail_error"), detail, QStringLiteral("ticketDetailError"), [](const PreviewContext& c) {
        if (auto* p = showPage<TicketDetailController>(c, Navigator::Route::TicketDetail, "ticketDetailController"))
            p->previewError(QStringLiteral("Ticket not found"));
    });
    list << state(QStringLiteral("ticket_detail_ar"), detail, QStringLiteral("ticketThread"), [](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<TicketDetailController>(c, Navigator::Route::TicketDetail, "ticketDetailController")) p->previewDetail(ticketThread());
    });

    const QString newTicket = QStringLiteral("new_ticket");
    // The show functions below capture this by copy because they run long after this function has
    // returned; a reference would dangle by then.
    auto departments = [] {
        return QList<WhmcsSupportDepartment>{{3, QStringLiteral("Technical")}, {2, QStringLiteral("Billing")}, {1, QStringLiteral("Sales")}};
    };
    list << state(QStringLiteral("new_ticket"), newTicket, QStringLiteral("new-ticket-submit-button"), [departments](const PreviewContext& c) {
        if (auto* p = showPage<NewTicketController>(c, Navigator::Route::NewTicket, "newTicketController")) p->previewDepartments(departments());
    });
    // The assist column appears from a page 768 wide on: beside the rail, in a window of 988.
    PreviewState narrowest = state(QStringLiteral("new_ticket_narrowest_assist"), newTicket, QStringLiteral("new-ticket-assist-panel"), [departments](const PreviewContext& c) {
        if (auto* p = showPage<NewTicketController>(c, Navigator::Route::NewTicket, "newTicketController")) p->previewDepartments(departments());
    });
    // By the widths above, what lies beside the page takes 988 - 768 = 220, so this window leaves
    // the page exactly at the limit. One pixel less and the panel this state expects would not
    // appear.
    narrowest.sizes = {QSize(988, 844)};
    narrowest.themes = {Theme::light};
    // Appended after its sizes and themes are set: the list stores a copy, and later changes to
    // the local would not reach it.
    list << narrowest;
    list << state(QStringLiteral("new_ticket_invalid"), newTicket, QStringLiteral("new-ticket-subject-fieldError"), [departments](const PreviewContext& c) {
        if (auto* p = showPage<NewTicketController>(c, Navigator::Route::NewTicket, "newTicketController")) {
            p->previewDepartments(departments());
            p->setAttachments({PickedFile{QStringLiteral("screenshot-2026-01-05.png"), 734003, {}}});
            // Comes last, with no subject ever entered, so the subject's error shows while the
            // departments and the attachment are already in place.
            p->validate();
        }
    });
    // No departments are handed over here: the form shows the error instead.
    list << state(QStringLiteral("new_ticket_error"), newTicket, QStringLiteral("newTicketError"), [](const PreviewContext& c) {
        if (auto* p = showPage<NewTicketController>(c, Navigator::Route::NewTicket, "newTicketController"))
            p->previewError(QStringLiteral("Network error. Please check your internet connection."));
    });
    list << state(QStringLiteral("new_ticket_ar"), newTicket, QStringLiteral("new-ticket-submit-button"), [departments](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<NewTicketController>(c, Navigator::Route::NewTicket, "newTicketController")) p->previewDepartments(departments());
    });

    const QString invoices = QStringLiteral("invoices");
    list << state(QStringLiteral("invoices"), invoices, QStringLiteral("invoiceList"), [](const PreviewContext& c) {
        if (auto* p = showPage<InvoicesController>(c, Navigator::Route::Invoices, "invoicesController")) p->previewRows(invoiceRows(), true);
    });
    // The flag passed with the rows is false here and true in the states that have rows.
    list << state(QStringLiteral("invoices_empty"), invoices, QStringLiteral("invoiceEmpty"), [](const PreviewContext& c) {
        if (auto* p = showPage<InvoicesController>(c, Navigator::Route::Invoices, "invoicesController")) p->previewRows({}, false);
    });
    list << state(QStringLiteral("invoices_error"), invoices, QStringLiteral("invoicesError"), [](const PreviewContext& c) {
        if (auto* p = showPage<InvoicesController>(c, Navigator::Route::Invoices, "invoicesController"))
            p->previewError(QStringLiteral("Network error. Please check your internet connection."));
    });
    list << state(QStringLiteral("invoices_ar"), invoices, QStringLiteral("invoiceList"), [](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<InvoicesController>(c, Navigator::Route::Invoices, "invoicesController")) p->previewRows(invoiceRows(), true);
    });

    const QString invoice = QStringLiteral("invoice_detail");
    list << state(QStringLiteral("invoice_detail"), invoice, QStringLiteral("invoiceSummary"), [](const PreviewContext& c) {
        if (auto* p = showPage<InvoiceDetailController>(c, Navigator::Route::InvoiceDetail, "invoiceDetailController"))
            p->previewDetail(invoiceDetail());
    });
    // This state and the one before it must stay the last two in the list until their sizes are
    // set below, since they are reached by counting from the end. A state added in between would
    // take the sizes meant for one of them.
    list << state(QStringLiteral("invoice_detail_ar"), invoice, QStringLiteral("invoiceSummary"), [](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<InvoiceDetailController>(c, Navigator::Route::InvoiceDetail, "invoiceDetailController"))
            p->previewDetail(invoiceDetail());
    });
    // One column on a phone, two from the narrowest desktop window on.
    list[list.size() - 2].sizes = list[list.size() - 1].sizes = {kPhone, kLaptop, kDesktop, kWide};

    const QString news = QStringLiteral("announcements");
    list << state(QStringLiteral("announcements"), news, QStringLiteral("announcementList"), [](const PreviewContext& c) {
        if (auto* p = showPage<AnnouncementsController>(c, Navigator::Route::Announcements, "announcementsController"))
            p->previewRows(announcementRows(), QDateTime::currentMSecsSinceEpoch());
    });
    list << state(QStringLiteral("announcements_empty"), news, QStringLiteral("announcementsEmpty"), [](const PreviewContext& c) {
        if (auto* p = showPage<AnnouncementsController>(c, Navigator::Route::Announcements, "announcementsController"))
            p->previewRows({}, QDateTime::currentMSecsSinceEpoch());
    });
    // Unlike the other pages' error states, this one passes no message.
    list << state(QStringLiteral("announcements_failed"), news, QStringLiteral("announcementsError"), [](const PreviewContext& c) {
        if (auto* p = showPage<AnnouncementsController>(c, Navigator::Route::Announcements, "announcementsController")) p->previewFailed();
    });
    list << state(QStringLiteral("announcements_ar"), news, QStringLiteral("announcementList"), [](const PreviewContext& c) {
        arabic();
        if (auto* p = showPage<AnnouncementsController>(c, Navigator::Route::Announcements, "announcementsController"))
            p->previewRows(announcementRows(), QDateTime::currentMSecsSinceEpoch());
    });

    // The announcement is shown over Home and has no route of its own, so showPage() is not used.
    // The account is made active and Home opened before the preview is asked for; rest() closes it
    // again.
    auto launch = [](const PreviewContext& c) {
        ViewContext& views = ViewContext::instance();
        views.account()->setStatus(AccountModel::Status::Active);
        views.navigator()->resetTo(Navigator::Route::Home);
        Q_UNUSED(c);
        // A copy, because the list it comes from is a temporary that is gone at the end of this
        // statement.
        const WHMCSAnnouncement a = announcementRows().first();
        views.launchAnnouncement()->preview(a.title, a.announcement);
    };
    list << state(QStringLiteral("launch_announcement"), QStringLiteral("launch_announcement"), QStringLiteral("launchAnnouncementOk"), launch);
    list << state(QStringLiteral("launch_announcement_ar"), QStringLiteral("launch_announcement"), QStringLiteral("launchAnnouncementOk"),
                  [launch](const PreviewContext& c) {
                      // The language changes first, then the same steps run as in the English
                      // state.
                      arabic();
                      launch(c);
                  });
    return list;
}

// Constructed before main() runs, when there is no application object or root view yet. That is
// why accountPageStates() may reach ViewContext and RootView only inside the show and hide
// functions, never while it builds the list.
const Registrar registrar(accountPageStates());

} // namespace
} // namespace qn::preview
