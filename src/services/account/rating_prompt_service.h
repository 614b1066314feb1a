#pragma once
// The in-app rating prompt; it reads its counters only once the key-value store is ready.
#include "storage/storage_ready_guard.h"

#include <memory>

namespace qn {

class StorageInitService;

class RatingPromptService {
public:
    explicit RatingPromptService(std::shared_ptr<StorageInitService> storageInit);
    StorageReadyGuard& readyGuard() { return _guard; }

private:
    std::shared_ptr<StorageInitService> _storageInit;
    StorageReadyGuard _guard;
};

} // namespace qn
