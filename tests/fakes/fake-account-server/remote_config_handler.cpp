/*
 * Builds the signed remote configuration answer from the document, lifetime and tamper mode
 * currently set. body() signs and serializes on each call, etag() hashes that result, and
 * operator() compares the tag with the request to choose between 304 and the full answer. Nothing
 * is cached, so a setter takes effect on the next request.
 */
#include "remote_config_handler.h"

#include "core/config/build_config.h"
#include "core/crypto/crypto.h"

#include <utility>

namespace qn::fake {

namespace {

// The signed text joins the three parts with bars: version 3 with an empty object at 1700000000
// gives 1700000000|3|{}. A verifier has to rebuild these bytes exactly, member order included.
QByteArray sign(const QByteArray& key, qint64 timestamp, qint64 version, const Json& config) {
    // The server signs the compact JSON text it sends.
    const QByteArray text = QByteArray::number(timestamp) + '|' + QByteArray::number(version) + '|' + dumpJsonBytes(config);
    return qn::crypto::hmacSha256(key, text).toHex();
}

} // namespace

RemoteConfigHandler::RemoteConfigHandler(QByteArray signingKey)
    : _key(signingKey.isEmpty() ? BuildConfig::instance().string("remoteConfigSigningKey").toUtf8() : std::move(signingKey)) {}

QString RemoteConfigHandler::endpoint() { return FakeAccountServer::addonEndpoint(QStringLiteral("remote_config.php")); }

// Leaves the tamper mode and the lifetime as they were.
void RemoteConfigHandler::setDocument(qint64 version, Json config, qint64 timestamp) {
    _version = version;
    _config = std::move(config);
    _timestamp = timestamp;
}

// Follows the bytes served, so a tampered variant never revalidates as the clean one.
QByteArray RemoteConfigHandler::etag() const { return '"' + qn::crypto::sha256(body()).toHex().left(16) + '"'; }

QByteArray RemoteConfigHandler::body() const {
    // The lowered version goes into both the signature and the document, so with 5 set the answer
    // is a validly signed 4.
    const qint64 version = _tamper == Tamper::lowerVersion ? _version - 1 : _version;
    QByteArray signature = sign(_key, _timestamp, version, _config);
    Json config = _config;
    switch (_tamper) {
    case Tamper::upperCaseSignature: signature = signature.toUpper(); break;
    // Picks a digit that is sure to differ: '0' becomes '1', anything else becomes '0'.
    case Tamper::changedSignature: signature[0] = signature[0] == '0' ? '1' : '0'; break;
    case Tamper::reorderedConfig:
        if (config.is_object() && config.size() >= 2) {
            Json swapped = Json::object();
            // Inserts the second member before the first and then the rest, so a, b, c goes in as
            // b, a, c. The signature above already covers the original order.
            auto it = _config.begin();
            const auto first = it++;
            swapped[it.key()] = it.value();
            swapped[first.key()] = first.value();
            for (++it; it != _config.end(); ++it) swapped[it.key()] = it.value();
            config = std::move(swapped);
        }
        break;
    case Tamper::none:
    case Tamper::lowerVersion: break;
    }
    Json data = Json::object();
    data["version"] = version;
    data["timestamp"] = _timestamp;
    data["signature"] = signature.toStdString();
    data["config"] = std::move(config);
    if (_ttl) data["cache_ttl_seconds"] = *_ttl;
    Json envelope = Json::object();
    envelope["success"] = true;
    envelope["data"] = std::move(data);
    return dumpJsonBytes(envelope);
}

FakeResponse RemoteConfigHandler::operator()(const RecordedRequest& request) {
    const QByteArray tag = etag();
    // Only an exact match of the whole header value counts; a list of tags gets the full answer.
    if (request.header("if-none-match").value_or(QByteArray()) == tag) {
        ++_notModified;
        FakeResponse r;
        r.status = 304;
        r.headers = {{"etag", tag}};
        return r;
    }
    FakeResponse r = FakeResponse::json(Json(nullptr));
    // Replaces the placeholder null body with the same bytes the tag was computed from.
    r.body = body();
    r.headers.append({"etag", tag});
    return r;
}

} // namespace qn::fake
