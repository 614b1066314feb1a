#pragma once
// The in-app rating prompt; it reads its counters only once the key-value store is ready.
#include "storage/storage_ready_guard.h"

namespace qn {

class StorageInitService;

class RatingPromptService {
public:
    explicit RatingPromptService(StorageInitService& storageInit);
    StorageReadyGuard& readyGuard() { return _guard; }

private:
    StorageReadyGuard _guard;
};

} // namespace qn
