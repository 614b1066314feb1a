/*
 * Builds state envelopes and stamped error payloads that share one session id and one counter, so
 * their numbers form a single sequence starting at 1.
 */
#include "native/vpn_protocol.h"

#include "core/crypto/crypto.h"

namespace qn::native {

StateEnvelopeStamper::StateEnvelopeStamper() : _session(crypto::uuidV4()) {}

Json StateEnvelopeStamper::envelope(const QString& status, const Json& extra) {
    Json e = Json::object();
    e["status"] = toStd(status);
    e["stateSession"] = toStd(_session);
    e["stateSeq"] = ++_seq;
    // Copied last, so a member of extra replaces a field of the same name.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
}

// A payload that is not an object is replaced by an empty one.
Json StateEnvelopeStamper::stamp(Json payload) {
    if (!payload.is_object()) payload = Json::object();
    payload["stateSession"] = toStd(_session);
    payload["stateSeq"] = ++_seq;
    return payload;
}

} // namespace qn::native
