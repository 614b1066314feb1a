/*
 * Registered callbacks run on the stack of whoever calls cancel(), once, and the flag is set
 * before they run, so one registered from inside a callback runs immediately.
 */
#include "core/async/cancellation.h"

namespace qn {

int CancellationToken::onCancel(std::function<void()> callback) const {
    if (_state->cancelled) {
        callback();
        // Ids start at 1, so passing this 0 to removeCallback() matches nothing.
        return 0;
    }
    int id = _state->nextId++;
    _state->callbacks.emplace_back(id, std::move(callback));
    return id;
}

void CancellationToken::removeCallback(int id) const {
    auto& cbs = _state->callbacks;
    for (auto it = cbs.begin(); it != cbs.end(); ++it) {
        if (it->first == id) {
            cbs.erase(it);
            return;
        }
    }
}

void CancellationToken::cancel() const {
    if (_state->cancelled) return;
    _state->cancelled = true;
    auto callbacks = std::move(_state->callbacks);
    _state->callbacks.clear();
    for (auto& [id, cb] : callbacks) cb();
}

} // namespace qn
