#pragma once
// Whether an object is still there after a co_await. The object owns a LivenessGuard; its
// coroutines keep a Liveness taken before they suspend and check it when they resume.
#include <memory>

namespace qn {

class Liveness {
public:
    Liveness() = default;  // never alive
    bool isAlive() const { return _flag && *_flag; }
    explicit operator bool() const { return isAlive(); }

private:
    friend class LivenessGuard;
    explicit Liveness(std::shared_ptr<const bool> flag) : _flag(std::move(flag)) {}
    std::shared_ptr<const bool> _flag;
};

class LivenessGuard {
public:
    LivenessGuard() = default;
    LivenessGuard(const LivenessGuard&) = delete;
    LivenessGuard& operator=(const LivenessGuard&) = delete;
    ~LivenessGuard() { revoke(); }

    Liveness watch() const { return Liveness(_flag); }
    bool isAlive() const { return *_flag; }
    // Ends liveness early, e.g. first thing in the owner's destructor.
    void revoke() noexcept { *_flag = false; }

private:
    std::shared_ptr<bool> _flag = std::make_shared<bool>(true);
};

} // namespace qn
