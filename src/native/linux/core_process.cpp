#include "native/linux/core_process.h"

#include "native/linux/tool_runner.h"

#include <QRegularExpression>

namespace qn::native::linux_host {

namespace {
constexpr int kKeptLines = 200;

QString stripAnsi(QString line) {
    static const QRegularExpression ansi("\x1B\\[[0-9;]*[A-Za-z]");
    return line.remove(ansi);
}
} // namespace

CoreProcess::CoreProcess(QString program, QStringList arguments, QString workingDirectory) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setWorkingDirectory(workingDirectory);
    _process.setProcessEnvironment(toolEnvironment());
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardInputFile(QProcess::nullDevice());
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
        QString line = stripAnsi(QString::fromUtf8(_partial.left(newline))).trimmed();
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

} // namespace qn::native::linux_host
