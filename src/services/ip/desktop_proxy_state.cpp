/*
 * Switches the process-wide proxy flag on with a port and off again, logging how long it was on.
 */
#include "services/ip/desktop_proxy_state.h"

#include "core/log/log.h"

namespace qn {

void DesktopProxyState::activate(int port) {
    _shouldUseProxy = true;
    _proxyPort = port;
    _activatedAt = QDateTime::currentDateTime();
    log::info(QString("[DesktopProxyState] Activated (port: %1)").arg(port));
}

void DesktopProxyState::deactivate() {
    // Deactivating twice logs once. The port number is kept, but proxyPort hides it while the flag
    // is off.
    if (_shouldUseProxy) {
        const QString took = _activatedAt ? QString("%1s").arg(_activatedAt->secsTo(QDateTime::currentDateTime())) : "unknown";
        log::info("[DesktopProxyState] Deactivated (was active for " + took + ")");
    }
    _shouldUseProxy = false;
    _activatedAt.reset();
}

} // namespace qn
