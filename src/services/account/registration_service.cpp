#include "services/account/registration_service.h"

#include "core/crypto/crypto.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_transport.h"
#include "core/log/log.h"
#include "core/time/required_clock.h"
#include "exceptions/storage_errors.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"

namespace qn {

namespace {

const QString kRegistrationFailed = QStringLiteral("Registration failed");
const QString kPlansFailed = QStringLiteral("Failed to load plans");

// The answer body as a JSON object: an object as is, text (or anything else turned into text)
// parsed as JSON. Throws FormatError.
Json objectOf(const HttpResponse& response) {
    const Json body = WHMCSService::answerBody(response);
    if (body.is_object()) return body;
    const QString text = body.is_string() ? toQString(body.get<std::string>()) : toQString(dumpJson(body));
    auto parsed = parseJson(text.toUtf8());
    if (!parsed || !parsed->is_object()) throw FormatError(QStringLiteral("The answer is not a JSON object"));
    return *parsed;
}

std::optional<Json> bodyObject(const Json& body) {
    if (body.is_object()) return body;
    if (!body.is_string()) return std::nullopt;
    const QString text = toQString(body.get<std::string>());
    const QString lead = text.trimmed();
    if (!lead.startsWith(QLatin1Char('{'))) return std::nullopt;
    auto parsed = parseJson(text.toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

Task<AddClientAndOrderBean> registerAttempt(std::shared_ptr<HttpTransport> transport, QString origin, Json body) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(WHMCSService::endpointUrl(origin, QStringLiteral("register.php")));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = dumpJsonBytes(body);
    const HttpResponse response = co_await transport->send(std::move(request));
    const auto envelope = parseAddonResponse<AddClientAndOrderBean>(objectOf(response), &AddClientAndOrderBean::fromJson);
    if (envelope.success && envelope.data) co_return *envelope.data;
    throw RegistrationException(QStringLiteral("registrationFailed"), envelope.msg.value_or(kRegistrationFailed));
}

Task<QList<IAPPresent>> plansAttempt(std::shared_ptr<HttpTransport> transport, QString origin) {
    HttpRequest request;
    request.url = QUrl(WHMCSService::endpointUrl(origin, QStringLiteral("products.php")) + QStringLiteral("?env=production"));
    request.setHeader("Accept", "application/json");
    const HttpResponse response = co_await transport->send(std::move(request));
    auto readPlans = [](const Json& data) {
        QList<IAPPresent> plans;
        if (!data.is_array()) return plans;
        for (const Json& e : data) plans.append(IAPPresent::fromJson(e));
        return plans;
    };
    const auto envelope = parseAddonResponse<QList<IAPPresent>>(objectOf(response), readPlans);
    if (envelope.success) co_return envelope.data.value_or(QList<IAPPresent>());
    throw RegistrationException(QStringLiteral("failedToLoadPlans"), envelope.msg.value_or(kPlansFailed));
}

QString messageOrDefault(const QString& message, const QString& fallback) { return message.isEmpty() ? fallback : message; }

} // namespace

RegistrationService::RegistrationService(ApiPathService& apiPath, std::shared_ptr<HttpTransport> transport, Clock* clock)
    : _apiPath(&apiPath) {
    if (transport) {
        _transport = std::move(transport);
    } else {
        HttpClientOptions o = HttpClientFactory::clientOptions(requiredClock(clock, "RegistrationService"), 30000);
        _transport = std::make_shared<HttpClient>(std::move(o));
    }
}

QString RegistrationService::signOf(const QString& productId, const QString& password, const QString& email,
                                    const QString& lastName, const QString& firstName) {
    return QString::fromLatin1(crypto::base64Encode((productId + password + email + lastName + firstName).toUtf8()));
}

std::optional<QString> RegistrationService::errorCodeFromBody(const Json& body) {
    const auto object = bodyObject(body);
    if (!object) return std::nullopt;
    const auto code = readString(*object, "code");
    if (!code || code->isEmpty()) return std::nullopt;
    return code;
}

std::optional<Json> RegistrationService::errorDataFromBody(const Json& body) {
    const auto object = bodyObject(body);
    if (!object) return std::nullopt;
    const Json* data = readObject(*object, "data");
    if (!data) return std::nullopt;
    Json copy = *data;
    if (object->contains("renew_url") && !copy.contains("renew_url")) copy["renew_url"] = (*object)["renew_url"];
    return copy;
}

Task<AddClientAndOrderBean> RegistrationService::registerAndCreateInvoice(QString email, QString firstName, QString lastName,
                                                                          QString password, QString productId,
                                                                          bool allowExistingEmail,
                                                                          std::optional<QString> ackDuplicate,
                                                                          bool attachAcquisition) {
    Json body{{"email", toStd(email)},
              {"password", toStd(password)},
              {"firstName", toStd(firstName)},
              {"lastName", toStd(lastName)},
              {"productId", toStd(productId)},
              {"sign", toStd(signOf(productId, password, email, lastName, firstName))},
              {"workflow", "invoice"},
              {"allowExistingEmail", allowExistingEmail}};
    if (ackDuplicate && !ackDuplicate->isEmpty()) body["ackDuplicate"] = toStd(*ackDuplicate);
    // This build collects no install-acquisition fields, so there is nothing to attach.
    Q_UNUSED(attachAcquisition);
    std::shared_ptr<HttpTransport> transport = _transport;
    ApiPathService* apiPath = _apiPath;
    std::function<Task<AddClientAndOrderBean>(QString)> attempt = [transport, body](QString origin) {
        return registerAttempt(transport, std::move(origin), body);
    };
    ApiPathRunOptions options;
    options.retryOnNetworkError = false;
    std::optional<HttpFailure> failure;
    try {
        AddClientAndOrderBean order = co_await apiPath->runWithApiPath<AddClientAndOrderBean>(std::move(attempt), options);
        co_return order;
    } catch (const HttpFailure& f) {
        failure = f;
    }
    log::warn(QStringLiteral("RegistrationService.register error: ") + QString::fromUtf8(failure->what()));
    const HttpResponse* answer = failure->response();
    if (!answer) throw RegistrationException(QStringLiteral("registrationFailed"), messageOrDefault(failure->message(), kRegistrationFailed));
    const Json answerBody = WHMCSService::answerBody(*answer);
    QString message;
    if (answerBody.is_object()) message = readString(answerBody, "message").value_or(readString(answerBody, "msg").value_or(QString()));
    else if (answerBody.is_string()) message = toQString(answerBody.get<std::string>());
    if (message.isEmpty()) message = messageOrDefault(failure->message(), kRegistrationFailed);
    throw RegistrationException(QStringLiteral("registrationFailed"), message, errorCodeFromBody(answerBody), answer->status,
                                errorDataFromBody(answerBody));
}

Task<AddClientAndOrderBean> RegistrationService::createInvoiceForExistingUser(std::optional<QString> ackDuplicate, QString email,
                                                                              QString password, QString productId) {
    return registerAndCreateInvoice(std::move(email), QStringLiteral("VPN"), QStringLiteral("User"), std::move(password),
                                    std::move(productId), true, std::move(ackDuplicate), false);
}

Task<QList<IAPPresent>> RegistrationService::fetchAvailablePlans() {
    std::shared_ptr<HttpTransport> transport = _transport;
    ApiPathService* apiPath = _apiPath;
    std::function<Task<QList<IAPPresent>>(QString)> attempt = [transport](QString origin) {
        return plansAttempt(transport, std::move(origin));
    };
    std::optional<HttpFailure> failure;
    try {
        QList<IAPPresent> plans = co_await apiPath->runWithApiPath<QList<IAPPresent>>(std::move(attempt));
        co_return plans;
    } catch (const HttpFailure& f) {
        failure = f;
    }
    log::warn(QStringLiteral("RegistrationService.fetchAvailablePlans error: ") + QString::fromUtf8(failure->what()));
    throw RegistrationException(QStringLiteral("failedToLoadPlans"), messageOrDefault(failure->message(), kPlansFailed), std::nullopt,
                                failure->status());
}

} // namespace qn
