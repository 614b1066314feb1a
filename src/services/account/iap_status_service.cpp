#include "services/account/iap_status_service.h"

namespace qn {

IapStatusService& IapStatusService::instance() {
    static IapStatusService service;
    return service;
}

void IapStatusService::enableStorageReads() {
    if (_storageReadsEnabled) return;
    _storageReadsEnabled = true;
    auto listeners = _listeners;
    for (auto& l : listeners) {
        try {
            l();
        } catch (...) {
        }
    }
}

} // namespace qn
