#pragma once
// The tunnel's state as the origin capture reads it.
#include "models/vpn_connection_state.h"

#include <QtGlobal>
#include <optional>

namespace qn {

class TunnelStateReader {
public:
    virtual ~TunnelStateReader() = default;
    // None until the first state is known.
    virtual std::optional<VpnConnectionState> currentState() const = 0;
    // Moves on every state change.
    virtual qint64 stateRevision() const = 0;
};

} // namespace qn
