#pragma once
// The server list's services: the latency registry with its probes and the core's URL tests, and
// the connectivity check of the server-list entry. Built from the root's services; owned by the
// root through one member.
#include <memory>

namespace qn {

class AppStateService;
class Clock;
class ConnectivityCheck;
class HttpTransport;
class LatencyProbe;
class PingManager;
class VPNService;
class VpnNativeApi;

class ServersWiring {
public:
    // http: the probes' transport; unset: an HTTPS client of the build's trust anchors.
    ServersWiring(Clock& clock, AppStateService& appState, VPNService& vpn, VpnNativeApi& native,
                  std::shared_ptr<HttpTransport> http = {});
    ~ServersWiring();
    ServersWiring(const ServersWiring&) = delete;
    ServersWiring& operator=(const ServersWiring&) = delete;

    PingManager& pingManager() const;
    ConnectivityCheck& connectivity() const;

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

} // namespace qn
