#pragma once
// The public IP as the application state asks for it.
#include "core/async/task.h"
#include "models/vpn_connection_state.h"

#include <QString>

namespace qn {

struct IpResolution {
    QString ip;
    bool superseded = false;
};

// Public IP lookups.
class IpLookup {
public:
    virtual ~IpLookup() = default;
    virtual Task<IpResolution> resolveCurrentIp(bool forceUpdate, VpnConnectionState state) = 0;
    // The tunnel changed state: a lookup in flight no longer owns its answer.
    virtual void onTunnelStateChanged(VpnConnectionState state) { Q_UNUSED(state); }
};

} // namespace qn
