// Support ticket requests of the account API client, with the credential revalidation that an
// authorization refusal starts.
#include "core/crypto/crypto.h"
#include "exceptions/plain_exception.h"
#include "exceptions/storage_errors.h"
#include "services/account/ticket_credentials.h"
#include "services/account/whmcs_service.h"
#include "services/account/whmcs_service_internal.h"

namespace qn {

using namespace whmcs_detail;

namespace {

bool isAuthorizationRefusal(const WHMCSException& e) {
    static const QStringList codes = {"errorAuthRequired", "errorAuthFailed", "errorAccessDeniedWithMessage",
                                      "errorAccessDeniedNoPermission"};
    return codes.contains(e.code());
}

Task<Json> sendTicketRequestRaw(AccountApiContext ctx, QString action, QList<TicketAttachmentUpload> attachments,
                                Json body) {
    AddonCall call;
    call.endpoint = QStringLiteral("tickets.php");
    call.action = action;
    call.extras = std::move(body);
    call.isWriteOperation = action == QLatin1String("create") || action == QLatin1String("reply");
    // A ticket write must never reach the server twice.
    call.retryOnNetworkError = false;
    call.attachments = std::move(attachments);
    Json answer = co_await runAuthenticated(ctx, call);
    co_return answer;
}

// Runs the request; an authorization refusal revalidates the stored credentials once, and a
// confirmed rejection becomes loginCredentialsChanged.
Task<Json> sendTicketRequest(AccountApiContext ctx, QString action, Json body = Json::object(),
                             QList<TicketAttachmentUpload> attachments = {}) {
    std::exception_ptr refusal;
    try {
        Json answer = co_await sendTicketRequestRaw(ctx, action, std::move(attachments), std::move(body));
        co_return answer;
    } catch (const WHMCSException& e) {
        if (!isAuthorizationRefusal(e)) throw;
        refusal = std::current_exception();
    }
    if (!ctx.ticketRevalidation) std::rethrow_exception(refusal);
    const TicketReauthResolution resolution = co_await ctx.ticketRevalidation->revalidateOnce();
    if (resolution.outcome != TicketReauthOutcome::credentialsInvalid) std::rethrow_exception(refusal);
    throw WHMCSException(QStringLiteral("loginCredentialsChanged"),
                         QStringLiteral("Your login credentials have changed. Please log in again."), false, nullptr,
                         resolution.teardownResult);
}

Task<WhmcsTicketListResult> fetchTickets(AccountApiContext ctx, int limit) {
    const Json request = Json{{"limitstart", 0}, {"limitnum", limit}};
    const Json answer = co_await sendTicketRequest(ctx, QStringLiteral("list"), request);
    co_return WhmcsTicketListResult::fromData(dataObject(answer));
}

Task<WhmcsTicketDetail> fetchTicketDetail(AccountApiContext ctx, qint64 ticketId) {
    const Json request = Json{{"ticketid", ticketId}};
    const Json answer = co_await sendTicketRequest(ctx, QStringLiteral("detail"), request);
    co_return WhmcsTicketDetail::fromJson(dataObject(answer));
}

Task<WhmcsTicketCreateResult> createTicket(AccountApiContext ctx, qint64 departmentId, QString subject, QString message,
                                           QString priority, QList<TicketAttachmentUpload> attachments) {
    Json body{{"deptid", departmentId}, {"subject", toStd(subject)}, {"message", toStd(message)}};
    if (!priority.isEmpty()) body["priority"] = toStd(priority);
    const Json answer = co_await sendTicketRequest(ctx, QStringLiteral("create"), body, std::move(attachments));
    co_return WhmcsTicketCreateResult::fromJson(dataObject(answer));
}

Task<> replyTicket(AccountApiContext ctx, qint64 ticketId, QString message, QList<TicketAttachmentUpload> attachments) {
    const Json body{{"ticketid", ticketId}, {"message", toStd(message)}};
    co_await sendTicketRequest(ctx, QStringLiteral("reply"), body, std::move(attachments));
}

Task<> closeTicket(AccountApiContext ctx, qint64 ticketId) {
    const Json request = Json{{"ticketid", ticketId}};
    co_await sendTicketRequest(ctx, QStringLiteral("close"), request);
}

Task<TicketAttachmentData> downloadTicketAttachment(AccountApiContext ctx, qint64 ticketId, qint64 relatedId, QString type,
                                                    qint64 index) {
    const Json body{{"ticketid", ticketId}, {"relatedid", relatedId}, {"type", toStd(type)}, {"index", index}};
    const Json answer = co_await sendTicketRequest(ctx, QStringLiteral("attachment"), body);
    const Json data = dataObject(answer);
    TicketAttachmentData file;
    file.fileName = memberText(data, "filename").value_or(QStringLiteral("attachment"));
    const QString encoded = memberText(data, "data").value_or(QString());
    if (encoded.isEmpty()) throw PlainException(QStringLiteral("Attachment data is empty"));
    auto bytes = crypto::base64Decode(encoded.toLatin1());
    if (!bytes) throw FormatError(QStringLiteral("Attachment data is not Base64"));
    file.content = std::move(*bytes);
    co_return file;
}

Task<QList<WhmcsSupportDepartment>> fetchSupportDepartments(AccountApiContext ctx) {
    const Json answer = co_await sendTicketRequest(ctx, QStringLiteral("departments"));
    QList<WhmcsSupportDepartment> out;
    auto data = answer.find("data");
    if (data == answer.end() || data->is_null()) co_return out;
    if (!data->is_array()) throw invalidResponse();
    for (auto it = data->rbegin(); it != data->rend(); ++it) {
        if (it->is_object()) out.append(WhmcsSupportDepartment::fromJson(*it));
    }
    co_return out;
}

} // namespace

Task<WhmcsTicketListResult> WHMCSService::fetchTickets(int limit) { return qn::fetchTickets(_ctx, limit); }
Task<WhmcsTicketDetail> WHMCSService::fetchTicketDetail(qint64 ticketId) { return qn::fetchTicketDetail(_ctx, ticketId); }
Task<WhmcsTicketCreateResult> WHMCSService::createTicket(qint64 departmentId, QString subject, QString message,
                                                         QString priority, QList<TicketAttachmentUpload> attachments) {
    return qn::createTicket(_ctx, departmentId, std::move(subject), std::move(message), std::move(priority),
                            std::move(attachments));
}
Task<> WHMCSService::replyTicket(qint64 ticketId, QString message, QList<TicketAttachmentUpload> attachments) {
    return qn::replyTicket(_ctx, ticketId, std::move(message), std::move(attachments));
}
Task<> WHMCSService::closeTicket(qint64 ticketId) { return qn::closeTicket(_ctx, ticketId); }
Task<TicketAttachmentData> WHMCSService::downloadTicketAttachment(qint64 ticketId, qint64 relatedId, QString type,
                                                                  qint64 index) {
    return qn::downloadTicketAttachment(_ctx, ticketId, relatedId, std::move(type), index);
}
Task<QList<WhmcsSupportDepartment>> WHMCSService::fetchSupportDepartments() { return qn::fetchSupportDepartments(_ctx); }

} // namespace qn
