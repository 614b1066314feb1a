#pragma once
// What the account pages (support tickets, invoices, announcements) run on: the account API for
// their own WHMCSService, the notification poller's seen markers, the desktop's file chooser,
// file opener and browser, the support diagnostics, and where downloaded attachments go.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/whmcs/whmcs_invoice.h"
#include "services/account/whmcs_service.h"
#include "services/subscriptions/whmcs_subscription.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AppServices;
class Clock;
class DialogService;
class FileOpener;
class FilePicker;
class NotificationPollService;
class RemoteConfigService;
class SettingsService;
class SnackbarService;
class UrlLauncher;

// The diagnostics report as composed for support (not yet redacted).
class StoreKit2Service;

class SupportDiagnostics {
public:
    virtual ~SupportDiagnostics() = default;
    virtual Task<Json> compose() = 0;
};

// What the opener hands the renew page.
struct RenewPageArguments {
    qint64 serviceId = 0;
    std::optional<WhmcsSubscription> subscription;
    // The opener's test that its sign-in session is still the current one.
    std::function<bool()> sessionUnchanged;
    // The session-end count the opener read; given, the page watches it.
    std::optional<quint64> sessionEndCount;
    // Run on a refused credential instead of the application's sign-out.
    std::function<Task<>()> onInvalidCredentials;
    qint64 quoteDebounceMs = 400;
};

// What the plan purchase launcher hands the web purchase page; without it the page reads the
// stored credentials and treats the session as live until it closes itself.
struct PlanPurchaseArguments {
    QString email;
    QString password;
    std::function<bool()> sessionUnchanged;
    std::optional<quint64> sessionEndCount;
};

// What the plan purchase launcher hands the App Store purchase page (never opened on this platform).
struct AppleIapArguments {
    QString email;
    QString password;
    QString firstName;
    QString lastName;
    bool renewalMode = false;
    // After a verified purchase: back to the opener with "purchaseVerified" instead of signing in.
    bool returnToCaller = false;
    std::function<bool()> sessionUnchanged;
    std::optional<quint64> sessionEndCount;
};

// What the subscriptions page hands its detail page: a snapshot, and its own cancel and undo.
struct SubscriptionDetailArguments {
    WhmcsSubscription subscription;
    bool pending = false;
    std::function<void(WhmcsSubscription)> onCancel;
    std::function<void(WhmcsSubscription)> onUndo;
};

// What a page hands to the page it pushes (the navigator carries routes only).
struct PageArguments {
    qint64 ticketId = 0;
    std::optional<WhmcsInvoiceSummary> invoice;
    // A tapped notification's row to mark on the list page that shows next (taken once).
    std::optional<qint64> highlightTicketId;
    std::optional<qint64> highlightInvoiceId;
    // Set by the list page while it shows: it takes a highlight posted meanwhile at once.
    std::function<void()> ticketHighlightPosted;
    std::function<void()> invoiceHighlightPosted;
    std::optional<RenewPageArguments> renew;
    std::optional<PlanPurchaseArguments> purchase;
    std::optional<AppleIapArguments> appleIap;
    std::optional<SubscriptionDetailArguments> subscriptionDetail;
};

struct PagesServices {
    AccountApiContext accountApi;
    NotificationPollService* poll = nullptr;  // unset: no seen markers
    RemoteConfigService* remote = nullptr;
    SettingsService* settings = nullptr;
    SnackbarService* snackbar = nullptr;
    DialogService* dialogs = nullptr;
    Clock* clock = nullptr;
    UrlLauncher* urls = nullptr;
    FilePicker* picker = nullptr;
    FileOpener* opener = nullptr;
    SupportDiagnostics* diagnostics = nullptr;
    StoreKit2Service* store = nullptr;  // the App Store purchase page's store companion
    // Private (0700) directory for downloaded ticket attachments.
    QString attachmentDir;
    std::shared_ptr<PageArguments> arguments = std::make_shared<PageArguments>();
    std::shared_ptr<void> keepAlive;  // owns the edges above when the root made them

    bool ready() const { return accountApi.apiPath && accountApi.http && clock; }
};

// The root's services for the pages, with the desktop's picker, opener and browser.
PagesServices pagesServicesOf(AppServices& root);

// $XDG_CACHE_HOME/quorbixnet/ticket-attachments (else ~/.cache/...).
QString defaultAttachmentDirectory();

} // namespace qn
