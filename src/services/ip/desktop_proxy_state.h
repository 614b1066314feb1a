#pragma once
#include <QDateTime>
#include <optional>

namespace qn {

// Tells the client's own lookups to go through the local proxy while the tunnel runs in proxy mode.
class DesktopProxyState {
public:
    static void activate(int port);
    static void deactivate();
    static bool shouldUseProxy() { return _shouldUseProxy; }
    static std::optional<int> proxyPort() { return _shouldUseProxy ? std::optional<int>(_proxyPort) : std::nullopt; }

private:
    static inline bool _shouldUseProxy = false;
    static inline int _proxyPort = 10081;
    static inline std::optional<QDateTime> _activatedAt;
};

} // namespace qn
