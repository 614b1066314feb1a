#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qn {

class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("operation cancelled") {}
};

// A token observed by cancellable waits; a source cancels it. Copies share one state.
class CancellationToken {
public:
    CancellationToken() : _state(std::make_shared<State>()) {}
    bool isCancelled() const { return _state->cancelled; }
    void throwIfCancelled() const {
        if (_state->cancelled) throw OperationCancelled();
    }
    // Runs at once when already cancelled. Returns an id for removeCallback.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;
    void cancel() const;
    // Copies of one token are equal.
    bool operator==(const CancellationToken& o) const { return _state == o._state; }

private:
    struct State {
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> callbacks;
    };
    std::shared_ptr<State> _state;
};

} // namespace qn
