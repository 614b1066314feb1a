#pragma once
// The in-app rating prompt; it reads its counters only once the key-value store is ready.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "storage/storage_ready_guard.h"

namespace qn {

class StorageInitService;
class KeyValueStore;

class RatingPromptService {
public:
    static constexpr const char* kLastPositiveEventKey = "rating_prompt_last_positive_event";

    // An unset store means the shared one.
    explicit RatingPromptService(StorageInitService& storageInit, KeyValueStore* store = nullptr);
    StorageReadyGuard& readyGuard() { return _guard; }
    // Something went well (a connected tunnel): its time is stored. The install source is never
    // eligible on this platform, so no review is asked for.
    Task<> recordPositiveEvent();

private:
    StorageReadyGuard _guard;
    KeyValueStore* _store;
    // Last: a positive event still waiting for the store finds the service gone.
    TaskScope _scope{QStringLiteral("RatingPromptService")};
};

} // namespace qn
