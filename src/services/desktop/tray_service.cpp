#include "services/desktop/tray_service.h"

namespace qn {

TrayService& TrayService::instance() {
    static TrayService service;
    return service;
}

void TrayService::initialize(WindowManagerService&) {
    if (_initialized) return;
    _initialized = true;
}

void TrayService::setContext(void* viewContext) { _context = viewContext; }

} // namespace qn
