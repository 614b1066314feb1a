#pragma once
// Waits for the key-value store's ready signal on behalf of one component; when no signal exists
// it answers a stated fallback. Never throws; each kind of problem is printed once per guard.
#include "core/async/liveness.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class StorageReadyGuard {
public:
    using Provider = std::function<std::optional<SharedFuture<void>>()>;

    // The provider is asked lazily and its signal remembered; without one there is no signal.
    StorageReadyGuard(QString label, bool fallback, Provider provider);

    Task<bool> ready(QString purpose);

private:
    std::optional<SharedFuture<void>> signal();

    QString _label;
    bool _fallback;
    Provider _provider;
    std::optional<SharedFuture<void>> _remembered;
    bool _missingPrinted = false;
    bool _failedPrinted = false;
    // Last: a waiting ready() may settle as the owner is torn down, after the guard is gone.
    LivenessGuard _alive;
};

} // namespace qn
