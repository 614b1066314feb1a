/*
 * Runs a system tool to its end as a coroutine and reports the outcome in a ToolResult. runTool
 * resolves the name through findProgram and launches it with toolEnvironment; an early return
 * leaves the later fields at their defaults, so ok() holds only for a full run that exited with 0.
 */
#include "native/linux/tool_runner.h"

#include "core/platform/process_wait.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

namespace qn::native::linux_host {

QProcessEnvironment toolEnvironment() {
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("LD_LIBRARY_PATH");
    env.remove("LD_PRELOAD");
    return env;
}

QString findProgram(const QString& name) {
    if (name.contains('/')) {
        const QFileInfo fi(name);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(name);
}

Task<ToolResult> runTool(QString program, QStringList args, int timeoutMs) {
    ToolResult result;
    const QString resolved = findProgram(program);
    if (resolved.isEmpty()) {
        result.startError = program + " not found";
        co_return result;
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(resolved);
    process->setArguments(args);
    process->setProcessEnvironment(toolEnvironment());
    process->setStandardInputFile(QProcess::nullDevice());
    const bool started = co_await startProcess(*process, QIODevice::ReadWrite, timeoutMs);
    if (!started) {
        result.startError = process->errorString();
        co_return result;
    }
    result.started = true;
    // The start had its own timeoutMs, so 10000 can mean nearly 20 seconds in all.
    bool finished = co_await waitForProcessFinished(*process, timeoutMs);
    // The process may end just as the wait runs out; its state then decides.
    if (!finished && process->state() == QProcess::NotRunning) finished = true;
    if (!finished) {
        result.timedOut = true;
        // Blocks for up to 1000 ms so the killed process can be reaped before the QProcess is
        // destroyed.
        process->kill();
        process->waitForFinished(1000);
        co_return result;
    }
    result.normalExit = process->exitStatus() == QProcess::NormalExit;
    result.exitCode = process->exitCode();
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    co_return result;
}

} // namespace qn::native::linux_host
