#pragma once
// CPU work handed to the thread pool while the caller goes on with its own. get() takes the
// result: it runs the work on the caller's thread when no helper has begun it (a busy pool never
// delays the caller more than doing it itself), else waits for the helper. The work may read what
// the caller keeps untouched until get() or the handle's end; the handle waits for a running helper
// before it goes.
#include <QThreadPool>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qn {

template <class T>
class Beside {
public:
    // Without `helper` the work waits for get() (small work costs less than handing it over).
    explicit Beside(std::function<T()> work, bool helper = true) : _state(std::make_shared<State>()) {
        _state->work = std::move(work);
        if (helper) QThreadPool::globalInstance()->start([state = _state] { state->runIfFirst(); });
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
        // Unclaimed work is dropped; claimed work may still read the caller's data, so it is waited for.
        int expected = kPending;
        if (!_state->phase.compare_exchange_strong(expected, kDone)) _state->awaitDone();
    }

    // Once only.
    T get() {
        _state->runIfFirst();
        _state->awaitDone();
        if (_state->error) std::rethrow_exception(_state->error);
        return std::move(*_state->result);
    }

private:
    static constexpr int kPending = 0, kRunning = 1, kDone = 2;
    struct State {
        std::function<T()> work;
        std::atomic<int> phase{kPending};
        std::optional<T> result;
        std::exception_ptr error;

        void runIfFirst() {
            int expected = kPending;
            if (!phase.compare_exchange_strong(expected, kRunning)) return;
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            work = nullptr;
            phase.store(kDone);
            phase.notify_all();
        }
        void awaitDone() {
            for (int now; (now = phase.load()) != kDone;) phase.wait(now);
        }
    };
    std::shared_ptr<State> _state;
};

} // namespace qn
