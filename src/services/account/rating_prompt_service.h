#pragma once
// The in-app rating prompt: counts starts, remembers the first one and the last positive event
// (a connected tunnel) in the key-value store. Only an installation from an eligible source asks
// for a review; this desktop build has none (no in-app review), so it only counts.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "storage/storage_ready_guard.h"

#include <QDateTime>
#include <optional>

namespace qn {

class StorageInitService;
class KeyValueStore;

class RatingPromptService {
public:
    static constexpr const char* kLaunchCountKey = "rating_prompt_launch_count";
    static constexpr const char* kFirstLaunchKey = "rating_prompt_first_launch";
    static constexpr const char* kLastPromptKey = "rating_prompt_last_prompt";
    static constexpr const char* kLastPositiveEventKey = "rating_prompt_last_positive_event";
    static constexpr const char* kLastPromptVersionKey = "rating_prompt_last_prompt_version";

    // An unset store means the shared one.
    explicit RatingPromptService(StorageInitService& storageInit, KeyValueStore* store = nullptr);
    StorageReadyGuard& readyGuard() { return _guard; }

    // Once per start, after the store is ready: counts the start.
    Task<> initialize();
    // Something went well (a connected tunnel): its time is stored.
    Task<> recordPositiveEvent();
    bool installSourceEligible() const { return _installSourceEligible; }

    struct Record {
        qint64 launchCount = 0;
        std::optional<QDateTime> firstLaunch;
        std::optional<QDateTime> lastPrompt;
        std::optional<QDateTime> lastPositiveEvent;
        QString lastPromptVersion;
    };
    // Six starts, the first at least 5 days ago, no prompt for 120 days, a positive event within
    // 2 days and a version not asked in yet.
    static bool shouldPromptNow(const Record& record, const QDateTime& now, const QString& version);
    Record readRecord() const;

private:
    KeyValueStore* store() const;
    Task<> writeDate(QString key, QDateTime when);
    StorageReadyGuard _guard;
    KeyValueStore* _store;
    bool _installSourceEligible = false;
    bool _initialized = false;
    // Last: a positive event still waiting for the store finds the service gone.
    TaskScope _scope{QStringLiteral("RatingPromptService")};
};

} // namespace qn
