#pragma once
// The one ready signal of the key-value store: completed once, successfully or with the error of
// its initialisation. The first of markInitialized / markFailed wins.
#include "core/async/shared_future.h"

#include <QString>
#include <exception>

namespace qn {

class StorageInitService {
public:
    SharedFuture<void> ready() const { return _completer.future(); }
    bool isCompleted() const { return _completer.isCompleted(); }
    void markInitialized() { _completer.complete(); }
    void markFailed(std::exception_ptr error, const QString& stack = {}) {
        _stack = stack;
        _completer.completeError(std::move(error));
    }
    const QString& failureStack() const { return _stack; }

private:
    Completer<void> _completer;
    QString _stack;
};

} // namespace qn
