/*
 * Suspends coroutines until a timer fires or a token is cancelled, and supplies the Qt clock used
 * by default. A delay registers one callback with startTimer and one with the token; both share a
 * heap state, and whichever runs first sets its flag so that the other returns early. SystemClock
 * maps each pending id to its QTimer, and the entry goes when the timer fires or is cancelled.
 */
#include "core/time/clock.h"

#include "core/async/resume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <unordered_map>

namespace qn {

namespace {
Clock* g_clock = nullptr;

struct DelayState {
    std::coroutine_handle<> waiter;
    bool fired = false;
    bool cancelled = false;
};
} // namespace

Task<> Clock::delay(qint64 ms, CancellationToken token) {
    // A token that is already cancelled throws here, before a timer is started.
    token.throwIfCancelled();
    auto state = std::make_shared<DelayState>();
    struct Awaiter {
        Clock* clock;
        qint64 ms;
        CancellationToken token;
        std::shared_ptr<DelayState> state;
        TimerId timer = 0;
        int cancelId = 0;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            state->waiter = h;
            auto s = state;
            // The callback owns a share of the state rather than pointing at the awaiter, which
            // lives in the coroutine frame and may be gone once the waiter has resumed.
            timer = clock->startTimer(ms, [s] {
                if (s->fired || s->cancelled) return;
                s->fired = true;
                s->waiter.resume();
            });
            auto* c = clock;
            auto t = timer;
            cancelId = token.onCancel([s, c, t] {
                if (s->fired || s->cancelled) return;
                s->cancelled = true;
                c->cancelTimer(t);
                // Not on the canceller's stack: it may be in the middle of a destructor.
                resumeLater(s->waiter);
            });
        }
        void await_resume() {
            token.removeCallback(cancelId);
            if (state->cancelled) throw OperationCancelled();
        }
    };
    Awaiter awaiter{this, ms, token, state};
    co_await awaiter;
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Clock& Clock::instance() { return g_clock ? *g_clock : system(); }
void Clock::setInstance(Clock* clock) { g_clock = clock; }

struct SystemClock::Impl {
    QElapsedTimer elapsed;
    TimerId nextId = 1;
    std::unordered_map<TimerId, QTimer*> timers;
};

SystemClock::SystemClock() : _impl(std::make_unique<Impl>()) { _impl->elapsed.start(); }
SystemClock::~SystemClock() = default;

qint64 SystemClock::epochMs() const { return QDateTime::currentMSecsSinceEpoch(); }
qint64 SystemClock::monotonicMs() const { return _impl->elapsed.elapsed(); }

Clock::TimerId SystemClock::startTimer(qint64 ms, std::function<void()> callback) {
    TimerId id = _impl->nextId++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    _impl->timers[id] = timer;
    QObject::connect(timer, &QTimer::timeout, [this, id, timer, cb = std::move(callback)]() mutable {
        // Erased before the callback runs, so a cancelTimer for this id from inside it finds
        // nothing. The timer is still emitting, hence deleteLater.
        _impl->timers.erase(id);
        timer->deleteLater();
        auto run = std::move(cb);
        run();
    });
    // QTimer takes an int here: -5 becomes 0, and anything above 2147483647 ms is held at that
    // value.
    timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancelTimer(TimerId id) {
    auto it = _impl->timers.find(id);
    if (it == _impl->timers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    _impl->timers.erase(it);
}

} // namespace qn
