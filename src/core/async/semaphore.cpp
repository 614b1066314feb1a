#include "core/async/semaphore.h"

namespace qn {

Task<> Semaphore::acquire(CancellationToken token) {
    token.throwIfCancelled();
    if (tryAcquire()) co_return;
    auto waiter = std::make_shared<Waiter>();
    struct Awaiter {
        Semaphore* sem;
        std::shared_ptr<Waiter> w;
        CancellationToken token;
        int cancelId = 0;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            w->handle = h;
            sem->_waiters.push_back(w);
            auto* s = sem;
            auto weak = std::weak_ptr<Waiter>(w);
            cancelId = token.onCancel([s, weak] {
                auto waiter = weak.lock();
                if (!waiter || waiter->granted || waiter->cancelled) return;
                waiter->cancelled = true;
                s->_waiters.remove(waiter);
                waiter->handle.resume();
            });
        }
        void await_resume() {
            token.removeCallback(cancelId);
            if (w->cancelled) throw OperationCancelled();
        }
    };
    Awaiter awaiter{this, waiter, token};
    co_await awaiter;
}

void Semaphore::release() {
    if (_waiters.empty()) {
        ++_permits;
        return;
    }
    auto next = _waiters.front();
    _waiters.pop_front();
    next->granted = true;
    next->handle.resume();
}

} // namespace qn
