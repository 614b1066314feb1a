#include "services/vpn/linux_program_runner.h"

#include "core/platform/process_wait.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace qn {

Task<ProgramExit> SystemProgramRunner::run(QString program, QStringList args, int timeoutMs) {
    ProgramExit result;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(program);
    process.setArguments(args);
    const bool started = co_await startProcess(process, QIODevice::ReadOnly, timeoutMs);
    if (!started) co_return result;
    result.started = true;
    const bool finished = co_await waitForProcessFinished(process, timeoutMs);
    if (!finished) {
        // Ends with us: a program that overruns its time is killed, never left behind.
        process.kill();
        process.waitForFinished(1000);
        co_return result;
    }
    result.normalExit = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll().left(kMaxOutput);
    co_return result;
}

} // namespace qn
