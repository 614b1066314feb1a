#pragma once
// A flag that coroutines can wait for.
#include <coroutine>
#include <vector>

namespace qn {

class AsyncEvent {
public:
    bool isSet() const { return _set; }
    void set() {
        if (_set) return;
        _set = true;
        auto waiting = std::move(_waiters);
        _waiters.clear();
        for (auto h : waiting) h.resume();
    }
    void reset() { _set = false; }
    auto wait() {
        struct Awaiter {
            AsyncEvent* e;
            bool await_ready() const noexcept { return e->_set; }
            void await_suspend(std::coroutine_handle<> h) { e->_waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool _set = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace qn
