#pragma once
// Ties a page to the sign-in session it was opened in: live while the session-end count is the one
// the opener read and the page's own test holds; once ended it stays ended and calls the page back
// once, deferred to the event loop (never inside a notification or a read).
#include "core/async/liveness.h"
#include "storage/auth_session_generation.h"

#include <functional>

namespace qn {

class SessionEndGuard {
public:
    SessionEndGuard(std::function<bool()> isLive, std::function<void()> onEnded, quint64 capturedCount);
    ~SessionEndGuard();
    SessionEndGuard(const SessionEndGuard&) = delete;
    SessionEndGuard& operator=(const SessionEndGuard&) = delete;

    bool sessionIsLive();
    // From now on the end callback never runs and sessionIsLive answers false.
    void dispose();

private:
    void check();

    std::function<bool()> _isLive;
    std::function<void()> _onEnded;
    quint64 _captured;
    bool _ended = false;
    bool _disposed = false;
    AuthSessionGeneration::ListenerId _listener = 0;
    LivenessGuard _alive;
};

} // namespace qn
