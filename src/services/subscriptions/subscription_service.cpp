#include "services/subscriptions/subscription_service.h"

#include "core/config/build_config.h"
#include "exceptions/plain_exception.h"
#include "services/account/account_credentials.h"
#include "services/api/api_path_service.h"

#include "core/log/log.h"

namespace qn {

namespace {

std::optional<Json> bodyObject(const HttpResponse& response) {
    std::optional<Json> body = parseJson(response.body);
    if (body && body->is_object()) return body;
    return std::nullopt;
}

const Json& dataMember(const Json& body) {
    static const Json none;
    const auto it = body.find("data");
    return it != body.end() && it->is_object() ? *it : none;
}

QString messageOr(const Json& body, const QString& fallback) {
    const std::optional<QString> message = readString(body, "message");
    return message && !message->isEmpty() ? *message : fallback;
}

// Logs a transport failure by its kind and status only: answers of this endpoint echo account data.
void logTransportFailure(const char* action, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        log::warn(QStringLiteral("SubscriptionService: %1 transport failure %2 (status %3)")
                      .arg(QLatin1String(action), httpFailureKindName(f.kind()))
                      .arg(f.status().value_or(0)));
    } catch (...) {
    }
}

} // namespace

Task<HttpResponse> postAddonJson(HttpTransport* http, QString url, QByteArray body) {
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(url);
    r.setHeader("Content-Type", "application/json");
    r.setHeader("Accept", "application/json");
    r.body = std::move(body);
    r.connectTimeoutMs = 10000;
    r.sendTimeoutMs = 10000;
    r.receiveTimeoutMs = 10000;
    r.totalTimeoutMs = 30000;
    r.maxBodyBytes = 4 * 1024 * 1024;
    r.validateStatus = [](int status) { return status > 0; };
    HttpResponse response = co_await http->send(std::move(r));
    co_return response;
}

QByteArray addonRequestBody(const AccountCredentials& credentials, const QString& action, const Json& fields) {
    const BuildConfig& build = BuildConfig::instance();
    Json body = Json::object();
    body["api_identifier"] = toStd(build.string("apiIdentifier"));
    body["api_secret"] = toStd(build.string("apiSecret"));
    body["email"] = toStd(credentials.email.trimmed());
    body["password"] = toStd(credentials.password);
    body["action"] = toStd(action);
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
    return dumpJsonBytes(body);
}

Task<HttpResponse> requestAddon(AccountApiContext ctx, QString endpoint, QString action, Json fields, bool retryOnNetworkError,
                                std::function<bool()> shouldContinue) {
    const AccountCredentials credentials = co_await ctx.credentials->requireCredentials();
    const QByteArray bytes = addonRequestBody(credentials, action, fields);
    HttpTransport* http = ctx.http;
    std::function<Task<HttpResponse>(QString)> attempt = [http, bytes, endpoint](QString origin) {
        return postAddonJson(http, WHMCSService::endpointUrl(origin, endpoint), bytes);
    };
    ApiPathRunOptions options;
    options.retryOnNetworkError = retryOnNetworkError;
    options.shouldContinue = std::move(shouldContinue);
    HttpResponse response = co_await ctx.apiPath->runWithApiPath<HttpResponse>(std::move(attempt), std::move(options));
    co_return response;
}

Task<HttpResponse> SubscriptionService::request(QString action, Json fields, bool retryOnNetworkError, ShouldContinue shouldContinue) {
    HttpResponse response = co_await requestAddon(_ctx, QString::fromLatin1(kEndpoint), std::move(action), std::move(fields),
                                                  retryOnNetworkError, std::move(shouldContinue));
    co_return response;
}

Task<QList<WhmcsSubscription>> SubscriptionService::fetchSubscriptions() {
    std::exception_ptr failure;
    try {
        const Json noFields = Json::object();
        const ShouldContinue noCheck;  // reads: nothing to stop for
        const HttpResponse response = co_await request(QStringLiteral("list"), noFields, true, noCheck);
        if (response.status != 200) throw PlainException(QStringLiteral("Failed to fetch subscriptions: %1").arg(response.status));
        const std::optional<Json> body = bodyObject(response);
        if (!body) throw PlainException(QStringLiteral("Failed to fetch subscriptions"));
        const auto success = body->find("success");
        if (success != body->end() && success->is_boolean() && !success->get<bool>())
            throw PlainException(messageOr(*body, QStringLiteral("Failed to fetch subscriptions")));
        QList<WhmcsSubscription> out;
        const Json& data = dataMember(*body);
        const auto products = data.is_object() ? data.find("products") : data.end();
        if (data.is_object() && products != data.end() && products->is_array()) {
            const qint64 today = RenewalNotice::todayEpochDay(*_ctx.clock);
            for (const Json& element : *products) {
                if (!element.is_object()) continue;
                try {
                    out.append(WhmcsSubscription::fromJson(element, today));
                } catch (const std::exception&) {
                    // one unreadable service does not hide the others
                }
            }
        }
        co_return out;
    } catch (...) {
        failure = std::current_exception();
    }
    logTransportFailure("list", failure);
    std::rethrow_exception(failure);
}

Task<std::map<qint64, bool>> SubscriptionService::checkPendingBatch(QList<qint64> ids) {
    std::map<qint64, bool> result;
    if (ids.isEmpty()) co_return result;
    bool signedIn = true;
    try {
        const AccountCredentials credentials = co_await _ctx.credentials->requireCredentials();
        signedIn = !credentials.email.isEmpty();
    } catch (...) {
        signedIn = false;
    }
    if (!signedIn) co_return result;
    bool usable = false;
    try {
        Json list = Json::array();
        for (qint64 id : ids) list.push_back(id);
        Json fields = Json::object();
        fields["serviceids"] = list;
        const ShouldContinue noCheck;  // reads: nothing to stop for
        const HttpResponse response = co_await request(QStringLiteral("check_pending_batch"), fields, true, noCheck);
        const std::optional<Json> body = response.status == 200 ? bodyObject(response) : std::nullopt;
        if (body && readBool(*body, "success").value_or(false)) {
            const Json& data = dataMember(*body);
            const Json* pending = data.is_object() ? readObject(data, "pending") : nullptr;
            if (pending) {
                usable = true;
                for (auto it = pending->begin(); it != pending->end(); ++it) {
                    bool ok = false;
                    const qint64 id = toQString(it.key()).toLongLong(&ok);
                    if (ok && ids.contains(id) && it.value().is_boolean()) result[id] = it.value().get<bool>();
                }
            }
        }
    } catch (...) {
        usable = false;
    }
    if (usable) co_return result;
    std::map<qint64, bool> individual = co_await checkPendingIndividually(ids);
    co_return individual;
}

Task<std::map<qint64, bool>> SubscriptionService::checkPendingIndividually(QList<qint64> ids) {
    std::map<qint64, bool> result;
    for (qint64 id : ids) {
        const std::optional<bool> verdict = co_await checkPendingCancellation(id);
        if (verdict) result[id] = *verdict;
    }
    co_return result;
}

Task<std::optional<bool>> SubscriptionService::checkPendingCancellation(qint64 id) {
    try {
        Json fields = Json::object();
        fields["serviceid"] = id;
        const ShouldContinue noCheck;  // reads: nothing to stop for
        const HttpResponse response = co_await request(QStringLiteral("check_pending"), fields, true, noCheck);
        if (response.status != 200) co_return std::nullopt;
        const std::optional<Json> body = bodyObject(response);
        if (!body || !readBool(*body, "success").value_or(false)) co_return std::nullopt;
        const Json& data = dataMember(*body);
        co_return data.is_object() ? readBool(data, "hasPending") : std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<bool> SubscriptionService::writeAction(QString action, Json fields, ShouldContinue shouldContinue, QString failurePrefix,
                                            QString failureMessage) {
    std::exception_ptr failure;
    try {
        const HttpResponse response = co_await request(action, fields, false, std::move(shouldContinue));
        if (response.status != 200) throw PlainException(failurePrefix + QString::number(response.status));
        const std::optional<Json> body = bodyObject(response);
        if (!body) throw PlainException(failureMessage);
        if (readBool(*body, "success").value_or(false)) co_return true;
        throw PlainException(messageOr(*body, failureMessage));
    } catch (...) {
        failure = std::current_exception();
    }
    logTransportFailure(action == QLatin1String("cancel") ? "cancel" : "undo_cancel", failure);
    std::rethrow_exception(failure);
}

Task<bool> SubscriptionService::cancelSubscription(QString reason, qint64 serviceId, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["serviceid"] = serviceId;
    if (!reason.isEmpty()) fields["reason"] = toStd(reason);
    const bool done = co_await writeAction(QStringLiteral("cancel"), fields, std::move(shouldContinue),
                                           QStringLiteral("Failed to cancel subscription: "), QStringLiteral("Failed to cancel subscription"));
    co_return done;
}

Task<bool> SubscriptionService::undoCancellation(qint64 serviceId, ShouldContinue shouldContinue) {
    Json fields = Json::object();
    fields["serviceid"] = serviceId;
    const bool done = co_await writeAction(QStringLiteral("undo_cancel"), fields, std::move(shouldContinue),
                                           QStringLiteral("Failed to undo cancellation: "), QStringLiteral("Failed to undo cancellation"));
    co_return done;
}

} // namespace qn
