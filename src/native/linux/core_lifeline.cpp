#include "native/linux/core_lifeline.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
// Raw system calls only: the forked child of a threaded process must not take a lock (allocator,
// fork handlers, sanitizer) that another thread held at the fork.
long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) noexcept {
    return ::syscall(number, a, b, c, d, e);
}

// Descriptors of the application (sockets, the single-instance lock, the core's output pipe) must
// not stay open in the watcher: a peer would not see them close, and the lock would outlive us.
void closeAllBut(int keep) noexcept {
    const auto closeRange = [](unsigned long first, unsigned long last) {
        if (first > last) return;
        if (sys(SYS_close_range, long(first), long(last), 0) == 0) return;
        for (unsigned long fd = first; fd <= last && fd < 65536; ++fd) sys(SYS_close, long(fd));
    };
    if (keep > 0) closeRange(0, unsigned(keep) - 1);
    closeRange(unsigned(keep) + 1, ~0U);
}

[[noreturn]] void leave() noexcept {
    for (;;) sys(SYS_exit_group, 0);
}

[[noreturn]] void watch(int lifeline, long core, int graceMs) noexcept {
    // The core is our parent: when it ends, so do we, and no other process can take its pid
    // while we are its child.
    sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (sys(SYS_getppid) != core) leave();
    closeAllBut(lifeline);
    // Handlers and mask come from the application: the watcher reacts to nothing but its pipe
    // (a terminal's Ctrl+C goes to the application, which stops the core itself).
    struct {
        void* handler;
        unsigned long flags;
        void* restorer;
        unsigned long mask;
    } ignore{reinterpret_cast<void*>(SIG_IGN), 0, nullptr, 0};  // the kernel's own layout
    for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE})
        sys(SYS_rt_sigaction, signal, long(&ignore), 0, sizeof ignore.mask);
    const unsigned long noSignals = 0;
    sys(SYS_rt_sigprocmask, SIG_SETMASK, long(&noSignals), 0, sizeof noSignals);
    pollfd p{lifeline, POLLIN, 0};
    // Nobody writes: any readiness is end-of-file, the application's end is closed.
    while (sys(SYS_ppoll, long(&p), 1, 0, 0, 0) < 0 && errno == EINTR) {
    }
    if (sys(SYS_getppid) != core) leave();
    sys(SYS_kill, core, SIGTERM);
    timespec left{graceMs / 1000, long(graceMs % 1000) * 1000000L};
    while (sys(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, long(&left), long(&left)) < 0 && errno == EINTR) {
    }
    if (sys(SYS_getppid) == core) sys(SYS_kill, core, SIGKILL);
    leave();
}
} // namespace

CoreLifeline::CoreLifeline() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    _readEnd = fds[0];
    _writeEnd = fds[1];
}

CoreLifeline::~CoreLifeline() {
    release();
    if (_readEnd >= 0) ::close(_readEnd);
}

void CoreLifeline::release() {
    if (_writeEnd < 0) return;
    ::close(_writeEnd);
    _writeEnd = -1;
}

void startCoreWatcher(int lifelineReadEnd, int graceMs) noexcept {
    if (lifelineReadEnd < 0) return;
    const long core = sys(SYS_getpid);
    // A plain fork without the C library's fork handlers (see sys).
    if (sys(SYS_clone, SIGCHLD) == 0) watch(lifelineReadEnd, core, graceMs);
}

} // namespace qn::native::linux_host
