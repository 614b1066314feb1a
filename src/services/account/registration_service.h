#pragma once
// Creates accounts with a first order (or a new invoice for an existing account) on the billing
// add-on, and lists the plans sold on the web.
#include "core/async/task.h"
#include "core/json/json.h"
#include "exceptions/service_exception.h"
#include "models/whmcs/registration_models.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace qn {

class ApiPathService;
class Clock;
class HttpTransport;

class RegistrationException : public ServiceException {
public:
    RegistrationException(QString localizationKey, QString message, std::optional<QString> code = std::nullopt,
                          std::optional<int> status = std::nullopt, std::optional<Json> errorData = std::nullopt)
        : ServiceException(std::move(localizationKey), std::move(message), code.value_or(QString()), status,
                           errorData.value_or(Json::object())),
          _errorCode(std::move(code)),
          _errorData(std::move(errorData)) {}
    // The server's code ("AUTH_INVALID_CREDENTIALS", "HAS_ACTIVE_SERVICE", ...), if any.
    const std::optional<QString>& errorCode() const { return _errorCode; }
    const std::optional<Json>& errorData() const { return _errorData; }

private:
    std::optional<QString> _errorCode;
    std::optional<Json> _errorData;
};

class RegistrationService {
public:
    // transport unset: a JSON client of its own with 30 s time-outs.
    explicit RegistrationService(ApiPathService& apiPath, std::shared_ptr<HttpTransport> transport = {}, Clock* clock = nullptr);

    Task<AddClientAndOrderBean> registerAndCreateInvoice(QString email, QString firstName, QString lastName, QString password,
                                                         QString productId, bool allowExistingEmail = false,
                                                         std::optional<QString> ackDuplicate = std::nullopt,
                                                         bool attachAcquisition = true);
    Task<AddClientAndOrderBean> createInvoiceForExistingUser(std::optional<QString> ackDuplicate, QString email,
                                                             QString password, QString productId);
    Task<QList<IAPPresent>> fetchAvailablePlans();

    // Base64 of product id + password + e-mail + last name + first name.
    static QString signOf(const QString& productId, const QString& password, const QString& email, const QString& lastName,
                          const QString& firstName);
    static std::optional<QString> errorCodeFromBody(const Json& body);
    static std::optional<Json> errorDataFromBody(const Json& body);

private:
    ApiPathService* _apiPath;
    std::shared_ptr<HttpTransport> _transport;
};

} // namespace qn
