#pragma once
// Purchase-status service: only the storage gate is here so far. Before the key-value store is
// initialised, reads of the cached purchase status answer nothing.
#include "storage/storage_bootstrap.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace qn {

class IapStatusService final : public StoreReadsGate {
public:
    static IapStatusService& instance();

    // Called once the key-value store is initialised; notifies listeners the first time.
    void enableStorageReads() override;
    bool storageReadsEnabled() const { return _storageReadsEnabled; }
    void addListener(std::function<void()> listener) { _listeners.push_back(std::move(listener)); }

#ifdef QN_TEST_BUILD
    void resetForTests() {
        _storageReadsEnabled = false;
        _listeners.clear();
    }
#endif

private:
    bool _storageReadsEnabled = false;
    std::vector<std::function<void()>> _listeners;
};

} // namespace qn
