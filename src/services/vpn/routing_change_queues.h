/*
 * Carries a mode change from a refused tap to a later commit. park() fills a single slot and
 * starts a drain coroutine, which waits for the tunnel, checks the change against the live
 * settings, takes the gesture through a hook, applies the change and releases the gesture. The
 * corrective queue follows the same pattern for one reconnect: wait, ask whether it is still
 * needed, pick a target, reconnect. Both coroutines can outlive their queue, so they check a
 * Liveness before touching its members after a suspension.
 */
#pragma once
// Routing-mode changes while connected, kept apart from other tunnel work: a latch admits one
// routing gesture at a time, a pending queue parks the latest refused mode change and applies it
// once the tunnel is free (or abandons it with a reason), and a corrective queue allows one deferred
// reconnect after a commit had to skip its own. The home screen owns one of each and fills their
// callbacks; all of it runs on the one event loop, without locks.
#include "core/async/liveness.h"
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AppLocalizations;

enum class RoutingGestureAdmission { admitted, ignoredGestureInFlight, ignoredReconnectInFlight, ignoredNodeSwitchInFlight };

class RoutingGestureLatch {
public:
    RoutingGestureAdmission begin(bool nodeSwitchBusy, bool reconnectBusy = false);
    bool beginOrRefuse(bool nodeSwitchBusy, const std::function<void(RoutingGestureAdmission)>& onRefused, bool reconnectBusy = false);
    void end();
    SharedFuture<void> whenIdle() const;
    bool active() const { return _active; }

private:
    bool _active = false;
    // Holds a completer exactly while a gesture runs: begin() creates it and end() takes it away.
    std::optional<Completer<void>> _idle;
};

// superseded means that a mode still waiting in the slot was replaced. During apply the slot is
// already empty, so a tap at that time is reported as parked.
enum class PendingRoutingPark { parked, superseded };
enum class PendingRoutingAbandonReason { changedElsewhere, remoteConfigForce, nodeSwitchTimedOut, tunnelStayedBusy, nothingToCommit };
QString pendingRoutingAbandonReasonName(PendingRoutingAbandonReason r);

// The drain reads abandonReason first, then satisfied, and then dereferences target without a
// test. An evaluate hook that sets neither of the first two must therefore fill target.
template <typename T>
struct PendingRoutingCheck {
    bool satisfied = false;
    std::optional<T> target;
    std::optional<PendingRoutingAbandonReason> abandonReason;
};

// awaitTunnelFree, evaluate, beginGesture and apply are called without a null test and must be
// set; the other hooks may be empty. The set passed by the park() that starts a drain serves that
// whole drain.
template <typename T>
struct PendingRoutingDrainHooks {
    // An empty result means the tunnel is free; a reason makes the drain give up the parked
    // change.
    std::function<Task<std::optional<PendingRoutingAbandonReason>>()> awaitTunnelFree;
    std::function<PendingRoutingCheck<T>(RoutingMode parked, const std::optional<RoutingIntent>& baseline)> evaluate;
    // Returning true takes the gesture, which the drain gives back through endGesture after apply,
    // whether or not apply failed.
    std::function<bool()> beginGesture;
    std::function<Task<>(T target, RoutingMode mode)> apply;
    std::function<void()> endGesture;
    std::function<void(PendingRoutingAbandonReason, RoutingMode)> onAbandoned;
    std::function<void()> rebuild;
    std::function<void(const QString&)> log;
};

QString routingModeLogName(RoutingMode mode);

// The verdict on a parked change against the live settings; the first rule that matches wins.
template <typename T>
PendingRoutingCheck<T> evaluatePendingRoutingIntent(const std::optional<T>& writeTarget, const std::optional<RoutingIntent>& liveIntent,
                                                    bool baseModeLocked, RoutingMode targetMode,
                                                    const std::optional<RoutingMode>& effectiveMode,
                                                    const std::optional<RoutingIntent>& parkedIntent) {
    PendingRoutingCheck<T> check;
    if (baseModeLocked) {
        // A locked base mode wins over all else, even when the wanted mode is already in effect.
        check.abandonReason = PendingRoutingAbandonReason::remoteConfigForce;
    } else if (!writeTarget || !liveIntent || !effectiveMode) {
        check.abandonReason = PendingRoutingAbandonReason::nothingToCommit;
    } else if (parkedIntent && (liveIntent->active() != parkedIntent->active() || liveIntent->dormant() != parkedIntent->dormant())) {
        // parkedIntent is the snapshot from the time of parking. If the active or dormant part
        // differs now, someone else changed the setting and the older tap must not overwrite it.
        // Without a snapshot this rule is skipped.
        check.abandonReason = PendingRoutingAbandonReason::changedElsewhere;
    } else if (*effectiveMode == targetMode) {
        // For example, global was parked and global is now in effect: nothing is left to write, so
        // target stays empty.
        check.satisfied = true;
    } else {
        check.target = writeTarget;
    }
    return check;
}

// True as soon as the notifier holds no value; false after 60 s. The listener and the timer go
// with the answer. `Notifier` has value() (an optional), addListener and removeListener.
template <typename Notifier>
Task<bool> awaitSignalClear(Notifier* signal, Clock* clock, std::function<void(const QString&)> log) {
    // A null signal counts as clear, and neither a listener nor a timer is created on this path.
    if (!signal || !signal->value().has_value()) co_return true;
    Completer<bool> done;
    // Listener and timer race for one answer. The isCompleted() tests let the first one decide and
    // turn the later one into a no-op.
    const int listener = signal->addListener([signal, done]() mutable {
        if (!signal->value().has_value() && !done.isCompleted()) done.complete(true);
    });
    const Clock::TimerId timer = clock->startTimer(60000, [done]() mutable {
        if (!done.isCompleted()) done.complete(false);
    });
    const SharedFuture<bool> answer = done.future();
    const bool cleared = co_await answer;
    // Runs for both outcomes. The listener holds the raw signal pointer, so the signal and the
    // clock must outlive this wait.
    signal->removeListener(listener);
    clock->cancelTimer(timer);
    if (!cleared && log)
        log(QStringLiteral("⛔ Corrective reconnect stood down: the tunnel was still owned after 60s — settings and tunnel may "
                           "disagree until the next gesture"));
    co_return cleared;
}

// Waits for the latch, then the running reconnect (none: done), then the switching-node key.
template <typename Notifier>
Task<std::optional<PendingRoutingAbandonReason>> awaitRoutingTunnelFree(std::function<SharedFuture<void>()> whenIdle,
                                                                       std::function<std::optional<SharedFuture<void>>()> extraWait,
                                                                       Notifier* nodeSwitchSignal, Clock* clock,
                                                                       std::function<void(const QString&)> log) {
    const SharedFuture<void> idle = whenIdle();
    co_await idle;
    // extraWait is asked only once the latch is idle, so it reports the reconnect running at that
    // moment and not one from the start of the wait.
    if (extraWait)
        if (const std::optional<SharedFuture<void>> extra = extraWait()) {
            try {
                // Only the end of the reconnect matters here; its failure must not stop the parked
                // change.
                co_await *extra;
            } catch (...) {
            }
        }
    const bool cleared = co_await awaitSignalClear(nodeSwitchSignal, clock, log);
    if (!cleared) co_return PendingRoutingAbandonReason::nodeSwitchTimedOut;
    // The answer holds for this moment only: a new gesture may have begun during the last wait.
    // That is why the drain still has to win beginGesture().
    co_return std::nullopt;
}

// One slot, not a list: the newest parked mode replaces the one before it, and at most one drain
// loop runs per queue.
template <typename T>
class PendingRoutingIntentQueue {
public:
    explicit PendingRoutingIntentQueue(int busyRetryLimit = 4) : _limit(busyRetryLimit) {}

    PendingRoutingPark park(std::optional<RoutingIntent> baseline, PendingRoutingDrainHooks<T> hooks, RoutingMode mode) {
        // Counts every park and never goes down, so the drain can tell after a suspension that the
        // slot was refilled, even with the same mode.
        ++_parkCount;
        const bool had = _parkedMode.has_value();
        _parkedMode = mode;
        _parkedIntent = baseline;
        if (!_draining) {
            // Set before the spawn: if the drain ran to its end inside spawn(), setting the flag
            // afterwards would leave it true with no loop behind it.
            _draining = true;
            spawn("PendingRoutingIntentQueue.drain", drain(std::move(hooks)));
        }
        return had ? PendingRoutingPark::superseded : PendingRoutingPark::parked;
    }
    // Empties the slot but doesn't stop a running drain, which notices the empty slot after its
    // current wait and ends. An empty slot makes this a no-op without a log line.
    void clear(const QString& reason, const std::function<void(const QString&)>& log) {
        if (!_parkedMode) return;
        if (log) log("🧹 Parked routing intent dropped (" + routingModeLogName(*_parkedMode) + "): " + reason);
        _parkedMode.reset();
        _parkedIntent.reset();
    }
    std::optional<RoutingMode> parkedMode() const { return _parkedMode; }
    bool draining() const { return _draining; }
    int parkCount() const { return _parkCount; }

private:
    // A queue that goes away ends the loop at its next resumption.
    Task<> drain(PendingRoutingDrainHooks<T> hooks) {
        const Liveness alive = _alive.watch();
        PendingRoutingIntentQueue* q = this;
        int refusals = 0;
        // No park count is ever -1, so the first pass counts as a new park.
        int seenCount = -1;
        // Needs a filled slot. The mode is copied first because clear() empties the slot before
        // onAbandoned gets to see it.
        auto abandon = [&](PendingRoutingAbandonReason reason) {
            const RoutingMode mode = *q->_parkedMode;
            q->clear("abandoned: " + pendingRoutingAbandonReasonName(reason), hooks.log);
            if (hooks.onAbandoned) hooks.onAbandoned(reason, mode);
        };
        try {
            while (alive && q->_parkedMode) {
                // A newer tap starts with a full retry allowance; refusals of the older one don't
                // count against it.
                if (q->_parkCount != seenCount) refusals = 0;
                seenCount = q->_parkCount;
                const std::optional<PendingRoutingAbandonReason> waited = co_await hooks.awaitTunnelFree();
                // The queue may have been destroyed during the wait, so this test comes before any
                // use of q.
                if (!alive) co_return;
                if (!q->_parkedMode) break;
                // The result of the wait belonged to the older park. Even a time-out is ignored
                // here, and the newer mode gets a wait of its own.
                if (q->_parkCount != seenCount) continue;
                if (waited) {
                    abandon(*waited);
                    break;
                }
                const RoutingMode mode = *q->_parkedMode;
                const PendingRoutingCheck<T> check = hooks.evaluate(mode, q->_parkedIntent);
                if (check.abandonReason) {
                    abandon(*check.abandonReason);
                    break;
                }
                if (check.satisfied) {
                    if (hooks.log) hooks.log("✅ Parked routing intent already satisfied: " + routingModeLogName(mode));
                    q->clear(QStringLiteral("already satisfied"), hooks.log);
                    if (hooks.rebuild) hooks.rebuild();
                    break;
                }
                if (!hooks.beginGesture()) {
                    // With the default limit of 4, refusals one to three go back to waiting with
                    // the slot still filled, and the fourth in a row abandons the change as
                    // tunnelStayedBusy.
                    if (++refusals >= q->_limit) {
                        abandon(PendingRoutingAbandonReason::tunnelStayedBusy);
                        break;
                    }
                    continue;
                }
                // Emptied before apply, so a tap made during the commit lands in a free slot and
                // the loop condition picks it up. Clearing afterwards would lose that tap.
                q->_parkedMode.reset();
                q->_parkedIntent.reset();
                const int countAtCommit = q->_parkCount;
                std::optional<QString> failure;
                try {
                    co_await hooks.apply(*check.target, mode);
                } catch (const std::exception& e) {
                    // Kept rather than rethrown, so that the gesture is still released below and a
                    // change parked in the meantime is still drained.
                    failure = QString::fromUtf8(e.what());
                }
                if (failure && hooks.log)
                    hooks.log("⚠️ Parked routing intent commit failed (" + routingModeLogName(mode) + "): " + *failure + " — " +
                              (alive && q->_parkCount != countAtCommit ? "fresh tap parked mid-commit, draining it"
                                                                               : "slot empty, drain ends"));
                // Called before the liveness test: the gesture was taken through the hooks, which
                // live in this coroutine, and must be given back even when the queue is gone.
                if (hooks.endGesture) hooks.endGesture();
                if (!alive) co_return;
            }
        } catch (const std::exception& e) {
            if (!alive) co_return;
            if (hooks.log) hooks.log(QStringLiteral("⚠️ Parked routing intent drain failed: ") + QString::fromUtf8(e.what()));
            // A failing hook ends the drain, and the slot goes with it; the change is not retried.
            q->clear(QStringLiteral("drain failed"), hooks.log);
            if (hooks.rebuild) hooks.rebuild();
        }
        // Lets the next park() start a new drain. The early returns above skip it because the flag
        // no longer exists there.
        if (alive) q->_draining = false;
    }

public:
    // A running drain keeps a pointer to this object, so the queue must stay one object at one
    // address.
    PendingRoutingIntentQueue(const PendingRoutingIntentQueue&) = delete;
    PendingRoutingIntentQueue& operator=(const PendingRoutingIntentQueue&) = delete;

private:
    int _limit;
    std::optional<RoutingMode> _parkedMode;
    std::optional<RoutingIntent> _parkedIntent;
    bool _draining = false;
    int _parkCount = 0;
    LivenessGuard _alive;
};

enum class CorrectiveReconnectRequest { queued, alreadyQueued };

// Holds at most one reconnect. A request made while one is running is refused, and its callbacks
// are dropped rather than stored.
template <typename T>
class CorrectiveReconnectQueue {
public:
    CorrectiveReconnectRequest schedule(std::optional<SharedFuture<void>> waitFor, std::function<void(const QString&)> log,
                                        std::function<std::optional<T>()> pickTarget, std::function<Task<>(T)> reconnect,
                                        std::function<Task<bool>()> stillNeeded) {
        if (_running) {
            if (log) log(QStringLiteral("⛔ A corrective reconnect is already queued — settings and tunnel may disagree until the next gesture"));
            return CorrectiveReconnectRequest::alreadyQueued;
        }
        _running = true;
        spawn("CorrectiveReconnectQueue.run", run(std::move(waitFor), std::move(log), std::move(pickTarget),
                                                  std::move(reconnect), std::move(stillNeeded)));
        return CorrectiveReconnectRequest::queued;
    }
    bool queued() const { return _running; }

private:
    Task<> run(std::optional<SharedFuture<void>> waitFor, std::function<void(const QString&)> log,
               std::function<std::optional<T>()> pickTarget, std::function<Task<>(T)> reconnect,
               std::function<Task<bool>()> stillNeeded) {
        const Liveness alive = _alive.watch();
        try {
            if (waitFor) {
                try {
                    // A failure of the awaited work is ignored; only its end matters.
                    co_await *waitFor;
                } catch (...) {
                }
            }
            // Asked after the wait, so the decision rests on the state at that time and not on the
            // state when the request was made.
            const bool needed = co_await stillNeeded();
            if (needed) {
                // Picked as late as possible, so the reconnect uses the target current at this
                // point. An empty result gives up with a log line.
                std::optional<T> target = pickTarget();
                if (!target) {
                    if (log) log(QStringLiteral("⛔ Corrective reconnect abandoned: nothing to reconnect with"));
                } else {
                    co_await reconnect(std::move(*target));
                }
            }
        } catch (const std::exception& e) {
            if (log) log(QStringLiteral("⚠️ Corrective reconnect failed: ") + QString::fromUtf8(e.what()));
        }
        // Only the flag belongs to the queue. The callbacks live in this coroutine, so the
        // reconnect itself goes on even if the queue has been destroyed.
        if (alive) _running = false;
    }
    bool _running = false;
    LivenessGuard _alive;
};

// The user's side of it: 2-second info lines.
namespace RoutingGestureRefusalNotice {
std::optional<QString> messageFor(const AppLocalizations& l10n, RoutingGestureAdmission admission);
}
namespace RoutingGestureQueuedNotice {
QString modeName(const AppLocalizations& l10n, RoutingMode mode);
QString queuedMessage(const AppLocalizations& l10n, RoutingMode mode);
QString abandonedMessage(const AppLocalizations& l10n, PendingRoutingAbandonReason reason);
}

struct RoutingReconnectPlanInputs {
    RoutingMode mode;
    const void* settings = nullptr;  // the settings value the plan came from (identity only)
};
namespace RoutingReconnectPlanSeam {
// Stores the address of the caller's object, not a copy. An equal copy of the settings has another
// address and so counts as a different plan source.
template <typename S>
RoutingReconnectPlanInputs derive(const S& settings, const RoutingModeResolution& resolution) {
    return {resolution.effectiveMode(), &settings};
}
} // namespace RoutingReconnectPlanSeam

} // namespace qn
