#pragma once
// Proves a store purchase to the billing add-on ("verify.php"): the store's transaction details with
// the account's sign-up fields, sent once on an API origin (no second origin after a network
// failure) and abandoned after 45 s. Every HTTP status is an answer; the body decides.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <memory>
#include <optional>

namespace qn {

class ApiPathService;
class Clock;
class HttpTransport;

struct PurchaseVerification {
    static constexpr qint64 kTimeLimitMs = 45000;
    static constexpr qint64 kSendReceiveTimeoutMs = 30000;
    static constexpr const char* kTimedOut = "Server verification timed out";

    Json transaction = Json::object();
    QString email;
    QString password;
    QString firstName;
    QString lastName;

    // The request body: the transaction's members, then the sign-up fields and the app version.
    Json body(const QString& appVersion) const;
    // "success" true or the number 1.
    static bool succeeded(const Json& answer);
};

// The application's version and build ("1.2.3+45"); "unknown" when the version cannot be read.
QString purchaseAppVersion();

// The answer body as a JSON object; throws when it is not one, and TimeoutException-like
// PlainException(kTimedOut) after 45 s.
Task<Json> verifyPurchase(ApiPathService& apiPath, HttpTransport* http, PurchaseVerification request, Clock& clock);

} // namespace qn
