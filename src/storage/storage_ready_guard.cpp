/*
 * Turns a ready signal that may be absent, pending or failed into a yes or no. ready() gets the
 * signal through signal(), which asks the provider until it yields one and then keeps it.
 */
#include "storage/storage_ready_guard.h"

#include "core/async/spawn.h"
#include "core/log/log.h"

namespace qn {

StorageReadyGuard::StorageReadyGuard(QString label, bool fallback, Provider provider)
    : _label(std::move(label)), _fallback(fallback), _provider(std::move(provider)) {}

std::optional<SharedFuture<void>> StorageReadyGuard::signal() {
    if (_remembered) return _remembered;
    try {
        if (_provider) _remembered = _provider();
    } catch (...) {
        // A provider that throws counts as having no signal, and the next call asks it again.
        _remembered.reset();
    }
    return _remembered;
}

Task<bool> StorageReadyGuard::ready(QString purpose) {
    auto ready = signal();
    if (!ready) {
        if (!_missingPrinted) {
            _missingPrinted = true;
            log::warn(QLatin1Char('[') + _label + QStringLiteral("] StorageInitService not registered - proceeding without wait for ") + purpose);
        }
        co_return _fallback;
    }
    // The guard may be gone when the signal settles: touch it only while it lives.
    const Liveness alive = _alive.watch();
    // The signal and purpose live in the coroutine's own frame, so both stay usable even if the
    // guard goes away during the wait.
    try {
        co_await *ready;
        co_return true;
    } catch (...) {
        // alive must be tested first, since _failedPrinted is a member.
        if (alive && !_failedPrinted) {
            _failedPrinted = true;
            log::warn(QLatin1Char('[') + _label + QStringLiteral("] Storage initialization failed before ") + purpose +
                      QStringLiteral(": ") + describeException(std::current_exception()));
        }
    }
    co_return false;
}

} // namespace qn
