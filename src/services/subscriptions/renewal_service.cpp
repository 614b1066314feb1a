/*
 * Sends the renewal requests and turns each answer into a record or an exception. A call builds
 * its fields, goes through request(), and hands the response to unwrap(), which returns the data
 * of a success and throws RenewalAuthException or RenewalException for a refusal. RenewalException
 * keeps the mapped code, the code as sent, and the leftover members of the answer, which its
 * accessors read on demand. create() differs from the other calls: it is sent without network
 * retries and turns a transport failure into an error code of its own. At the end,
 * classifyQuotaLinkFailure reduces whatever quotaLink() threw to one QuotaLinkFailure.
 */
#include "services/subscriptions/renewal_service.h"

#include "core/crypto/crypto.h"
#include "core/http/http_types.h"
#include "core/log/log.h"
#include "services/account/account_credentials.h"
#include "exceptions/api_path_exceptions.h"
#include "services/api/api_path_service.h"
#include "services/subscriptions/subscription_service.h"

#include <typeinfo>

namespace qn {

namespace {

struct WireCode {
    const char* text;
    RenewErrorCode code;
};

// Several texts may share one code: RENEWAL_BUSY, SERVICE_LOCK_UNAVAILABLE and CANCEL_LOCK_BUSY
// all become busy. The mapping therefore cannot be reversed, and the exact text is found only in
// the exception's wireCode().
constexpr WireCode kWireCodes[] = {
    {"INVALID_RENEWAL_INPUT", RenewErrorCode::invalidRenewalInput},
    {"SERVICE_NOT_FOUND", RenewErrorCode::serviceNotFound},
    {"SERVICE_NOT_ACTIVE", RenewErrorCode::serviceNotActive},
    {"PENDING_CANCELLATION", RenewErrorCode::pendingCancellation},
    {"IAP_SERVICE_INELIGIBLE", RenewErrorCode::iapServiceIneligible},
    {"PAYPAL_WEB_FLOW_REQUIRED", RenewErrorCode::paypalWebFlowRequired},
    {"BILLING_SOURCE_UNKNOWN", RenewErrorCode::billingSourceUnknown},
    {"QUOTE_STALE", RenewErrorCode::quoteStale},
    {"OPEN_RENEWAL_CONFLICT", RenewErrorCode::openRenewalConflict},
    {"OPEN_RENEWAL_INCOMPLETE", RenewErrorCode::openRenewalIncomplete},
    {"RENEWAL_TOTAL_DIVERGENCE", RenewErrorCode::renewalTotalDivergence},
    {"ZERO_TOTAL_APPLY_UNCONFIRMED", RenewErrorCode::zeroTotalApplyUnconfirmed},
    {"RENEWAL_BUSY", RenewErrorCode::busy},
    {"SERVICE_LOCK_UNAVAILABLE", RenewErrorCode::busy},
    {"CANCEL_LOCK_BUSY", RenewErrorCode::busy},
    {"PROMO_INVALID", RenewErrorCode::promoInvalid},
    {"PROMO_WITH_MULTI_UNSUPPORTED", RenewErrorCode::promoWithMultiUnsupported},
    {"DEPENDENCY_UNAVAILABLE", RenewErrorCode::dependencyUnavailable},
    {"RENEWAL_LOCK_UNAVAILABLE", RenewErrorCode::dependencyUnavailable},
    {"CREATE_OUTCOME_UNKNOWN", RenewErrorCode::createOutcomeUnknown},
    {"PAYMENT_LINK_INVALID", RenewErrorCode::paymentLinkInvalid},
    {"INVALID_QUOTA_LINK_INPUT", RenewErrorCode::quotaLinkInvalidInput},
    {"QUOTA_SERVICE_OUT_OF_SCOPE", RenewErrorCode::quotaServiceOutOfScope},
    {"QUOTA_PANEL_UNAVAILABLE", RenewErrorCode::quotaPanelUnavailable},
    {"QUOTA_PANEL_ROW_MISSING", RenewErrorCode::quotaPanelRowMissing},
    {"QUOTA_ACTION_NOT_ELIGIBLE", RenewErrorCode::quotaActionNotEligible},
    {"QUOTA_LINK_RATE_LIMITED", RenewErrorCode::quotaLinkRateLimited},
    {"QUOTA_LINK_RATE_LIMIT_UNAVAILABLE", RenewErrorCode::quotaLinkRateLimitUnavailable},
    {"QUOTA_LINK_HOST_UNAVAILABLE", RenewErrorCode::quotaLinkHostUnavailable},
    {"QUOTA_LINK_UNAVAILABLE", RenewErrorCode::quotaLinkUnavailable},
};

// Indexed by the number of the enum value, so this list must have the same order and length as
// RenewErrorCode. A value added to the enum without a name at the same place shifts the names
// after it or makes the lookup read past the end. The last four names have no entry in kWireCodes:
// they stand for conditions found on this side.
const char* const kCodeNames[] = {
    "invalidRenewalInput", "serviceNotFound", "serviceNotActive", "pendingCancellation", "iapServiceIneligible",
    "paypalWebFlowRequired", "billingSourceUnknown", "quoteStale", "openRenewalConflict", "openRenewalIncomplete",
    "renewalTotalDivergence", "zeroTotalApplyUnconfirmed", "busy", "promoInvalid", "promoWithMultiUnsupported",
    "dependencyUnavailable", "createOutcomeUnknown", "paymentLinkInvalid", "quotaLinkInvalidInput", "quotaServiceOutOfScope",
    "quotaPanelUnavailable", "quotaPanelRowMissing", "quotaActionNotEligible", "quotaLinkRateLimited",
    "quotaLinkRateLimitUnavailable", "quotaLinkHostUnavailable", "quotaLinkUnavailable", "createOutcomeSilent",
    "malformedResponse", "missingCode", "unrecognized",
};

// Giving null for a missing key or a non-object lets calls be nested, as in member(member(x,
// "data"), "reason"), without a check between them. The reference can point into obj, so obj has
// to stay alive while it is used.
const Json& member(const Json& obj, const char* key) {
    static const Json none;
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// An object, or an object encoded in a text; anything else none.
std::optional<Json> asMap(const Json& value) {
    if (value.is_object()) return value;
    if (value.is_string()) {
        const QString text = toQString(value.get<std::string>());
        // A text that does not open with a brace cannot be an object, so it is turned away before
        // parsing. Just one layer is decoded: an object encoded twice starts with a quote and
        // gives none.
        if (!text.trimmed().startsWith(QLatin1Char('{'))) return std::nullopt;
        std::optional<Json> decoded = parseJson(text.toUtf8());
        if (decoded && decoded->is_object()) return decoded;
    }
    return std::nullopt;
}

QString statusText(std::optional<int> status) { return status ? QString::number(*status) : QStringLiteral("null"); }

} // namespace

// Tells an answer that named no code (missingCode) from one whose code is not in the table
// (unrecognized). The comparison is exact, including case.
RenewErrorCode renewErrorCodeFromWire(const std::optional<QString>& code) {
    if (!code || code->isEmpty()) return RenewErrorCode::missingCode;
    for (const WireCode& w : kWireCodes)
        if (*code == QLatin1String(w.text)) return w.code;
    return RenewErrorCode::unrecognized;
}

QString renewErrorCodeName(RenewErrorCode code) { return QString::fromLatin1(kCodeNames[int(code)]); }

// A range test on the enum's numbers: the quota codes must stay together between these two ends. A
// quota code declared outside them would be missed, and an unrelated one placed inside would be
// counted.
bool isQuotaLinkCode(RenewErrorCode code) {
    return int(code) >= int(RenewErrorCode::quotaLinkInvalidInput) && int(code) <= int(RenewErrorCode::quotaLinkUnavailable);
}

// Any kind other than offer is sent as change_plan.
QString quotaLinkKindWire(QuotaLinkKind kind) { return kind == QuotaLinkKind::offer ? QStringLiteral("offer") : QStringLiteral("change_plan"); }

// The base class is initialized before the members, so it copies code and extras while they are
// still whole, and the moves come after. The base gets an empty text when no code was sent,
// whereas _wireCode stays none and keeps that difference. Extras that are no object are replaced
// with an empty one, so the accessors find nothing instead of failing.
RenewalException::RenewalException(QString message, RenewErrorCode errorCode, std::optional<int> status, std::optional<QString> code,
                                   Json extras)
    : ServiceException(message, message, code.value_or(QString()), status, extras.is_object() ? extras : Json::object()),
      _errorCode(errorCode),
      _wireCode(std::move(code)),
      _extras(extras.is_object() ? std::move(extras) : Json::object()) {}

QString RenewalException::toString() const {
    return QStringLiteral("RenewalException(RenewErrorCode.%1, status=%2, code=%3)")
        .arg(renewErrorCodeName(_errorCode), statusText(status()), _wireCode.value_or(QStringLiteral("null")));
}

// These accessors look at the leftover members and do not check errorCode(). Whether a "total" or
// "reason" means what the accessor's name says depends on the refusal, so a caller tests the code
// first. Each gives none when the member is missing or unreadable.
std::optional<qint64> RenewalException::renewalId() const { return renewAsInt(member(_extras, "renewal_id")); }
std::optional<qint64> RenewalException::conflictingInvoiceId() const { return renewAsInt(member(_extras, "invoice_id")); }
std::optional<QString> RenewalException::conflictingPaymentUrl() const { return renewAsString(member(_extras, "payment_url")); }
std::optional<QString> RenewalException::conflictingTotal() const { return renewAsMoney(member(_extras, "total")); }
std::optional<qint64> RenewalException::conflictingTimes() const { return renewAsInt(member(_extras, "times")); }
std::optional<QString> RenewalException::incompleteReason() const { return renewAsString(member(_extras, "reason")); }
std::optional<QString> RenewalException::quotedTotal() const { return renewAsMoney(member(_extras, "quoted_total")); }
std::optional<QString> RenewalException::invoicedTotal() const { return renewAsMoney(member(_extras, "invoiced_total")); }
std::optional<QString> RenewalException::webFlowUrl() const { return renewAsString(member(_extras, "web_flow_url")); }

// The reason may stand beside the code or inside "data"; the outer one wins unless it is null. The
// second place works because unwrap() leaves "data" among the extras. The reference is good for as
// long as this exception lives.
const Json& RenewalException::quotaReason() const {
    const Json& top = member(_extras, "reason");
    if (!top.is_null()) return top;
    return member(member(_extras, "data"), "reason");
}

std::optional<QString> RenewalException::quotaUnavailableReason() const { return renewAsString(quotaReason()); }

// None means that no reason was sent; unknown means that one was sent but is not in the table or
// is no text. Both kinds of unknown are logged, the second by its JSON type.
std::optional<QuotaIneligibleReason> RenewalException::quotaIneligibleReason() const {
    const Json& raw = quotaReason();
    if (raw.is_null()) return std::nullopt;
    static const std::pair<const char*, QuotaIneligibleReason> table[] = {
        {"not_exhausted", QuotaIneligibleReason::notExhausted}, {"offers_disabled", QuotaIneligibleReason::offersDisabled},
        {"no_eligible_offer", QuotaIneligibleReason::noEligibleOffer}, {"iap", QuotaIneligibleReason::iap},
        {"subscription", QuotaIneligibleReason::subscription}, {"due_date", QuotaIneligibleReason::dueDate},
        {"open_invoice", QuotaIneligibleReason::openInvoice}, {"invoice_state_unknown", QuotaIneligibleReason::invoiceStateUnknown},
        {"no_target", QuotaIneligibleReason::noTarget},
    };
    if (raw.is_string()) {
        const std::string text = raw.get<std::string>();
        for (const auto& [wire, reason] : table)
            if (text == wire) return reason;
    }
    log::info(QStringLiteral("RenewalService: unrecognized quota reason \"%1\"")
                  .arg(raw.is_string() ? toQString(raw.get<std::string>()) : QString::fromLatin1(raw.type_name())));
    return QuotaIneligibleReason::unknown;
}

QString RenewalAuthException::toString() const { return QStringLiteral("RenewalAuthException(%1, status=%2)").arg(code(), statusText(status())); }

// Builds a random UUID of version 4 in its usual text form, to be passed to create().
QString RenewalService::newIdempotencyKey() {
    QByteArray b = crypto::secureRandomBytes(16);
    // The upper half of byte 6 is the version and the top two bits of byte 8 are the variant; the
    // rest stays random. A random 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    b[6] = char((quint8(b[6]) & 0x0F) | 0x40);
    b[8] = char((quint8(b[8]) & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20, 12);
}

// The body decides, not the HTTP status: a 200 with success false is thrown as a refusal, and the
// status merely travels along in the exception. Both the body and its data may be an object or an
// object encoded in a text.
Json RenewalService::unwrap(const HttpResponse& response) {
    const std::optional<int> status = response.status;
    std::optional<Json> parsed = parseJson(response.body);
    const std::optional<Json> body = parsed ? asMap(*parsed) : std::nullopt;
    if (!body) throw RenewalException(QStringLiteral("The renewal service sent an unreadable response."), RenewErrorCode::malformedResponse, status);
    const Json& success = member(*body, "success");
    // Only a JSON true is a success. A 1 or the text "true" goes on to the refusal path, where an
    // answer without a code ends as missingCode.
    if (success.is_boolean() && success.get<bool>()) {
        const std::optional<Json> data = asMap(member(*body, "data"));
        if (!data)
            throw RenewalException(QStringLiteral("The renewal service sent a response with no data."), RenewErrorCode::malformedResponse, status);
        return *data;
    }
    const std::optional<QString> code = renewAsString(member(*body, "code"));
    const QString message = renewAsString(member(*body, "message")).value_or(QStringLiteral("The renewal request was refused."));
    // Refused credentials get a type of their own, so handlers can tell them from a refused
    // renewal without comparing codes. The comparison is false for a missing code, so *code is set
    // whenever it is read.
    if (code == QLatin1String("AUTH_INVALID_CREDENTIALS") || code == QLatin1String("AUTH_INVALID"))
        throw RenewalAuthException(message, *code, status);
    // Everything but the three members already used is kept, since the details differ by code. For
    // {"success": false, "code": "OPEN_RENEWAL_CONFLICT", "invoice_id": 7} the extras hold
    // invoice_id, and conflictingInvoiceId() gives 7.
    Json extras = Json::object();
    for (auto it = body->begin(); it != body->end(); ++it)
        if (it.key() != "success" && it.key() != "code" && it.key() != "message") extras[it.key()] = it.value();
    throw RenewalException(message, renewErrorCodeFromWire(code), status, code, std::move(extras));
}

Task<HttpResponse> RenewalService::request(QString action, Json fields, ShouldContinue shouldContinue, bool retryOnNetworkError) {
    HttpResponse response = co_await requestAddon(_ctx, QString::fromLatin1(kEndpoint), std::move(action), std::move(fields),
                                                  retryOnNetworkError, std::move(shouldContinue));
    co_return response;
}

// Suits calls that need nothing but the data. The methods that can reject a record afterwards call
// request() and unwrap() themselves, because they put response.status into their exception.
Task<Json> RenewalService::dataOf(QString action, Json fields, ShouldContinue shouldContinue) {
    const HttpResponse response = co_await request(action, std::move(fields), std::move(shouldContinue), true);
    Json data = unwrap(response);
    co_return data;
}

Task<RenewOptions> RenewalService::fetchOptions(qint64 serviceId, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["sid"] = serviceId;
    const Json data = co_await dataOf(QStringLiteral("options"), std::move(fields), std::move(shouldContinue));
    // No check follows, as RenewOptions takes any object; missing members show up as "not
    // eligible" and default limits.
    co_return RenewOptions::fromData(data);
}

Task<RenewQuote> RenewalService::quote(qint64 serviceId, int times, QString promo, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["sid"] = serviceId;
    fields["times"] = times;
    // A promo of blanks is left out of the request altogether instead of being sent as an empty
    // text.
    const QString trimmed = promo.trimmed();
    if (!trimmed.isEmpty()) fields["promo"] = toStd(trimmed);
    const HttpResponse response = co_await request(QStringLiteral("quote"), std::move(fields), std::move(shouldContinue), true);
    const std::optional<RenewQuote> quote = RenewQuote::fromData(unwrap(response));
    if (!quote) throw RenewalException(QStringLiteral("The renewal service sent a quote with no price."), RenewErrorCode::malformedResponse, response.status);
    co_return *quote;
}

// Takes the id of a quote obtained before and a key chosen by the caller, so the caller decides
// whether a further attempt carries the same key.
Task<RenewCreateResult> RenewalService::create(QString idempotencyKey, QString quoteId, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["quote_id"] = toStd(quoteId);
    fields["idempotency_key"] = toStd(idempotencyKey);
    std::optional<HttpResponse> response;
    try {
        // The final false turns off the retry on network errors. A lost answer does not show
        // whether the server has already acted, so repeating the request is left to the caller.
        HttpResponse answer = co_await request(QStringLiteral("create"), std::move(fields), std::move(shouldContinue), false);
        response = std::move(answer);
    } catch (const HttpFailure& failure) {
        log::warn(QStringLiteral("RenewalService: create transport silence (%1)").arg(httpFailureKindName(failure.kind())));
        // Every HttpFailure ends here whatever its kind, which goes to the log only.
        // createOutcomeSilent is distinct from createOutcomeUnknown, which the server itself
        // reports in an answer.
        throw RenewalException(QStringLiteral("The renewal request was sent and no answer came back."), RenewErrorCode::createOutcomeSilent,
                               failure.status());
    }
    // The response is set by now, because the handler above always throws.
    const std::optional<RenewCreateResult> result = RenewCreateResult::fromData(unwrap(*response));
    if (!result)
        throw RenewalException(QStringLiteral("The renewal service sent a result with no invoice."), RenewErrorCode::malformedResponse, response->status);
    co_return *result;
}

// Asks by the renewal id, which RenewCreateResult holds after a create and
// RenewalException::renewalId() gives when a refusal named one. Asking creates nothing, so network
// retries stay on.
Task<RenewStatus> RenewalService::status(qint64 renewalId, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["renewal_id"] = renewalId;
    const HttpResponse response = co_await request(QStringLiteral("status"), std::move(fields), std::move(shouldContinue), true);
    const std::optional<RenewStatus> status = RenewStatus::fromData(unwrap(response));
    if (!status)
        throw RenewalException(QStringLiteral("The renewal service sent a status with no renewal id."), RenewErrorCode::malformedResponse, response.status);
    co_return *status;
}

Task<QString> RenewalService::quotaLink(qint64 serviceId, QuotaLinkKind kind, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    // This action names the service "service_id", where options and quote use "sid".
    fields["service_id"] = serviceId;
    fields["kind"] = toStd(quotaLinkKindWire(kind));
    const HttpResponse response = co_await request(QStringLiteral("quota_link"), std::move(fields), std::move(shouldContinue), true);
    // member() returns a reference into the temporary that unwrap() made, which lives until the
    // end of this statement. renewAsString copies the text out in time; keeping the reference in a
    // variable of its own would leave it dangling.
    const std::optional<QString> url = renewAsString(member(unwrap(response), "url"));
    if (!url || url->isEmpty())
        throw RenewalException(QStringLiteral("The renewal service sent a link response with no URL."), RenewErrorCode::malformedResponse, response.status);
    co_return *url;
}

namespace {

// Splits one refusal code by its reason. A changed usage and an undetermined invoice state get
// results of their own, the other known reasons mean that the link is not on offer. The switch has
// no default, so a compiler that checks enum switches can point out a reason added later.
QuotaLinkFailure classifyIneligible(const RenewalException& e) {
    const std::optional<QuotaIneligibleReason> reason = e.quotaIneligibleReason();
    switch (reason.value_or(QuotaIneligibleReason::unknown)) {
    case QuotaIneligibleReason::notExhausted: return QuotaLinkFailure::usageChanged;
    case QuotaIneligibleReason::invoiceStateUnknown: return QuotaLinkFailure::temporary;
    case QuotaIneligibleReason::offersDisabled:
    case QuotaIneligibleReason::noEligibleOffer:
    case QuotaIneligibleReason::iap:
    case QuotaIneligibleReason::subscription:
    case QuotaIneligibleReason::dueDate:
    case QuotaIneligibleReason::openInvoice:
    case QuotaIneligibleReason::noTarget: return QuotaLinkFailure::notAvailable;
    case QuotaIneligibleReason::unknown: break;
    }
    // Reached both without a reason and with an unreadable one; the log shows the text as sent, or
    // "none" when there was nothing to show as text.
    log::info(QStringLiteral("DuplicateSubscriptionDialog: ineligible with an unreadable reason (reason=%1)")
                  .arg(e.quotaUnavailableReason().value_or(QStringLiteral("none"))));
    return QuotaLinkFailure::ineligibleReasonUnknown;
}

} // namespace

// Rethrows the stored error so that the handlers can sort it by type. They are tried from top to
// bottom, so the specific types must stay above std::exception. The pointer must hold an
// exception: rethrowing a null one is undefined.
QuotaLinkFailure classifyQuotaLinkFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiPathOperationCancelled&) {
        return QuotaLinkFailure::cancelled;
    } catch (const RenewalAuthException&) {
        return QuotaLinkFailure::authRefused;
    } catch (const RenewalException& e) {
        const QString wire = e.wireCode().value_or(QStringLiteral("none"));
        switch (e.errorCode()) {
        case RenewErrorCode::serviceNotFound:
        case RenewErrorCode::quotaServiceOutOfScope:
        case RenewErrorCode::quotaPanelRowMissing: return QuotaLinkFailure::notAvailable;
        // The code alone does not settle this case. With "data": {"reason": "open_invoice"} the
        // answer is notAvailable, with "not_exhausted" it is usageChanged.
        case RenewErrorCode::quotaActionNotEligible: return classifyIneligible(e);
        case RenewErrorCode::quotaLinkRateLimited: return QuotaLinkFailure::rateLimited;
        // The server rejected the fields that quotaLink() itself filled in, so the result points
        // at this application and not at the service.
        case RenewErrorCode::quotaLinkInvalidInput:
            log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link input refused (code=%1)").arg(wire));
            return QuotaLinkFailure::localDefect;
        case RenewErrorCode::dependencyUnavailable:
        case RenewErrorCode::quotaLinkHostUnavailable:
            log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link %1 (reason=%2)")
                          .arg(wire, e.quotaUnavailableReason().value_or(QStringLiteral("unstated"))));
            return QuotaLinkFailure::temporary;
        case RenewErrorCode::quotaPanelUnavailable:
        case RenewErrorCode::quotaLinkRateLimitUnavailable:
        case RenewErrorCode::quotaLinkUnavailable: return QuotaLinkFailure::temporary;
        // Takes malformedResponse, missingCode, unrecognized and the renewal codes that are not
        // listed above. They count as temporary, and the log keeps both the mapped name and the
        // code as sent, since the result no longer tells them apart.
        default:
            log::info(QStringLiteral("DuplicateSubscriptionDialog: unexpected quota link refusal RenewErrorCode.%1 (code=%2)")
                          .arg(renewErrorCodeName(e.errorCode()), wire));
            return QuotaLinkFailure::temporary;
        }
    } catch (const HttpFailure& f) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link transport ") + QString::fromUtf8(typeid(f).name()));
        return QuotaLinkFailure::network;
    } catch (const std::exception& e) {
        // Only the type's name is logged, not what(), and its spelling depends on the compiler.
        log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link failed (%1)").arg(QString::fromUtf8(typeid(e).name())));
        return QuotaLinkFailure::temporary;
    } catch (...) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link failed (unknown)"));
        return QuotaLinkFailure::temporary;
    }
}

} // namespace qn
