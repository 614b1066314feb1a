#pragma once
// Client of the billing add-on's renewal endpoint: may a subscription be renewed here and on which
// terms, a price quote, raising the renewal invoice, following it, and quota links. Refusals become
// RenewalException (or RenewalAuthException when the stored credentials are refused). It keeps no
// state; whether an answer still belongs to the session that asked is the caller's test.
#include "core/async/task.h"
#include "core/http/http_types.h"
#include "exceptions/service_exception.h"
#include "services/account/whmcs_service.h"
#include "services/subscriptions/renewal_records.h"

#include <exception>
#include <functional>
#include <optional>

namespace qn {

// Declared in the order the renew page tests ranges of.
enum class RenewErrorCode {
    invalidRenewalInput,
    serviceNotFound,
    serviceNotActive,
    pendingCancellation,
    iapServiceIneligible,
    paypalWebFlowRequired,
    billingSourceUnknown,
    quoteStale,
    openRenewalConflict,
    openRenewalIncomplete,
    renewalTotalDivergence,
    zeroTotalApplyUnconfirmed,
    busy,
    promoInvalid,
    promoWithMultiUnsupported,
    dependencyUnavailable,
    createOutcomeUnknown,
    paymentLinkInvalid,
    quotaLinkInvalidInput,
    quotaServiceOutOfScope,
    quotaPanelUnavailable,
    quotaPanelRowMissing,
    quotaActionNotEligible,
    quotaLinkRateLimited,
    quotaLinkRateLimitUnavailable,
    quotaLinkHostUnavailable,
    quotaLinkUnavailable,
    createOutcomeSilent,
    malformedResponse,
    missingCode,
    unrecognized,
};

RenewErrorCode renewErrorCodeFromWire(const std::optional<QString>& code);
QString renewErrorCodeName(RenewErrorCode code);
bool isQuotaLinkCode(RenewErrorCode code);

enum class QuotaIneligibleReason {
    notExhausted,
    offersDisabled,
    noEligibleOffer,
    iap,
    subscription,
    dueDate,
    openInvoice,
    invoiceStateUnknown,
    noTarget,
    unknown,
};

enum class QuotaLinkKind { offer, changePlan };
QString quotaLinkKindWire(QuotaLinkKind kind);

class RenewalException : public ServiceException {
public:
    RenewalException(QString message, RenewErrorCode errorCode, std::optional<int> status, std::optional<QString> code = {},
                     Json extras = Json::object());

    RenewErrorCode errorCode() const { return _errorCode; }
    const std::optional<QString>& wireCode() const { return _wireCode; }
    const Json& extras() const { return _extras; }
    QString toString() const;

    std::optional<qint64> renewalId() const;
    std::optional<qint64> conflictingInvoiceId() const;
    std::optional<QString> conflictingPaymentUrl() const;
    std::optional<QString> conflictingTotal() const;
    std::optional<qint64> conflictingTimes() const;
    std::optional<QString> incompleteReason() const;
    std::optional<QString> quotedTotal() const;
    std::optional<QString> invoicedTotal() const;
    std::optional<QString> webFlowUrl() const;
    std::optional<QString> quotaUnavailableReason() const;
    std::optional<QuotaIneligibleReason> quotaIneligibleReason() const;

private:
    const Json& quotaReason() const;
    RenewErrorCode _errorCode;
    std::optional<QString> _wireCode;
    Json _extras;
};

// The endpoint no longer accepts the stored credentials: a sign-out, not a text on the page.
class RenewalAuthException : public ServiceException {
public:
    RenewalAuthException(QString message, QString code, std::optional<int> status)
        : ServiceException(message, message, std::move(code), status) {}
    QString toString() const;
};

// What a refused traffic-reset or plan-change link means to the duplicate-subscription dialog.
enum class QuotaLinkFailure {
    notAvailable,
    usageChanged,
    temporary,
    ineligibleReasonUnknown,
    localDefect,
    rateLimited,
    network,
    authRefused,
    cancelled,
};
QuotaLinkFailure classifyQuotaLinkFailure(std::exception_ptr error);

class RenewalService {
public:
    static constexpr const char* kEndpoint = "renewal.php";
    using ShouldContinue = std::function<bool()>;

    explicit RenewalService(AccountApiContext context) : _ctx(context) {}

    Task<RenewOptions> fetchOptions(qint64 serviceId, ShouldContinue shouldContinue);
    Task<RenewQuote> quote(qint64 serviceId, int times, QString promo, ShouldContinue shouldContinue);
    // Sent once on one origin: a transport failure becomes createOutcomeSilent.
    Task<RenewCreateResult> create(QString idempotencyKey, QString quoteId, ShouldContinue shouldContinue);
    Task<RenewStatus> status(qint64 renewalId, ShouldContinue shouldContinue);
    Task<QString> quotaLink(qint64 serviceId, QuotaLinkKind kind, ShouldContinue shouldContinue);

    // A version-4 UUID from the secure random source.
    static QString newIdempotencyKey();
    // The answer's data object, or throws the refusal.
    static Json unwrap(const HttpResponse& response);

private:
    Task<HttpResponse> request(QString action, Json fields, ShouldContinue shouldContinue, bool retryOnNetworkError);
    Task<Json> dataOf(QString action, Json fields, ShouldContinue shouldContinue);

    AccountApiContext _ctx;
};

} // namespace qn
