#include "services/desktop/tray_service.h"

#include "core/service_root.h"

namespace qn {

TrayService& TrayService::instance() {
    return RootInstance<TrayService>::get("TrayService");
}

void TrayService::initialize(WindowManagerService&) {
    if (_initialized) return;
    _initialized = true;
}

void TrayService::setContext(void* viewContext) { _context = viewContext; }

} // namespace qn
