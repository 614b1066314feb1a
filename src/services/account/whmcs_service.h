#pragma once
// Client of the service's billing add-on API and of the billing system's own sign-in check. Every
// request runs on an origin chosen by the API origin service, with one envelope and one mapping
// of failures to WHMCSException.
#include "core/async/task.h"
#include "core/http/http_types.h"
#include "core/json/json.h"
#include "exceptions/whmcs_exception.h"
#include "models/whmcs/whmcs_account.h"
#include "models/whmcs/whmcs_announcement.h"
#include "models/whmcs/whmcs_invoice.h"
#include "models/whmcs/whmcs_ticket.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace qn {

class AccountCredentialSource;
class ApiPathService;
class Clock;
class ClockSkewService;
class HttpTransport;
class TicketCredentialRevalidation;

// The renewal notice's side of the invoice list: its session generation and request counter,
// and the answers it turns into a notice.
class RenewalNoticeSink {
public:
    virtual ~RenewalNoticeSink() = default;
    virtual quint64 sessionGeneration() const = 0;
    // Advances the invoice-request counter and answers its new value.
    virtual quint64 nextInvoiceRequestSequence() = 0;
    virtual void updateFromInvoicesPayload(const Json& data, quint64 generation, quint64 sequence) = 0;
    // Sign-out: forgets the session's notice; answers to earlier requests are ignored from now on.
    virtual void clear() {}
};

// What the account API clients share, handed in by the composition root. Every member outlives
// the requests that use it.
struct AccountApiContext {
    ApiPathService* apiPath = nullptr;
    HttpTransport* http = nullptr;  // the account API's JSON client (10 s time-outs)
    AccountCredentialSource* credentials = nullptr;
    Clock* clock = nullptr;                                      // required
    ClockSkewService* clockSkew = nullptr;                       // unset: no samples
    TicketCredentialRevalidation* ticketRevalidation = nullptr;  // unset: no revalidation
    RenewalNoticeSink* renewalNotice = nullptr;                  // unset: invoice lists feed no notice
};

// Outcome of the billing system's sign-in check; it never throws.
struct WhmcsCredentialCheck {
    std::optional<int> status;
    std::optional<WHMCSResponse> response;
    std::exception_ptr error;

    // Status 200, 401 or 403 with result "error" and the billing system's wrong-credentials message.
    bool isSubscriberCredentialRejection() const;
};

class WHMCSService {
public:
    static constexpr const char* kAddonPath = "/modules/addons/quorbixvpn_iap/endpoints/";
    static constexpr const char* kBillingApiPath = "/includes/api.php";

    // A service holds no per-request state: it may go away while its requests run.
    explicit WHMCSService(AccountApiContext context) : _ctx(context) {}

    // --- account status, notification delta, invoices
    Task<AccountStatusResponse> checkAccountStatus(QString email);
    Task<NotifDeltaResult> fetchNotifDelta();
    Task<WhmcsInvoiceListResult> fetchInvoices(int limit, int page = 1, std::optional<QString> status = std::nullopt);
    Task<WhmcsInvoiceDetail> fetchInvoiceDetail(WhmcsInvoiceSummary invoice);
    Task<std::optional<QString>> createInvoiceSsoLink(qint64 invoiceId);

    // --- support tickets
    Task<WhmcsTicketListResult> fetchTickets(int limit);
    Task<WhmcsTicketDetail> fetchTicketDetail(qint64 ticketId);
    Task<WhmcsTicketCreateResult> createTicket(qint64 departmentId, QString subject, QString message, QString priority,
                                               QList<TicketAttachmentUpload> attachments = {});
    Task<> replyTicket(qint64 ticketId, QString message, QList<TicketAttachmentUpload> attachments = {});
    Task<> closeTicket(qint64 ticketId);
    Task<TicketAttachmentData> downloadTicketAttachment(qint64 ticketId, qint64 relatedId, QString type, qint64 index);
    Task<QList<WhmcsSupportDepartment>> fetchSupportDepartments();

    // --- announcements
    Task<AnnouncementsList> getAllAnnouncements(std::optional<QString> language = std::nullopt);
    Task<MultilingualAnnouncement> getLatestAnnouncement(std::optional<QString> language = std::nullopt);

    // --- the billing system's sign-in check
    Task<WhmcsCredentialCheck> validateLogin(QString email, QString password);

    // --- what every endpoint shares
    static QString endpointUrl(const QString& origin, const QString& fileName);
    // The answer map when "success" is true; otherwise throws (WHMCSException for 401, 403, 404 and
    // 429, else PlainException with the server's message).
    static Json _processAddonResponse(const HttpResponse& response);
    static WHMCSException mapTransportFailure(const HttpFailure& failure);
    static std::optional<QString> _extractAddonErrorMessage(const Json& body);
    static std::optional<QString> _sanitizeAddonErrorMessage(const std::optional<QString>& text);
    static bool isTransportLevelHttpMessage(const QString& text);
    static std::optional<Json> _asJsonMap(const Json& value);
    static std::optional<QString> _asDigestString(const Json& value);
    // The answer body: decoded when declared as JSON and parseable, else its text.
    static Json answerBody(const HttpResponse& response);

    const AccountApiContext& context() const { return _ctx; }

private:
    AccountApiContext _ctx;
};

} // namespace qn
