/*
 * Leaves one short line about a fatal signal in a file that the next start reads. A start calls
 * takeRecord first and install second, since install truncates the same file. From then on
 * onFatalSignal works only with what install put into the static state: the open descriptor, the
 * buffer and the previous handlers.
 */
#include "services/telemetry/crash_signal_recorder.h"
#include "core/platform/regular_file.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace qn::crash_signal {

namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackBytes = 64 * 1024;

int g_fd = -1;
// Filled by install in the order of kSignals; the handler and uninstall rely on equal indexes.
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
// The longest record takes 46 bytes: 7 + 11 for the signal, 7 + 20 for the time and 1 for the
// newline.
char g_buffer[96];
alignas(16) char g_altStack[kAltStackBytes];

// Appends the decimal digits of value; async-signal-safe.
size_t putNumber(char* out, size_t at, long long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    // Negated as unsigned, because the smallest long long has no positive counterpart and negating
    // it would overflow.
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        // Digits come out last first, 12 as '2' then '1', and are copied back in reverse below.
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof(digits));
    if (negative) out[at++] = '-';
    while (n) out[at++] = digits[--n];
    return at;
}

size_t putText(char* out, size_t at, const char* text) {
    while (*text) out[at++] = *text++;
    return at;
}

void onFatalSignal(int sig) {
    if (g_fd >= 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        size_t n = 0;
        n = putText(g_buffer, n, "signal=");
        n = putNumber(g_buffer, n, sig);
        n = putText(g_buffer, n, " at_ms=");
        // 1700000000 s and 123456789 ns give 1700000000123.
        n = putNumber(g_buffer, n, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        g_buffer[n++] = '\n';
        // Written at offset 0 and then cut to n, so no tail of a longer record remains.
        if (pwrite(g_fd, g_buffer, n, 0) == ssize_t(n)) {
            if (ftruncate(g_fd, off_t(n)) == 0) fsync(g_fd);
        }
    }
    // The handler that was there before (the default action, or a sanitizer's) ends the process as
    // the signal would have; the signal is delivered again once this handler returns.
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    raise(sig);
}
} // namespace

std::optional<Record> takeRecord(const QString& path) {
    QFile file(path);
    if (!files::openRegularForRead(file)) return std::nullopt;
    const QByteArray text = file.read(256).trimmed();
    file.close();
    // Removed before it is parsed, so a malformed record is not met again at the next start.
    QFile::remove(path);
    if (text.isEmpty()) return std::nullopt;
    Record r;
    bool okSignal = false, okTime = false;
    for (const QByteArray& part : text.split(' ')) {
        if (part.startsWith("signal=")) r.signal = part.mid(7).toInt(&okSignal);
        else if (part.startsWith("at_ms=")) r.atMs = part.mid(6).toLongLong(&okTime);
    }
    if (!okSignal || !okTime || r.signal <= 0) return std::nullopt;
    return r;
}

bool install(const QString& path) {
    if (g_installed) return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Opened before the handlers are set, so a failure here leaves the signals untouched.
    g_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (g_fd < 0) return false;
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    sigaltstack(&stack, nullptr);  // a stack overflow still reaches the handler
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void uninstall() {
    if (!g_installed) return;
    // Handlers go back before the file closes; otherwise a signal in between would write to a
    // closed descriptor.
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    ::close(g_fd);
    g_fd = -1;
    g_installed = false;
}

} // namespace qn::crash_signal
