#pragma once
// Client of the billing add-on's subscriptions endpoint: the account's services, which of them
// have a cancellation pending, and filing or withdrawing a cancellation. It keeps no state
// between calls; whether an answer still belongs to the session that asked is the caller's test.
#include "core/async/task.h"
#include "core/http/http_types.h"
#include "services/account/whmcs_service.h"
#include "services/subscriptions/whmcs_subscription.h"

#include <QList>
#include <functional>
#include <map>
#include <optional>

namespace qn {

struct AccountCredentials;

// One JSON POST to a billing add-on endpoint (10 s time-outs, every status an answer).
Task<HttpResponse> postAddonJson(HttpTransport* http, QString url, QByteArray body);
// The add-on's request body: client identifier and secret, the account's credentials, the action
// and its own fields, in that order.
QByteArray addonRequestBody(const AccountCredentials& credentials, const QString& action, const Json& fields);
// One add-on action under the account's credentials, through the API origins.
Task<HttpResponse> requestAddon(AccountApiContext ctx, QString endpoint, QString action, Json fields, bool retryOnNetworkError,
                                std::function<bool()> shouldContinue);

class SubscriptionService {
public:
    static constexpr const char* kEndpoint = "subscriptions.php";
    using ShouldContinue = std::function<bool()>;

    explicit SubscriptionService(AccountApiContext context) : _ctx(context) {}

    // Throws on every failure.
    Task<QList<WhmcsSubscription>> fetchSubscriptions();
    // Service id -> a cancellation is pending; an unsettled id has no entry. Never throws.
    Task<std::map<qint64, bool>> checkPendingBatch(QList<qint64> ids);
    // True or throws; a continuation test that answers false stops before anything is sent.
    Task<bool> cancelSubscription(QString reason, qint64 serviceId, ShouldContinue shouldContinue);
    Task<bool> undoCancellation(qint64 serviceId, ShouldContinue shouldContinue);

private:
    Task<HttpResponse> request(QString action, Json fields, bool retryOnNetworkError, ShouldContinue shouldContinue);
    Task<std::map<qint64, bool>> checkPendingIndividually(QList<qint64> ids);
    Task<std::optional<bool>> checkPendingCancellation(qint64 id);
    Task<bool> writeAction(QString action, Json fields, ShouldContinue shouldContinue, QString failurePrefix, QString failureMessage);

    AccountApiContext _ctx;
};

} // namespace qn
