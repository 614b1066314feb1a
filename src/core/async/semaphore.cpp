/*
 * Takes a free permit at once or queues an entry that a release, a cancellation or the destructor
 * settles; the suspended acquire() then returns or throws by that outcome.
 */
#include "core/async/semaphore.h"

namespace qn {

Semaphore::~Semaphore() { detail::settleAll(_state->waiters, detail::WaitOutcome::closed); }

Task<> Semaphore::acquire(CancellationToken token) {
    token.throwIfCancelled();
    if (tryAcquire()) co_return;
    auto entry = std::make_shared<detail::WaitEntry>();
    _state->waiters.push_back(entry);
    // Weak references, so a callback left in a long-lived token keeps neither the semaphore's
    // state nor the entry alive.
    std::weak_ptr<State> weakState = _state;
    std::weak_ptr<detail::WaitEntry> weakEntry = entry;
    const int cancelId = token.onCancel([weakState, weakEntry] {
        auto e = weakEntry.lock();
        if (!e || !e->settle(detail::WaitOutcome::cancelled)) return;
        if (auto s = weakState.lock()) s->waiters.remove(e);
    });
    detail::WaitFor<> wait{entry};
    const auto outcome = co_await wait;
    // The semaphore may be gone by now: only the token and the entry are touched.
    token.removeCallback(cancelId);
    if (outcome != detail::WaitOutcome::granted) throw OperationCancelled();
}

void Semaphore::release() {
    // A permit handed to a waiter never passes through the count.
    if (!detail::grantFirst(_state->waiters)) ++_state->permits;
}

} // namespace qn
