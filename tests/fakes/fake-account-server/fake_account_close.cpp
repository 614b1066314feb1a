/*
 * Registers two handlers on the fake account server. Closing checks the request's form, then the
 * build's API identifier and secret, then the account's password, and marks the account in the
 * shared FakeBilling; the App Store lookup answers from this object's own map. The handlers
 * capture this object and it refers to the billing fake, so both must live as long as requests are
 * served.
 */
#include "fake_account_close.h"

#include "core/config/build_config.h"

#include <QUrlQuery>

namespace qn::fake {

FakeAccountClose::FakeAccountClose(FakeAccountServer& server, FakeBilling& billing) : _billing(billing) {
    server.on(FakeAccountServer::addonEndpoint(QStringLiteral("closeclient.php")), [this](const RecordedRequest& r) { return close(r); });
    server.on(FakeAccountServer::addonEndpoint(QStringLiteral("check_iap_user.php")),
              [this](const RecordedRequest& r) { return iapLookup(r); });
}

FakeResponse FakeAccountClose::close(const RecordedRequest& request) {
    const std::optional<Json> body = request.json();
    if (request.method != "POST" || !body || !body->is_object())
        return FakeResponse::json(Json{{"success", false}, {"error", "Bad request"}}, 400);
    const BuildConfig& build = BuildConfig::instance();
    if (body->value("api_identifier", std::string()) != toStd(build.string("apiIdentifier")) ||
        body->value("api_secret", std::string()) != toStd(build.string("apiSecret")))
        return FakeResponse::json(Json{{"success", false}, {"error", "Invalid API credentials"}}, 401);
    FakeAccount* account = _billing.account(toQString(body->value("email", std::string())));
    // An unknown address and a wrong password get the same answer, with status 200, so a client
    // has to read "success" in the body.
    if (!account || account->password != toQString(body->value("password", std::string())))
        return FakeResponse::json(Json{{"success", false}, {"error", "Invalid credentials"}}, 200);
    account->closed = true;
    return FakeResponse::json(Json{{"success", true}, {"message", "Account closed"}});
}

FakeResponse FakeAccountClose::iapLookup(const RecordedRequest& request) {
    const QString email = QUrlQuery(request.query).queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
    if (email.isEmpty()) return FakeResponse::json(Json{{"success", false}, {"message", "email required"}}, 400);
    // Normalised the same way as in setIapUser, or the lookup would miss.
    const auto it = _iap.constFind(email.trimmed().toLower());
    Json data = Json::object();
    data["is_iap_user"] = it == _iap.constEnd() ? Json(0) : *it;
    // Any entry counts as an active subscription, even one whose stored value is 0.
    data["has_active_subscription"] = it == _iap.constEnd() ? Json(false) : Json(true);
    return FakeResponse::json(Json{{"success", true}, {"data", data}});
}

} // namespace qn::fake
