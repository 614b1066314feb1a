/*
 * Keeps one synced settings copy per account and lets an upload replace it only when the request
 * names the hash of the copy it was based on. handle() checks the body, the credentials and the
 * action, compares the base with the stored copy and then calls store(), which hashes and stamps
 * the new one. Calling store() directly skips the credential and base checks.
 */
#include "fake_user_settings.h"

#include <QCryptographicHash>

namespace qn::fake {

QString FakeUserSettings::endpointPath() { return FakeAccountServer::addonEndpoint(QStringLiteral("user_settings.php")); }

FakeUserSettings::FakeUserSettings(FakeAccountServer& server, FakeBilling& billing) : _billing(billing) {
    server.on(endpointPath(), [this](const RecordedRequest& r) { return handle(r); });
}

// The pointer leads into the hash table, so use it only until the next store(), which may move or
// overwrite the entry.
const FakeSettingsCopy* FakeUserSettings::copy(const QString& email) const {
    const auto it = _copies.constFind(email.trimmed().toLower());
    return it == _copies.constEnd() ? nullptr : &*it;
}

QString FakeUserSettings::hashOf(const Json& settings) {
    return QString::fromLatin1(QCryptographicHash::hash(dumpJsonBytes(settings), QCryptographicHash::Sha256).toHex());
}

void FakeUserSettings::store(const QString& email, Json settings) {
    FakeSettingsCopy c;
    // The hash must be taken before the next line moves the settings away.
    c.hash = hashOf(settings);
    c.settings = std::move(settings);
    // The counter is shared by all accounts and replaces a clock, which keeps the times
    // reproducible: the first store gives "2026-01-01 00:00:01", the second ends in ":02".
    c.syncedAt = QStringLiteral("2026-01-01 00:00:%1").arg(++_revision, 2, 10, QLatin1Char('0'));
    _copies.insert(email.trimmed().toLower(), c);
}

FakeResponse FakeUserSettings::handle(const RecordedRequest& request) {
    const auto body = request.json();
    if (!body || !body->is_object()) return FakeResponse::json(Json{{"success", false}, {"code", "BAD_REQUEST"}}, 400);
    const QString email = toQString(body->value("email", std::string()));
    const QString password = toQString(body->value("password", std::string()));
    FakeAccount* account = _billing.account(email);
    if (!account || account->password != password)
        return FakeResponse::json(Json{{"success", false}, {"code", "AUTH_FAILED"}, {"message", "Invalid credentials"}}, 401);
    const std::string action = body->value("action", std::string());
    const FakeSettingsCopy* current = copy(email);
    // Captures by reference, so it describes whatever current points to when it is called.
    auto copyData = [&]() {
        Json data = Json::object();
        // The service's answer for an account without a copy: an empty object, no hash, no time.
        data["settings"] = current ? current->settings : Json::object();
        data["settings_hash"] = current ? Json(toStd(current->hash)) : Json(nullptr);
        data["synced_at"] = current ? Json(toStd(current->syncedAt)) : Json(nullptr);
        return data;
    };
    if (action == "download") return FakeResponse::json(Json{{"success", true}, {"data", copyData()}});
    if (action != "upload") return FakeResponse::json(Json{{"success", false}, {"code", "BAD_ACTION"}}, 400);
    const auto settings = body->find("settings");
    if (settings == body->end() || !settings->is_object())
        return FakeResponse::json(Json{{"success", false}, {"code", "INVALID_SETTINGS"}}, 400);
    const auto baseHash = body->find("base_hash");
    const bool claimsAbsent = body->value("base_state", std::string()) == "absent";
    // A stored copy can be replaced only with its exact hash; "base_state" does not help here.
    // Without a copy, either "base_state": "absent" or a "base_hash" member lets the upload in,
    // and the value of that hash is not compared.
    if (current) {
        if (baseHash == body->end() || !baseHash->is_string())
            return FakeResponse::json(Json{{"success", false}, {"code", "SETTINGS_BASE_REQUIRED"}, {"data", copyData()}}, 409);
        if (toQString(baseHash->get<std::string>()) != current->hash)
            return FakeResponse::json(Json{{"success", false}, {"code", "SETTINGS_CONFLICT"}, {"data", copyData()}}, 409);
    } else if (baseHash == body->end() && !claimsAbsent) {
        return FakeResponse::json(Json{{"success", false}, {"code", "SETTINGS_BASE_REQUIRED"}, {"data", copyData()}}, 409);
    }
    store(email, *settings);
    // Looked up again because current is null on a first upload and may be stale after the insert.
    current = copy(email);
    Json data{{"settings_hash", toStd(current->hash)}, {"synced_at", toStd(current->syncedAt)}};
    return FakeResponse::json(Json{{"success", true}, {"data", data}});
}

} // namespace qn::fake
