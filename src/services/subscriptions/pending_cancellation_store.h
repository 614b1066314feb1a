#pragma once
// The device's mirror of each account's pending-cancellation verdicts (true: a cancellation is
// pending), kept under a hashed account identity so no e-mail address is stored. Neither reading
// nor writing ever fails its caller: a verdict that cannot be read counts as unknown.
#include "core/async/async_mutex.h"
#include "core/async/task.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace qn {

class Clock;
class KeyValueStore;

class PendingCancellationStore {
public:
    static constexpr const char* kKey = "pendingCancellations";
    static constexpr qint64 kHorizonMs = 1185LL * 86400000LL;
    static constexpr qint64 kFutureToleranceMs = 86400000LL;
    static constexpr int kMaxAccounts = 5;
    static constexpr qint64 kIdentityReadMs = 2000;

    // The signed-in e-mail as stored, or none.
    using EmailReader = std::function<Task<std::optional<QString>>()>;
    // The current sign-in session generation.
    using SessionGeneration = std::function<quint64()>;

    // The key-value store once start-up has made it (none before: nothing is read or written).
    using StoreSource = std::function<KeyValueStore*()>;

    PendingCancellationStore(StoreSource store, Clock& clock, EmailReader email, SessionGeneration generation);

    Task<> write(qint64 serviceId, bool pending);
    Task<> writeAll(std::map<qint64, bool> verdicts);
    Task<std::map<qint64, bool>> read();

    static QString accountIdentity(const QString& email);

private:
    Task<std::optional<QString>> identity();
    Task<> writeLocked(std::map<qint64, bool> verdicts, quint64 generation);

    KeyValueStore& store() const;

    StoreSource _store;
    Clock& _clock;
    EmailReader _email;
    SessionGeneration _generation;
    AsyncMutex _chain;
};

} // namespace qn
