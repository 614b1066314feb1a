/*
 * Ties spawned work to scopes that can be cancelled and waited for together. Each scope registers
 * its state on construction; draining cancels the tokens, then waitIdle() waits on one busy scope
 * after another until none has active tasks or the time is up. The blocking form turns the event
 * loop until that answer arrives.
 */
#include "core/async/task_scope.h"

#include "core/async/resume.h"
#include "core/async/with_timeout.h"

#include <QCoreApplication>
#include <QDebug>
#include <vector>

namespace qn {

namespace {

// Weak entries, so the list keeps no state alive; running tasks hold their scope's state
// themselves.
std::vector<std::weak_ptr<detail::ScopeState>>& registry() {
    static std::vector<std::weak_ptr<detail::ScopeState>> scopes;
    return scopes;
}

Task<> awaitIdle(SharedFuture<void> idle) { co_await idle; }

Task<bool> waitIdle(std::vector<std::shared_ptr<detail::ScopeState>> states, qint64 boundMs, Clock& c) {
    // One deadline covers all the scopes: with a bound of 1000 ms, if the first takes 300, the
    // rest share the remaining 700.
    const qint64 deadline = c.monotonicMs() + boundMs;
    // Work that ends may spawn more into its scope: done only when all are idle at once.
    while (true) {
        std::shared_ptr<detail::ScopeState> busy;
        // The search starts over after every wait, because a scope found idle earlier may have
        // become busy again.
        for (const auto& s : states) {
            if (s->active > 0) {
                busy = s;
                break;
            }
        }
        if (!busy) co_return true;
        const qint64 left = deadline - c.monotonicMs();
        if (left > 0) {
            auto idle = awaitIdle(busy->idleFuture());
            const bool ended = co_await withTimeout<void>(std::move(idle), left, c);
            if (ended) continue;
        }
        for (const auto& s : states) {
            if (s->active > 0)
                qWarning().noquote() << "[TaskScope]" << (s->name.isEmpty() ? QStringLiteral("unnamed") : s->name)
                                     << "still runs" << s->active << "task(s) after" << boundMs << "ms";
        }
        co_return false;
    }
}

// The target must outlive the task; drainAllBlocking() keeps it on its stack until it is filled.
Task<> storeInto(Task<bool> task, std::optional<bool>* out) { *out = co_await std::move(task); }

} // namespace

TaskScope::TaskScope(QString name) : _state(std::make_shared<detail::ScopeState>()) {
    _state->name = std::move(name);
    auto& scopes = registry();
    // Pruning at each registration keeps states that are gone from piling up.
    std::erase_if(scopes, [](const auto& w) { return w.expired(); });
    scopes.push_back(_state);
}

void TaskScope::close() {
    // Liveness ends first, because cancel() runs callbacks at once and they must already see the
    // owner as gone.
    _guard.revoke();
    _state->token.cancel();
}

Task<bool> TaskScope::drain(qint64 boundMs, Clock& clock) {
    _state->token.cancel();
    std::vector<std::shared_ptr<detail::ScopeState>> states{_state};
    co_return co_await waitIdle(std::move(states), boundMs, clock);
}

Task<bool> TaskScope::drainAll(qint64 boundMs, Clock& clock) {
    std::vector<std::shared_ptr<detail::ScopeState>> states{detail::processScope()};
    for (const auto& w : registry()) {
        if (auto s = w.lock()) states.push_back(std::move(s));
    }
    // Every token is cancelled before the first wait, so the scopes wind down side by side within
    // the bound. The loop uses the collected strong references, as callbacks may create scopes and
    // change the registry.
    for (const auto& s : states) s->token.cancel();
    co_return co_await waitIdle(std::move(states), boundMs, clock);
}

size_t TaskScope::activeEverywhere() {
    size_t n = detail::processScope()->active;
    for (const auto& w : registry()) {
        if (auto s = w.lock()) n += s->active;
    }
    return n;
}

bool TaskScope::drainAllBlocking(qint64 boundMs) {
    if (!QCoreApplication::instance()) return false;
    std::optional<bool> drained;
    storeInto(drainAll(boundMs, Clock::system()), &drained);
    // The bound's timer guarantees an event to wake for.
    while (!drained) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Work outside the scopes that their end has released resumes before the process goes.
    runUntilIdle();
    return *drained;
}

} // namespace qn
