/*
 * Limits how many permits count as in use and queues further callers, each with its own time
 * limit. A queued entry is settled by a released slot, a reset, its timer, its token or the
 * destructor, and whichever takes it off the queue first decides the outcome. The epoch separates
 * permits given before a reset from later ones.
 */
#include "core/async/timed_semaphore.h"

namespace qn {

// The answer tells the caller whether the entry was still queued and is now its own to settle;
// false means another outcome came first.
bool TimedSemaphore::State::unqueue(const std::shared_ptr<Entry>& e) {
    auto it = std::find(waiters.begin(), waiters.end(), e);
    if (it == waiters.end()) return false;
    waiters.erase(it);
    clockRef().cancelTimer(e->timer);
    return true;
}

void TimedSemaphore::State::grant(const std::shared_ptr<Entry>& e) {
    clockRef().cancelTimer(e->timer);
    // Stamped when granted, not when the waiter resumes: if a reset falls in between, the permit
    // carries the old epoch and its release changes nothing.
    e->epoch = epoch;
    e->settle(detail::WaitOutcome::granted);
}

void TimedSemaphore::State::release(qint64 permitEpoch) {
    // A permit from before a reset holds no slot of the current count.
    if (closed || permitEpoch != epoch) return;
    if (!waiters.empty()) {
        auto next = std::move(waiters.front());
        waiters.pop_front();
        grant(next);  // the slot is handed over: the count is unchanged
        return;
    }
    if (inUse > 0) --inUse;
}

TimedSemaphore::TimedSemaphore(int capacity, Clock& clock) : _state(std::make_shared<State>()) {
    _state->capacity = capacity;
    _state->clock = &clock;
}

TimedSemaphore::~TimedSemaphore() {
    _state->closed = true;
    // Emptied before settling, so a timeout or cancellation arriving now finds no entry to take.
    auto waiting = std::move(_state->waiters);
    _state->waiters.clear();
    for (auto& e : waiting) {
        _state->clockRef().cancelTimer(e->timer);
        e->settle(detail::WaitOutcome::closed);
    }
}

Task<TimedSemaphore::Permit> TimedSemaphore::acquire(qint64 waitMs, CancellationToken token) {
    token.throwIfCancelled();
    // A local reference, because the semaphore may be destroyed while this coroutine is suspended.
    auto state = _state;
    // A newcomer joins the queue even when a slot is free, if others already wait, and so cannot
    // overtake them.
    if (state->inUse < state->capacity && state->waiters.empty()) {
        ++state->inUse;
        co_return Permit(state, state->epoch);
    }
    auto entry = std::make_shared<Entry>();
    state->waiters.push_back(entry);
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<Entry> weakEntry = entry;
    // Shared by timer and token; the weak references let either fire after the entry or the state
    // is gone.
    auto giveUp = [weakState, weakEntry](detail::WaitOutcome outcome) {
        auto s = weakState.lock();
        auto e = weakEntry.lock();
        if (s && e && s->unqueue(e)) e->settle(outcome);
    };
    entry->timer = state->clockRef().startTimer(waitMs, [giveUp] { giveUp(detail::WaitOutcome::timedOut); });
    const int cancelId = token.onCancel([giveUp] { giveUp(detail::WaitOutcome::cancelled); });
    detail::WaitFor<Entry> wait{entry};
    const auto outcome = co_await wait;
    token.removeCallback(cancelId);
    switch (outcome) {
    case detail::WaitOutcome::granted: co_return Permit(state, entry->epoch);
    case detail::WaitOutcome::timedOut: throw SemaphoreTimeout(waitMs);
    default: throw OperationCancelled();
    }
}

void TimedSemaphore::reset() {
    auto& s = *_state;
    // With capacity 2, both slots taken and three waiting, a reset grants the first two waiters
    // and leaves the third queued; the two earlier permits no longer count, and releasing them
    // frees nothing.
    ++s.epoch;
    s.inUse = 0;
    // Waiters keep their place and their original time limit.
    while (s.inUse < s.capacity && !s.waiters.empty()) {
        auto next = std::move(s.waiters.front());
        s.waiters.pop_front();
        ++s.inUse;
        s.grant(next);
    }
}

} // namespace qn
