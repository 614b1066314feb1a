#include "services/account/rating_prompt_service.h"

#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "storage/storage_retry_utils.h"

#include <QDateTime>

namespace qn {

RatingPromptService::RatingPromptService(StorageInitService& storageInit, KeyValueStore* store)
    : _guard("RatingPrompt", true, [&storageInit]() -> std::optional<SharedFuture<void>> { return storageInit.ready(); }),
      _store(store) {}

Task<> RatingPromptService::recordPositiveEvent() {
    const Liveness alive = _scope.watch();
    const bool ready = co_await _guard.ready(QStringLiteral("recordPositiveEvent"));
    if (!ready || !alive) co_return;
    KeyValueStore* kv = _store ? _store : KeyValueStore::shared();
    if (!kv) co_return;
    // Local time with fractional seconds and no zone suffix.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000"));
    const StorageMutationOutcome outcome = co_await SafeStoreMutation::writeSafelyAwaited(
        kv, QString::fromLatin1(kLastPositiveEventKey), Json(toStd(now)), QStringLiteral("RatingPromptService"));
    (void)outcome;
}

} // namespace qn
