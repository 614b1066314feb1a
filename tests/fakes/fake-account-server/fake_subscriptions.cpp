/*
 * Answers the add-on's subscription requests from services held in memory per account. The
 * constructor registers handle() for the endpoint path, and test code fills the same store through
 * addService() and reads or changes it through service(). A request needs a JSON object and
 * credentials that match a FakeBilling account before its action is looked at. The cancel and
 * undo_cancel actions flip the stored pendingCancellation flag, which both pending checks report.
 */
#include "fake_subscriptions.h"

namespace qn::fake {

QString FakeSubscriptions::endpointPath() { return FakeAccountServer::addonEndpoint(QStringLiteral("subscriptions.php")); }

FakeSubscriptions::FakeSubscriptions(FakeAccountServer& server, FakeBilling& billing) : _billing(billing) {
    // The handler keeps a raw this, so the object must stay at its address for as long as the
    // server can dispatch requests.
    server.on(endpointPath(), [this](const RecordedRequest& r) { return handle(r); });
}

Json FakeSubscriptions::serviceRecord(qint64 id, const QString& name, const QString& status, Json extra) {
    Json r{{"id", id},
           {"clientid", 7},
           {"orderid", 100 + id},
           {"pid", 3},
           {"regdate", "2025-01-10"},
           {"name", toStd(name)},
           {"status", toStd(status)},
           {"billingcycle", "Monthly"},
           {"nextduedate", "2026-02-10"},
           {"paymentmethod", "stripe"},
           {"paymentmethodname", "Card"},
           {"firstpaymentamount", "9.50"},
           {"recurringamount", "9.50"},
           {"currencyCode", "USD"},
           {"currencyPrefix", "$"},
           {"currencySuffix", " USD"},
           {"domain", ""}};
    // Extra members are written last, so they win over the defaults and over the arguments:
    // {"status": "Suspended"} replaces the status passed in. An extra that is not an object is
    // ignored.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

FakeService& FakeSubscriptions::addService(const QString& email, Json record, bool pendingCancellation) {
    QList<FakeService>& list = _services[email.trimmed().toLower()];
    list.append(FakeService{std::move(record), pendingCancellation, {}});
    // The reference points into the account's list; another addService for the same account can
    // reallocate the list and leave it dangling.
    return list.last();
}

FakeService* FakeSubscriptions::service(const QString& email, qint64 id) {
    auto it = _services.find(email.trimmed().toLower());
    if (it == _services.end()) return nullptr;
    // The first match wins when ids repeat, and a record without "id" counts as id 0.
    for (FakeService& s : *it)
        if (s.record.value("id", qint64(0)) == id) return &s;
    return nullptr;
}

FakeResponse FakeSubscriptions::handle(const RecordedRequest& request) {
    const auto body = request.json();
    if (!body || !body->is_object()) return FakeResponse::json(Json{{"success", false}, {"message", "Bad request"}}, 400);
    const QString email = toQString(body->value("email", std::string()));
    const QString password = toQString(body->value("password", std::string()));
    FakeAccount* account = _billing.account(email);
    if (!account || account->password != password) return FakeResponse::json(Json{{"success", false}, {"message", "Invalid credentials"}}, 401);
    const std::string action = body->value("action", std::string());
    QList<FakeService>& services = _services[email.trimmed().toLower()];
    if (action == "list") {
        Json products = Json::array();
        for (const FakeService& s : services) products.push_back(s.record);
        return FakeResponse::json(Json{{"success", true}, {"data", {{"products", products}}}});
    }
    if (action == "check_pending_batch") {
        // Ids that are not integers or not on the account are left out rather than refused: [5,
        // "6", 9] with only service 5 stored gives {"5": false}. JSON keys are strings, hence
        // to_string.
        Json pending = Json::object();
        const auto ids = body->find("serviceids");
        if (ids != body->end() && ids->is_array())
            for (const Json& id : *ids)
                if (id.is_number_integer())
                    if (const FakeService* s = service(email, id.get<qint64>())) pending[std::to_string(id.get<qint64>())] = s->pendingCancellation;
        return FakeResponse::json(Json{{"success", true}, {"data", {{"pending", pending}}}});
    }
    // The remaining actions work on one service of this account, so an unknown action with an
    // unknown id gets "Service not found" and not "Unknown action".
    const qint64 id = body->value("serviceid", qint64(0));
    FakeService* s = service(email, id);
    if (!s) return FakeResponse::json(Json{{"success", false}, {"message", "Service not found"}});
    if (action == "check_pending") return FakeResponse::json(Json{{"success", true}, {"data", {{"hasPending", s->pendingCancellation}}}});
    if (action == "cancel") {
        if (s->pendingCancellation) return FakeResponse::json(Json{{"success", false}, {"message", "A cancellation is already pending"}});
        s->pendingCancellation = true;
        s->cancelReason = toQString(body->value("reason", std::string()));
        return FakeResponse::json(Json{{"success", true}, {"message", "Cancellation requested"}});
    }
    if (action == "undo_cancel") {
        if (!s->pendingCancellation) return FakeResponse::json(Json{{"success", false}, {"message", "No pending cancellation"}});
        // The reason stays stored after an undo until the next cancel overwrites it.
        s->pendingCancellation = false;
        return FakeResponse::json(Json{{"success", true}, {"message", "Cancellation withdrawn"}});
    }
    return FakeResponse::json(Json{{"success", false}, {"message", "Unknown action"}}, 400);
}

} // namespace qn::fake
