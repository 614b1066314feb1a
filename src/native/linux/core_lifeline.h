#pragma once
// Ends the core when the application is gone, however it went. The parent-death signal alone does
// not do it: the kernel clears it when the core is an executable with file capabilities (the TUN
// copy). So the core is watched by a small process forked off it before it runs: the watcher holds
// the reading end of a pipe whose only writer is the application, and when that end reports
// end-of-file (the application closed it or died) it sends the core SIGTERM, then SIGKILL after a
// grace period. The watcher is the core's child and dies with it.

namespace qn::native::linux_host {

class CoreLifeline {
public:
    CoreLifeline();
    ~CoreLifeline();
    CoreLifeline(const CoreLifeline&) = delete;
    CoreLifeline& operator=(const CoreLifeline&) = delete;

    bool isOpen() const { return _writeEnd >= 0; }
    // The reading end, for the child; both ends are close-on-exec, so the core never holds them.
    int readEnd() const { return _readEnd; }
    // Lets go of the application's end: a core still running is ended by its watcher.
    void release();

private:
    int _readEnd = -1;
    int _writeEnd = -1;
};

// In the forked child, right before it runs the core: starts the watcher. Only async-signal-safe
// calls, as the parent may hold locks of threads that do not exist in the child. Without a watcher
// (fork failed) the child still runs; the parent-death signal and the pid file remain.
void startCoreWatcher(int lifelineReadEnd, int graceMs) noexcept;

} // namespace qn::native::linux_host
