#pragma once
// Tries candidates concurrently and takes the first that works: at most `limit` attempts run at a
// time, in the candidates' order. An attempt fails by answering nullopt or throwing. Once one
// answers a value, the attempts still running are cancelled through their tokens. No attempt
// starts after the deadline (Clock::monotonicMs) has passed, after shouldContinue answered false,
// or after the owning scope has ended; at the deadline and at the scope's end the running attempts
// are cancelled too. Answers nullopt once every attempt started has ended without a value, or
// throws OperationCancelled when the scope ended first.
#include "core/async/cancellation.h"
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "core/time/required_clock.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

struct FirstSuccessOptions {
    Clock* clock = nullptr;        // the deadline's timeline; required
    TaskScope* scope = nullptr;    // owner of the attempts; unset: plain spawn
    QString label = QStringLiteral("firstSuccess");
};

namespace detail {

template <typename C, typename R>
struct Race {
    using Attempt = std::function<Task<std::optional<R>>(C, CancellationToken)>;
    QList<C> queue;
    QList<CancellationToken> running;
    int limit = 1;
    std::optional<qint64> deadline;
    std::function<bool()> shouldContinue;
    Attempt attempt;
    Clock* clock = nullptr;
    std::shared_ptr<ScopeState> scope;
    QString label;
    bool done = false;
    bool timerSet = false;
    Clock::TimerId timer = 0;
    int scopeCancelId = 0;
    Completer<std::optional<R>> result;

    bool stopped() const {
        // An ended owner is asked nothing more: its clock and its callbacks may be gone by now.
        if (scope && scope->token.isCancelled()) return true;
        const bool go = !shouldContinue || shouldContinue();  // asked at every step, even past the deadline
        return !go || (deadline && clock->monotonicMs() >= *deadline);
    }
    // While the owner ends its clock is still there: the deadline timer goes now, not when the
    // attempts have settled (which may be after the clock is gone).
    void releaseTimer() {
        if (timerSet) clock->cancelTimer(timer);
        timerSet = false;
    }
    void finish(std::optional<R> value) {
        done = true;
        releaseTimer();
        if (scope) scope->token.removeCallback(scopeCancelId);
        const auto others = running;
        // Answer before cancelling: cancelled attempts may settle at once and must find the race over.
        result.complete(std::move(value));
        for (const auto& t : others) t.cancel();
    }
    void cancelRunning() {
        for (const auto& t : QList<CancellationToken>(running)) t.cancel();
    }
};

template <typename C, typename R>
void raceSchedule(const std::shared_ptr<Race<C, R>>& s);

template <typename C, typename R>
Task<> raceAttempt(std::shared_ptr<Race<C, R>> s, C candidate, CancellationToken token) {
    std::optional<R> value;
    try {
        value = co_await s->attempt(std::move(candidate), token);
    } catch (...) {
        value.reset();
    }
    s->running.removeOne(token);
    if (s->done) co_return;
    if (value) {
        s->finish(std::move(value));
        co_return;
    }
    raceSchedule(s);
}

template <typename C, typename R>
void raceSchedule(const std::shared_ptr<Race<C, R>>& s) {
    if (s->done) return;
    const bool stop = s->stopped();
    if (!stop) {
        while (s->running.size() < s->limit && !s->queue.isEmpty()) {
            CancellationToken token;
            s->running.append(token);
            auto run = raceAttempt<C, R>(s, s->queue.takeFirst(), token);
            if (s->scope) spawnIn(s->scope, s->label, std::move(run));
            else spawn(s->label, std::move(run));
            if (s->done) return;
        }
    }
    if (!s->running.isEmpty()) return;
    if (!s->queue.isEmpty() && !stop) return;
    s->finish(std::nullopt);
}

} // namespace detail

template <typename C, typename R>
Task<std::optional<R>> firstSuccess(QList<C> candidates, int limit, std::optional<qint64> deadline,
                                    std::function<bool()> shouldContinue,
                                    std::function<Task<std::optional<R>>(C, CancellationToken)> fn,
                                    FirstSuccessOptions options = {}) {
    auto s = std::make_shared<detail::Race<C, R>>();
    s->queue = std::move(candidates);
    s->limit = std::max(1, limit);
    s->deadline = deadline;
    s->shouldContinue = std::move(shouldContinue);
    s->attempt = std::move(fn);
    s->clock = &requiredClock(options.clock, "firstSuccess");
    s->scope = options.scope ? options.scope->state() : nullptr;
    s->label = options.label;
    auto future = s->result.future();
    std::weak_ptr<detail::Race<C, R>> weak = s;
    auto stopNow = [weak] {
        auto race = weak.lock();
        if (!race || race->done) return;
        race->cancelRunning();
        detail::raceSchedule(race);
    };
    if (deadline) {
        s->timerSet = true;
        s->timer = s->clock->startTimer(std::max<qint64>(0, *deadline - s->clock->monotonicMs()), stopNow);
    }
    if (s->scope) {
        auto ownerEnds = [weak, stopNow] {
            if (auto race = weak.lock()) race->releaseTimer();
            stopNow();
        };
        s->scopeCancelId = s->scope->token.onCancel(ownerEnds);
    }
    detail::raceSchedule(s);
    std::optional<R> found = co_await future;
    // The owner may be gone: its caller must not go on as if the candidates had merely failed.
    if (!found && s->scope && s->scope->token.isCancelled()) throw OperationCancelled();
    co_return found;
}

} // namespace qn
