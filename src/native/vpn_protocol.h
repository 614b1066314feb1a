#pragma once
// The state envelope of the VPN channels; their names live with the channel contract in core.
#include "core/json/json.h"
#include "core/native/vpn_channel.h"

#include <QString>

namespace qn::native {

// Stamps every state envelope and error call with the emitter's session and a sequence that
// grows by one per envelope, so the application can order them and drop stale ones.
class StateEnvelopeStamper {
public:
    StateEnvelopeStamper();
    const QString& session() const { return _session; }
    qint64 lastSeq() const { return _seq; }
    // {status, stateSession, stateSeq, ...extra}
    Json envelope(const QString& status, const Json& extra = Json::object());
    // Adds stateSession and stateSeq to an error-call payload.
    Json stamp(Json payload);

private:
    QString _session;
    qint64 _seq = 0;
};

} // namespace qn::native
