#pragma once
// Whether the account's subscription is billed through the App Store, asked of the service
// directly ("check_iap_user.php") before an account is deleted: deleting the account does not stop
// that billing. The answer is read strictly; every way it can fail is named, and the deletion flow
// sees one of three billing states.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <exception>
#include <optional>

namespace qn {

class ApiPathService;
class HttpTransport;

enum class IapLookupFailureReason {
    badHttpStatus,
    malformedEnvelope,
    serverRefused,
    missingField,
    malformedValue,
    transport,
    apiPathUnavailable,
};

QString iapLookupFailureName(IapLookupFailureReason reason);
QString describeIapLookupFailure(IapLookupFailureReason reason);

struct AccountIapLookupResult {
    std::optional<bool> isIapUser;
    std::optional<bool> hasActiveSubscription;
    std::optional<IapLookupFailureReason> failure;

    static AccountIapLookupResult failed(IapLookupFailureReason reason) { return {std::nullopt, std::nullopt, reason}; }
    bool operator==(const AccountIapLookupResult&) const = default;
    QString diagnosticLabel() const;
};

enum class AccountIapBillingState { notIap, iapBilled, unknown };

// A boolean, 0/1 (also 0.0/1.0), or the texts "true"/"false"/"1"/"0" in any case with blanks.
std::optional<bool> readLooseBool(const Json& value);
AccountIapLookupResult parseAccountIapLookupResponse(int status, const Json& body);
IapLookupFailureReason classifyIapLookupThrow(const std::exception& error);
AccountIapBillingState accountIapStateFromLookup(const AccountIapLookupResult& result);

// GET ".../check_iap_user.php?email=..." on a working origin; never throws. The address in the
// query is never logged.
Task<AccountIapLookupResult> fetchAccountIapStatus(ApiPathService* apiPath, HttpTransport* http, QString email);

} // namespace qn
