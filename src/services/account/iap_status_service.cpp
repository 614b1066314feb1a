#include "services/account/iap_status_service.h"

#include "core/service_root.h"

namespace qn {

IapStatusService& IapStatusService::instance() {
    return RootInstance<IapStatusService>::get("IapStatusService");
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
