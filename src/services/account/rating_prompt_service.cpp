#include "services/account/rating_prompt_service.h"

#include "core/json/json.h"
#include "core/log/log.h"
#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "storage/storage_retry_utils.h"

#include <QRegularExpression>

namespace qn {

namespace {
// Local time with fractional seconds and no zone suffix.
QString dateText(const QDateTime& when) { return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz000")); }

std::optional<QDateTime> readDate(const KeyValueStore* kv, const char* key) {
    const auto v = kv ? kv->read(QString::fromLatin1(key)) : std::nullopt;
    if (!v || !v->is_string()) return std::nullopt;
    QString text = toQString(v->get<std::string>());
    // Microseconds are kept in the text; the clock here counts milliseconds.
    static const QRegularExpression micros(QStringLiteral("(\\.\\d{3})\\d+$"));
    text.replace(micros, QStringLiteral("\\1"));
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}
} // namespace

RatingPromptService::RatingPromptService(StorageInitService& storageInit, KeyValueStore* store)
    : _guard("RatingPrompt", true, [&storageInit]() -> std::optional<SharedFuture<void>> { return storageInit.ready(); }),
      _store(store) {}

KeyValueStore* RatingPromptService::store() const { return _store ? _store : KeyValueStore::shared(); }

RatingPromptService::Record RatingPromptService::readRecord() const {
    const KeyValueStore* kv = store();
    Record r;
    if (const auto count = kv ? kv->read(QString::fromLatin1(kLaunchCountKey)) : std::nullopt) r.launchCount = jsonInteger(*count, true).value_or(0);
    r.firstLaunch = readDate(kv, kFirstLaunchKey);
    r.lastPrompt = readDate(kv, kLastPromptKey);
    r.lastPositiveEvent = readDate(kv, kLastPositiveEventKey);
    if (const auto v = kv ? kv->read(QString::fromLatin1(kLastPromptVersionKey)) : std::nullopt; v && v->is_string())
        r.lastPromptVersion = toQString(v->get<std::string>());
    return r;
}

bool RatingPromptService::shouldPromptNow(const Record& r, const QDateTime& now, const QString& version) {
    constexpr qint64 day = 24LL * 3600 * 1000;
    if (r.launchCount <= 5) return false;
    if (!r.firstLaunch || r.firstLaunch->msecsTo(now) < 5 * day) return false;
    if (r.lastPrompt && r.lastPrompt->msecsTo(now) < 120 * day) return false;
    if (!r.lastPositiveEvent || r.lastPositiveEvent->msecsTo(now) > 2 * day) return false;
    return version != r.lastPromptVersion;
}

Task<> RatingPromptService::writeDate(QString key, QDateTime when) {
    KeyValueStore* kv = store();
    if (!kv) co_return;
    const StorageMutationOutcome outcome =
        co_await SafeStoreMutation::writeSafelyAwaited(kv, key, toJson(dateText(when)), QStringLiteral("RatingPromptService"));
    Q_UNUSED(outcome);
}

Task<> RatingPromptService::initialize() {
    const Liveness alive = _scope.watch();
    const bool ready = co_await _guard.ready(QStringLiteral("_initialize"));
    if (!ready || !alive || _initialized) co_return;
    KeyValueStore* kv = store();
    if (!kv) co_return;
    const Record before = readRecord();
    const StorageMutationOutcome counted = co_await SafeStoreMutation::writeSafelyAwaited(
        kv, QString::fromLatin1(kLaunchCountKey), Json(before.launchCount + 1), QStringLiteral("RatingPromptService"));
    Q_UNUSED(counted);
    if (!alive) co_return;
    if (!before.firstLaunch) co_await writeDate(QString::fromLatin1(kFirstLaunchKey), QDateTime::currentDateTime());
    // No store or in-app review sheet on this desktop: no installation source is eligible.
    _installSourceEligible = false;
    _initialized = true;
    log::info("[RatingPrompt] Install source not eligible, skipping prompts");
}

Task<> RatingPromptService::recordPositiveEvent() {
    const Liveness alive = _scope.watch();
    const bool ready = co_await _guard.ready(QStringLiteral("recordPositiveEvent"));
    if (!ready || !alive) co_return;
    co_await writeDate(QString::fromLatin1(kLastPositiveEventKey), QDateTime::currentDateTime());
}

} // namespace qn
