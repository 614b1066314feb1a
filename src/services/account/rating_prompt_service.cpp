#include "services/account/rating_prompt_service.h"

#include "storage/storage_init_service.h"

namespace qn {

RatingPromptService::RatingPromptService(std::shared_ptr<StorageInitService> storageInit)
    : _storageInit(storageInit),
      _guard("RatingPrompt", true, [storageInit]() -> std::optional<SharedFuture<void>> {
          if (!storageInit) return std::nullopt;
          return storageInit->ready();
      }) {}

} // namespace qn
