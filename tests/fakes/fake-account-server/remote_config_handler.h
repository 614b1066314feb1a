#pragma once
// Serves the signed remote configuration the way the account API does: an envelope with a
// document signed by the build's signing key, an ETag, 304 on a matching If-None-Match, and
// tampered variants on command.
#include "fake_account_server.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qn::fake {

class RemoteConfigHandler {
public:
    enum class Tamper {
        none,
        upperCaseSignature,  // the right HMAC in upper-case hex
        changedSignature,    // one hex digit of the HMAC changed
        reorderedConfig,     // the first two members of "config" swapped after signing
        lowerVersion,        // a correctly signed document one version below the current one
    };

    // Empty key: "remoteConfigSigningKey" of the build configuration.
    explicit RemoteConfigHandler(QByteArray signingKey = {});

    // The document served from now on.
    void setDocument(qint64 version, Json config, qint64 timestamp = 1'700'000'000);
    void setTamper(Tamper tamper) { _tamper = tamper; }
    // The document's lifetime ("cache_ttl_seconds"); unset: the answer names none.
    void setCacheTtlSeconds(std::optional<qint64> seconds) { _ttl = seconds; }

    QByteArray etag() const;
    qint64 version() const { return _version; }
    int notModifiedCount() const { return _notModified; }
    // The answer body currently served (after tampering).
    QByteArray body() const;

    FakeResponse operator()(const RecordedRequest& request);

    static QString endpoint();  // the add-on endpoint "remote_config.php"

private:
    QByteArray _key;
    qint64 _version = 1;
    qint64 _timestamp = 1'700'000'000;
    Json _config = Json::object();
    Tamper _tamper = Tamper::none;
    std::optional<qint64> _ttl;
    int _notModified = 0;
};

} // namespace qn::fake
