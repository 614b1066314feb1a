#include "app/wiring/api_wiring.h"

#include "app/wiring/app_parts.h"

namespace qn {

namespace {

// The origin list cache lives in the key-value store.
class KeyValueApiPathStore final : public ApiPathStore {
public:
    explicit KeyValueApiPathStore(SafeStorageService& storage) : _storage(storage) {}
    std::optional<Json> read(const QString& key) override { return _storage.read(key, QStringLiteral("ApiPathService")); }
    bool write(const QString& key, const Json& value) override {
        return _storage.write(key, value, QStringLiteral("ApiPathService"));
    }
    bool remove(const QString& key) override { return _storage.remove(key, QStringLiteral("ApiPathService")); }

private:
    SafeStorageService& _storage;
};

ClockSkewServiceOptions clockSkewOptions(AppParts& root) {
    ClockSkewServiceOptions o;
    o.clock = &root.clock;
    o.warnings = &root.notices;
    return o;
}

ApiPathServiceOptions apiPathOptions(AppParts& root, ClockSkewService& clockSkew) {
    ApiPathServiceOptions o;
    o.store = std::make_shared<KeyValueApiPathStore>(root.storage.safeStorage);
    // The remote configuration is built after the origin service (its fetches run on it); it feeds
    // the root's switches once it exists.
    o.remoteFlags = &root.remoteFlags;
    o.clock = &root.clock;
    o.clockSkew = &clockSkew;
    o.telemetry = &root.telemetry.sentry;
    o.discoveryTransport = root.edges.http;
    return o;
}

} // namespace

ApiWiring::ApiWiring(AppParts& root) : clockSkew(clockSkewOptions(root)), apiPath(apiPathOptions(root, clockSkew)) {}

} // namespace qn
