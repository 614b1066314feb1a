/*
 * Links the side that produces a result with the coroutines awaiting it through one shared
 * FutureState. Awaiting stores the coroutine's handle unless the result is already there;
 * completing, failing or dropping the last Completer records the outcome, marks it done and passes
 * the stored handles to resumeLater(). The first outcome stands and later attempts answer false.
 * The state has no lock, so its completers and waiters belong on one thread.
 */
#pragma once
// A result that several callers await (single-flight). The Completer side sets it once; waiters
// resume from the event loop. When every Completer of a result is gone without setting it, the
// waiters fail with BrokenPromise instead of waiting for ever.
#include "core/async/resume.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace qn {

class BrokenPromise : public std::logic_error {
public:
    BrokenPromise() : std::logic_error("result dropped without an answer") {}
};

namespace detail {
template <typename T>
struct FutureState {
    // void cannot be stored, so a bool takes its place; whether a result has arrived is told by
    // done, not by this field.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    // Copying a Completer adds one and moving it changes nothing: one Completer, copied once and
    // then moved, leaves 2.
    int completers = 0;
    std::vector<std::coroutine_handle<>> waiters;

    void resumeAll() {
        // Moved to a local first: without an application, resumeLater() may run a coroutine right
        // here, and that may release the state holding the vector.
        auto waiting = std::move(waiters);
        waiters.clear();
        for (auto h : waiting) resumeLater(h);
    }
};
} // namespace detail

template <typename T>
class SharedFuture {
public:
    SharedFuture() = default;
    explicit SharedFuture(std::shared_ptr<detail::FutureState<T>> s) : _state(std::move(s)) {}

    bool isValid() const { return bool(_state); }
    bool isDone() const { return _state && _state->done; }
    bool hasError() const { return _state && _state->done && _state->error; }

    auto operator co_await() const {
        struct Awaiter {
            // The awaiter's own reference keeps the result readable after the future and the
            // completers are gone.
            std::shared_ptr<detail::FutureState<T>> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
            T await_resume() const {
                if (state->error) std::rethrow_exception(state->error);
                // Each awaiter receives a copy, since others may still have to read the value; T
                // must therefore be copyable.
                if constexpr (!std::is_void_v<T>) return *state->value;
            }
        };
        // Thrown before anything suspends; await_ready() relies on a non-null state.
        if (!_state) throw std::logic_error("awaiting an empty SharedFuture");
        return Awaiter{_state};
    }

private:
    std::shared_ptr<detail::FutureState<T>> _state;
};

template <typename T>
class Completer {
public:
    Completer() : _state(std::make_shared<detail::FutureState<T>>()) { _state->completers = 1; }
    Completer(const Completer& o) : _state(o._state) {
        if (_state) ++_state->completers;
    }
    // The count moves along with the reference, and the source, now without a state, drops nothing
    // when it is destroyed.
    Completer(Completer&& o) noexcept : _state(std::move(o._state)) {}
    Completer& operator=(const Completer& o) {
        if (this != &o) {
            // Letting go of the old result may fail its waiters, if this was its last Completer
            // and it has no answer yet.
            drop();
            _state = o._state;
            if (_state) ++_state->completers;
        }
        return *this;
    }
    Completer& operator=(Completer&& o) noexcept {
        if (this != &o) {
            drop();
            _state = std::move(o._state);
        }
        return *this;
    }
    ~Completer() { drop(); }

    SharedFuture<T> future() const { return SharedFuture<T>(_state); }
    bool isCompleted() const { return _state->done; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) {
        if (_state->done) return false;
        _state->value = std::move(value);
        // Set before the waiters are released, as they may resume at once and read the state.
        _state->done = true;
        _state->resumeAll();
        return true;
    }
    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() {
        if (_state->done) return false;
        _state->done = true;
        _state->resumeAll();
        return true;
    }
    bool completeError(std::exception_ptr e) {
        if (_state->done) return false;
        _state->error = std::move(e);
        _state->done = true;
        _state->resumeAll();
        return true;
    }

private:
    void drop() noexcept {
        auto state = std::move(_state);
        // With two completers the first drop goes from 2 to 1 and returns; the second reaches 0
        // and fails the waiters, unless the result is already done.
        if (!state || --state->completers > 0 || state->done) return;
        state->error = std::make_exception_ptr(BrokenPromise());
        state->done = true;
        state->resumeAll();
    }
    std::shared_ptr<detail::FutureState<T>> _state;
};

} // namespace qn
