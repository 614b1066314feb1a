#include "services/account/rating_prompt_service.h"

#include "storage/storage_init_service.h"

namespace qn {

RatingPromptService::RatingPromptService(StorageInitService& storageInit)
    : _guard("RatingPrompt", true, [&storageInit]() -> std::optional<SharedFuture<void>> { return storageInit.ready(); }) {}

} // namespace qn
