// Account status, notification delta and invoice requests of the account API client.
#include "core/async/spawn.h"
#include "core/http/http_transport.h"
#include "core/log/log.h"
#include "services/account/whmcs_service.h"
#include "services/account/whmcs_service_internal.h"
#include "services/api/api_path_service.h"

#include <QSet>
#include <memory>

namespace qn {

using namespace whmcs_detail;

namespace {

// --- account status

Task<bool> accountStatusAttempt(AccountApiContext ctx, QString origin, QString email) {
    HttpRequest request = addonPost(WHMCSService::endpointUrl(origin, QStringLiteral("account_status.php")));
    request.sendTimeoutMs = 5000;
    request.receiveTimeoutMs = 5000;
    request.body = dumpJsonBytes(Json{{"email", toStd(email)}});
    HttpResponse response = co_await ctx.http->send(std::move(request));
    if (response.status == 200) {
        const auto map = WHMCSService::_asJsonMap(WHMCSService::answerBody(response));
        if (map) {
            if (auto closed = readBool(*map, "closed")) co_return *closed;
        }
        throw HttpFailure(HttpFailureKind::connectionError,
                          QStringLiteral("account_status malformed 200 body from this path \u2014 trying next API path"),
                          std::nullopt, std::make_shared<HttpResponse>(std::move(response)));
    }
    throw HttpFailure(HttpFailureKind::connectionError,
                      QStringLiteral("account_status non-200 from this path: %1 \u2014 trying next API path").arg(response.status));
}

Task<AccountStatusResponse> checkAccountStatus(AccountApiContext ctx, QString email) {
    try {
        std::function<Task<bool>(QString)> attempt = [ctx, email](QString origin) {
            return accountStatusAttempt(ctx, std::move(origin), email);
        };
        const bool closed = co_await ctx.apiPath->runWithApiPath<bool>(std::move(attempt));
        co_return AccountStatusResponse{closed, false};
    } catch (...) {
        log::warn(QStringLiteral("checkAccountStatus: error=") + describeException(std::current_exception()) +
                  QStringLiteral(" \u2014 defaulting to closed=true"));
    }
    co_return AccountStatusResponse{true, true};
}

// --- notification delta

struct DeltaOrigins {
    QSet<QString> tried;
    QSet<QString> unavailable;
};

QString typeName(const Json& value) { return QString::fromLatin1(value.type_name()); }

// Digests of the known categories; a reason when one is unusable. Neither when there are none.
std::variant<std::monostate, std::map<QString, QString>, QString> parseDigests(const Json& digests) {
    if (!digests.is_object()) return std::monostate{};
    std::map<QString, QString> out;
    for (auto it = digests.begin(); it != digests.end(); ++it) {
        const QString key = toQString(it.key()).trimmed();
        if (key != QLatin1String("tickets") && key != QLatin1String("invoices") && key != QLatin1String("announcements"))
            continue;
        if (!it.value().is_string()) return QStringLiteral("digest:non-string(%1)").arg(typeName(it.value()));
        const QString digest = toQString(it.value().get_ref<const std::string&>()).trimmed();
        if (digest.isEmpty()) return QStringLiteral("digest:empty");
        out[key] = digest;
    }
    if (out.empty()) return std::monostate{};
    return out;
}

HttpFailure passOver(const QString& message) { return HttpFailure(HttpFailureKind::connectionError, message); }

Task<NotifDeltaResult> notifDeltaAttempt(AccountApiContext ctx, QString origin, Json body,
                                         std::shared_ptr<DeltaOrigins> origins) {
    origins->tried.insert(origin);
    HttpRequest request = addonPost(WHMCSService::endpointUrl(origin, QStringLiteral("notif_delta.php")));
    request.body = dumpJsonBytes(body);
    const qint64 startedAt = clockOf(ctx).epochMs();
    HttpResponse response = co_await ctx.http->send(std::move(request));
    recordClockSkew(ctx, startedAt, response);
    if (response.status == 404 || response.status == 410) {
        origins->unavailable.insert(origin);
        throw passOver(QStringLiteral("notif_delta unavailable on this path (%1) \u2014 trying next API path").arg(response.status));
    }
    const auto map = WHMCSService::_asJsonMap(WHMCSService::answerBody(response));
    if (!map) {
        if (response.status == 401 || response.status == 403 || response.status == 429) throw statusFailure(std::move(response));
        throw passOver(QStringLiteral("notif_delta non-JSON body from this path \u2014 trying next API path"));
    }
    if (readBool(*map, "success") != true) {
        const QString code = memberText(*map, "code").value_or(QString());
        if (code == QLatin1String("PROTOCOL_UNSUPPORTED") || code == QLatin1String("INVALID_ACTION"))
            co_return NotifDeltaProtocolFailure{code};
        WHMCSService::_processAddonResponse(response);  // raises the envelope's failure
        co_return NotifDeltaProtocolFailure{QStringLiteral("success:false")};
    }
    const Json data = readObject(*map, "data") ? (*map)["data"] : Json::object();
    auto version = data.find("protocolVersion");
    if (version == data.end() || !version->is_number_integer()) {
        co_return NotifDeltaProtocolFailure{version == data.end()
                                                ? QStringLiteral("protocol_version:absent")
                                                : QStringLiteral("protocol_version:non-int(%1)").arg(typeName(*version))};
    }
    if (version->get<qint64>() != 1)
        co_return NotifDeltaProtocolFailure{QStringLiteral("protocol_version:%1").arg(version->get<qint64>())};
    auto digests = parseDigests(data.contains("digests") ? data["digests"] : Json());
    if (auto* reason = std::get_if<QString>(&digests)) co_return NotifDeltaProtocolFailure{*reason};
    if (auto* usable = std::get_if<std::map<QString, QString>>(&digests)) co_return NotifDeltaSupported{*usable};
    origins->unavailable.insert(origin);
    throw passOver(QStringLiteral("notif_delta malformed 200 (no usable digests) from this path \u2014 trying next API path"));
}

Task<NotifDeltaResult> fetchNotifDelta(AccountApiContext ctx) {
    const Json deltaRequest = Json{{"protocol_version", 1}};
    const Json body = co_await prepareAuthenticatedPayload(ctx, QStringLiteral("check"), deltaRequest);
    auto origins = std::make_shared<DeltaOrigins>();
    std::exception_ptr failure;
    try {
        std::function<Task<NotifDeltaResult>(QString)> attempt = [ctx, body, origins](QString origin) {
            return notifDeltaAttempt(ctx, std::move(origin), body, origins);
        };
        ApiPathRunOptions options;
        options.maxPathAttempts = 2;
        NotifDeltaResult result = co_await ctx.apiPath->runWithApiPath<NotifDeltaResult>(std::move(attempt), options);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    if (origins->tried.size() >= 2 && origins->unavailable.contains(origins->tried)) co_return NotifDeltaUnsupported{};
    rethrowForCaller(failure);
}

// --- invoices

Task<WhmcsInvoiceListResult> fetchInvoices(AccountApiContext ctx, int limit, int page, std::optional<QString> status) {
    quint64 generation = 0, sequence = 0;
    if (ctx.renewalNotice) {
        generation = ctx.renewalNotice->sessionGeneration();
        sequence = ctx.renewalNotice->nextInvoiceRequestSequence();
    }
    Json extras{{"page", page}, {"limit", limit}};
    if (status && !status->isEmpty()) extras["status"] = toStd(*status);
    AddonCall call{QStringLiteral("invoices.php"), QStringLiteral("list"), extras, false, true, {}};
    const Json answer = co_await runAuthenticated(ctx, call);
    const Json data = dataObject(answer);
    if (ctx.renewalNotice) ctx.renewalNotice->updateFromInvoicesPayload(data, generation, sequence);
    co_return WhmcsInvoiceListResult::fromJson(data);
}

Task<WhmcsInvoiceDetail> fetchInvoiceDetail(AccountApiContext ctx, WhmcsInvoiceSummary invoice) {
    Json extras{{"invoiceid", invoice.internalId.value_or(invoice.id)}};
    const QString number = invoice.invoiceId.value_or(invoice.number).trimmed();
    if (!number.isEmpty()) extras["invoicenumber"] = toStd(number);
    AddonCall call{QStringLiteral("invoices.php"), QStringLiteral("detail"), extras, false, true, {}};
    const Json answer = co_await runAuthenticated(ctx, call);
    co_return WhmcsInvoiceDetail::fromJson(dataObject(answer));
}

Task<std::optional<QString>> createInvoiceSsoLink(AccountApiContext ctx, qint64 invoiceId) {
    AddonCall call{QStringLiteral("invoices.php"), QStringLiteral("sso_link"), Json{{"invoiceid", invoiceId}}, false, true, {}};
    const Json answer = co_await runAuthenticated(ctx, call);
    const Json data = dataObject(answer);
    for (const char* key : {"redirectUrl", "invoiceUrl"}) {
        if (auto url = memberText(data, key); url && !url->isEmpty()) co_return url;
    }
    co_return std::nullopt;
}

} // namespace

Task<AccountStatusResponse> WHMCSService::checkAccountStatus(QString email) {
    return qn::checkAccountStatus(_ctx, std::move(email));
}
Task<NotifDeltaResult> WHMCSService::fetchNotifDelta() { return qn::fetchNotifDelta(_ctx); }
Task<WhmcsInvoiceListResult> WHMCSService::fetchInvoices(int limit, int page, std::optional<QString> status) {
    return qn::fetchInvoices(_ctx, limit, page, std::move(status));
}
Task<WhmcsInvoiceDetail> WHMCSService::fetchInvoiceDetail(WhmcsInvoiceSummary invoice) {
    return qn::fetchInvoiceDetail(_ctx, std::move(invoice));
}
Task<std::optional<QString>> WHMCSService::createInvoiceSsoLink(qint64 invoiceId) {
    return qn::createInvoiceSsoLink(_ctx, invoiceId);
}

} // namespace qn
