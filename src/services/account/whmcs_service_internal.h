#pragma once
// Pieces the account API client's request families share. The request coroutines take the
// context by value, so a WHMCSService may be destroyed while they run.
#include "core/http/http_types.h"
#include "core/time/clock.h"
#include "services/account/whmcs_service.h"

#include <exception>

namespace qn::whmcs_detail {

Clock& clockOf(const AccountApiContext& ctx);
// Hands the answer and the local time its request started at to the clock-skew service.
void recordClockSkew(const AccountApiContext& ctx, qint64 requestStartedAtMs, const HttpResponse& response);

// POST to an add-on endpoint: API headers, JSON content type, statuses below 500 taken as answers;
// write operations get 30 s to send and to receive.
HttpRequest addonPost(const QString& url, bool isWriteOperation = false);

// action, then the stored e-mail and password, then each non-null extra (an extra of the same name
// replaces the earlier value).
Task<Json> prepareAuthenticatedPayload(AccountApiContext ctx, QString action, Json extras);

struct AddonCall {
    QString endpoint;  // file name under the add-on path
    QString action;
    Json extras = Json::object();
    bool isWriteOperation = false;
    bool retryOnNetworkError = true;
    QList<TicketAttachmentUpload> attachments;  // non-empty: a multipart form
};

// The request runner: authenticated body, one POST per origin, the envelope, mapped failures.
Task<Json> runAuthenticated(AccountApiContext ctx, AddonCall call);
// One attempt of the runner on one origin; throws the raw failures.
Task<Json> postAuthenticated(AccountApiContext ctx, QString origin, AddonCall call, Json body);

// Step 3 of the runner: HTTP client failures become their WHMCSException, programming and type
// errors errorUnexpected, everything else passes unchanged.
[[noreturn]] void rethrowForCaller(std::exception_ptr error);

// The answer's data as an object: an empty one when absent or null; a value of another type fails.
Json dataObject(const Json& answer);

WHMCSException invalidResponse();

} // namespace qn::whmcs_detail
