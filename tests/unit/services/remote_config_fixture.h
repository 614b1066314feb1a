/*
 * Builds remote configuration from the inside out: entries are gathered into sections, signed
 * together with a version and a timestamp, then wrapped as an HTTP body or written to the
 * preferences as a cache. The scripted transport hands such bodies to a service one by one and
 * records the headers it was sent. A service accepts them only if it was given the same signing
 * key. Preferences are passed by reference and must outlive the service that points at them.
 */
#pragma once
// Builds signed remote-configuration answers and caches for service tests.
#include "core/async/shared_future.h"
#include "core/time/clock.h"
#include "models/remote_config.h"
#include "services/settings/remote_config_service.h"
#include "support/memory_preferences.h"

#include <deque>
#include <QCoreApplication>
#include <memory>

namespace qn::test {

inline const QByteArray kTestSigningKey = "test-remote-config-signing-key-0123456789a";

// An entry object as the server sends it.
inline Json rcEntry(Json value, bool force = false, std::optional<std::string> reason = std::nullopt,
                    Json expiry = nullptr) {
    Json e = Json::object();
    e["value"] = std::move(value);
    e["force_override"] = force;
    e["type"] = "string";
    // Reason and expiry are left out altogether when not given, instead of being sent as null.
    if (reason) e["force_reason"] = *reason;
    if (!expiry.is_null()) e["force_expiry"] = std::move(expiry);
    return e;
}

// {"dns": {"dns1_default": entry}} from ("dns.dns1_default", entry) pairs.
inline Json rcConfig(std::initializer_list<std::pair<std::string, Json>> entries) {
    Json config = Json::object();
    for (const auto& [dotted, entry] : entries) {
        // Splits at the first dot: "dns.dns1_default" gives section "dns" and key "dns1_default".
        // Each name needs a dot, because without one both halves would be the whole name.
        const auto dot = dotted.find('.');
        config[dotted.substr(0, dot)][dotted.substr(dot + 1)] = entry;
    }
    return config;
}

// The signature covers timestamp, version and config only. A test may add a field such as
// cache_ttl_seconds afterwards and stay valid, but a change to the config breaks the signature.
inline Json rcData(const Json& config, qint64 version, qint64 timestamp = 1'700'000'000,
                   const QByteArray& key = kTestSigningKey) {
    Json data = Json::object();
    data["version"] = version;
    data["timestamp"] = timestamp;
    data["signature"] =
        remote_config_wire::signatureOf(remote_config_wire::signedText(timestamp, version, config), key).toStdString();
    data["config"] = config;
    return data;
}

inline QByteArray rcBody(const Json& data) {
    Json body = Json::object();
    body["success"] = true;
    body["data"] = data;
    return QByteArray::fromStdString(dumpJson(body));
}

// Puts an accepted document into the preferences cache, as an earlier run would have left it.
inline void seedRemoteCache(MemoryPreferences& prefs, const Json& config, qint64 version = 5,
                            const QString& etag = QStringLiteral("\"etag-seeded\"")) {
    const auto doc = RemoteConfig::fromApiData(rcData(config, version), QDateTime::currentDateTime());
    // The cache is one string of JSON text, not a nested object, so a test that edits it must
    // parse it and dump it again. No maximum version is seeded.
    prefs.values.insert(QStringLiteral("remote_config_cache"), Json(dumpJson(doc.toJson())));
    prefs.values.insert(QStringLiteral("remote_config_etag"), Json(etag.toStdString()));
}

// Plays back queued answers in order. Status 0 stands for a network error, and an empty queue
// fails the request as well.
class ScriptedTransport final : public RemoteConfigTransport {
public:
    Task<RemoteConfigFetchAnswer> get(QList<QPair<QByteArray, QByteArray>> headers) override {
        // Recorded before the gate, so a test can count requests that are still being held.
        requests.push_back(headers);
        if (gate) {
            // Waits on a local copy, so that changing the member meanwhile does not touch the
            // future being awaited.
            auto g = *gate;
            co_await g;
        }
        if (answers.empty()) throw std::runtime_error("no scripted answer");
        auto a = answers.front();
        answers.pop_front();
        if (a.status == 0) throw std::runtime_error("network error");
        co_return a;
    }
    // Names are compared exactly, including their case.
    static std::optional<QByteArray> header(const QList<QPair<QByteArray, QByteArray>>& headers, const char* name) {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return std::nullopt;
    }
    std::optional<SharedFuture<void>> gate;
    std::deque<RemoteConfigFetchAnswer> answers;
    std::vector<QList<QPair<QByteArray, QByteArray>>> requests;
};

} // namespace qn::test

namespace qn::test {
// A service holding the given document (through a verified cache load).
inline std::unique_ptr<RemoteConfigService> remoteWith(MemoryPreferences& prefs, const Json& config, qint64 version = 5) {
    seedRemoteCache(prefs, config, version);
    // There is no transport: this service only serves what its cache holds.
    auto service = std::make_unique<RemoteConfigService>(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
    auto task = service->loadCachedConfig();
    (void)task;
    return service;
}
} // namespace qn::test
