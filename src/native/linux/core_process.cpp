#include "native/linux/core_process.h"

#include "native/linux/document_secrets.h"
#include "core/platform/regular_file.h"

#include "native/linux/tool_runner.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr int kKeptLines = 200;

QString stripAnsi(QString line) {
    static const QRegularExpression ansi("\x1B\\[[0-9;]*[A-Za-z]");
    return line.remove(ansi);
}
} // namespace

CoreProcess::CoreProcess(QString program, QStringList arguments, QString workingDirectory, int stopGraceMs)
    : _program(program) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setWorkingDirectory(workingDirectory);
    _process.setProcessEnvironment(toolEnvironment());
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardInputFile(QProcess::nullDevice());
    // The core must not outlive us (a kill -9 leaves no chance to stop it). SIGTERM lets it take
    // its routes down; it exits on its own within its stop timeout. A parent that died before the
    // request took effect is caught by the parent check. The kernel drops the request for a binary
    // with file capabilities (the TUN copy): the watcher covers that one, and the pid file sweep at
    // the next start covers a watcher that could not be started.
    const pid_t parent = ::getpid();
    const int lifeline = _lifeline.readEnd();
    _process.setChildProcessModifier([parent, lifeline, stopGraceMs]() {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        startCoreWatcher(lifeline, stopGraceMs);
    });
    connect(&_process, &QProcess::readyReadStandardOutput, this, &CoreProcess::readOutput);
    connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        readOutput();
        if (!_partial.isEmpty()) {
            _partial.append('\n');
            readOutput();
        }
        finish(ExitInfo{false, status == QProcess::CrashExit, code, {}});
    });
    connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(ExitInfo{true, false, -1, _process.errorString()});
    });
}

CoreProcess::~CoreProcess() {
    disconnect(&_process, nullptr, this, nullptr);
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

void CoreProcess::start() { _process.start(QIODevice::ReadOnly); }

void CoreProcess::readOutput() {
    _partial.append(_process.readAllStandardOutput());
    qsizetype newline;
    while ((newline = _partial.indexOf('\n')) >= 0) {
        QString line = redactSecrets(stripAnsi(QString::fromUtf8(_partial.left(newline))), _secrets).trimmed();
        _partial.remove(0, newline + 1);
        if (line.isEmpty()) continue;
        _lines.push_back(line);
        ++_lineCount;
        if (_lines.size() > size_t(kKeptLines)) _lines.pop_front();
        emit lineReceived(line);
    }
}

void CoreProcess::finish(ExitInfo info) {
    if (_exit.isCompleted()) return;
    _lifeline.release();
    _exitInfo = info;
    _exit.complete(std::move(info));
    emit finished();
}

QStringList CoreProcess::lastLines(int count) const {
    QStringList out;
    const int start = std::max(0, int(_lines.size()) - count);
    for (int i = start; i < int(_lines.size()); ++i) out << _lines[size_t(i)];
    return out;
}

bool CoreProcess::sawLine(const QString& fragment) const {
    return std::any_of(_lines.begin(), _lines.end(), [&](const QString& l) { return l.contains(fragment); });
}

QString CoreProcess::failureText() const {
    static const QRegularExpression fatal("^(?:.*?\\s)?(?:FATAL|PANIC)(?:\\[\\d+\\])?\\s+(.*)$");
    for (auto it = _lines.rbegin(); it != _lines.rend(); ++it) {
        const auto m = fatal.match(*it);
        if (m.hasMatch()) return m.captured(1).trimmed();
    }
    for (const QString& l : _lines)
        if (l.startsWith("panic:")) return l;
    return _lines.empty() ? QString() : _lines.back();
}

CoreProcess::Ownership CoreProcess::ownsLoopbackListener(int port) const {
    const qint64 p = pid();
    if (p <= 0 || !isRunning() || port <= 0) return Ownership::notOwned;
    // Bounded reads: the socket table and the descriptor list come from the system.
    constexpr qint64 kMaxTableBytes = 8 * 1024 * 1024;
    constexpr int kMaxDescriptors = 65536;
    QFile table("/proc/net/tcp");
    if (!files::openRegularForRead(table)) return Ownership::unknown;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QSet<QByteArray> inodes;
    for (const QByteArray& line : table.read(kMaxTableBytes).split('\n')) {  // /proc files report no size
        const QList<QByteArray> f = line.simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (f.size() > 9 && f[1] == local && f[3] == "0A") inodes.insert("socket:[" + f[9] + "]");
    }
    if (inodes.isEmpty()) return Ownership::notOwned;
    const QByteArray fdDir = QFile::encodeName(QString("/proc/%1/fd").arg(p));
    DIR* dir = ::opendir(fdDir.constData());
    if (!dir) return errno == EACCES || errno == EPERM ? Ownership::unknown : Ownership::notOwned;
    int seen = 0;
    bool owned = false;
    while (const dirent* e = ::readdir(dir)) {
        if (++seen > kMaxDescriptors) break;
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n > 0 && inodes.contains(QByteArray(target, int(n)))) {
            owned = true;
            break;
        }
    }
    ::closedir(dir);
    if (owned) return Ownership::owned;
    return Ownership::notOwned;
}

} // namespace qn::native::linux_host
