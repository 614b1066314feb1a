#include "services/subscriptions/session_end_guard.h"

#include <QCoreApplication>
#include <QTimer>

namespace qn {

SessionEndGuard::SessionEndGuard(std::function<bool()> isLive, std::function<void()> onEnded, quint64 capturedCount)
    : _isLive(std::move(isLive)), _onEnded(std::move(onEnded)), _captured(capturedCount) {
    _listener = AuthSessionGeneration::addEndedListener([this] { check(); });
    check();
}

SessionEndGuard::~SessionEndGuard() { dispose(); }

bool SessionEndGuard::sessionIsLive() {
    check();
    return !_disposed && !_ended;
}

void SessionEndGuard::dispose() {
    if (_disposed) return;
    _disposed = true;
    AuthSessionGeneration::removeEndedListener(_listener);
}

void SessionEndGuard::check() {
    if (_disposed || _ended) return;
    if (AuthSessionGeneration::endCount() == _captured && (!_isLive || _isLive())) return;
    _ended = true;
    // Deferred to the event loop; a guard disposed or gone by then calls nobody back.
    const Liveness alive = _alive.watch();
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
        if (alive && !_disposed && _onEnded) _onEnded();
    });
}

} // namespace qn
