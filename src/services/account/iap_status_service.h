#pragma once
// Whether the signed-in account is billed through the App Store, as the account tab last learned it.
// The answer is kept in the key-value store with the account it belongs to, so that it survives
// restarts but never speaks for another account. Before the key-value store is initialised, reads
// answer nothing and publishes are refused.
#include "core/async/async_mutex.h"
#include "core/async/task.h"
#include "storage/storage_bootstrap.h"

#include <QString>
#include <functional>
#include <optional>
#include <map>

namespace qn {

class Clock;
class SafeStorageService;

class IapStatusService final : public StoreReadsGate {
public:
    static IapStatusService& instance();

    // Called once the key-value store is initialised; notifies listeners the first time.
    void enableStorageReads() override;
    bool storageReadsEnabled() const { return _storageReadsEnabled; }
    int addListener(std::function<void()> listener) {
        _listeners.emplace(++_nextListener, std::move(listener));
        return _nextListener;
    }
    void removeListener(int id) { _listeners.erase(id); }

    void attach(SafeStorageService& storage, Clock& clock) {
        _storage = &storage;
        _clock = &clock;
    }
    // The cached flags of the signed-in account; none when nothing is cached for it.
    std::optional<bool> isIapSubscriber() const;
    std::optional<bool> hasActiveIapSubscription() const;
    // When the cached status was published, in milliseconds since the epoch.
    std::optional<qint64> publishedAtMs() const;
    // The signed-in account: its trimmed, lower-cased address.
    std::optional<QString> currentAccountId() const;
    // Stores the status for the account, one publish after another; false when it did not land.
    // The owner is removed first and written last, so a half-done publish speaks for nobody.
    Task<bool> publishStatus(std::optional<bool> hasActiveSubscription, bool isIapUser, QString email);
    // Sign-out: removes the four keys (a failing removal does not stop the others), then notifies.
    // Queued behind the publishes asked for before it.
    Task<> clearCache();
    // Tells the readers of the cache to read it again.
    void notifyChanged();
    int changeCount() const { return _changes; }

#ifdef QN_TEST_BUILD
    void resetForTests() {
        _storageReadsEnabled = false;
        _listeners.clear();
    }
#endif

private:
    Task<bool> publishUnlocked(std::optional<bool> hasActiveSubscription, bool isIapUser, QString owner);
    Task<bool> clearUnlocked();
    std::optional<bool> ownedBool(const char* key) const;

    SafeStorageService* _storage = nullptr;
    Clock* _clock = nullptr;
    SerialQueue _writes;
    int _changes = 0;
    bool _storageReadsEnabled = false;
    std::map<int, std::function<void()>> _listeners;
    int _nextListener = 0;
    mutable bool _inertReported = false;
};

} // namespace qn
