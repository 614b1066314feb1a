#pragma once
// Runs external programs with a fixed argv (never through a shell) and without the AppImage's
// library path, so system tools load their own libraries.
#include "core/async/task.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qn::native::linux_host {

struct ToolResult {
    bool started = false;
    bool timedOut = false;
    bool normalExit = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString startError;
    bool ok() const { return started && !timedOut && normalExit && exitCode == 0; }
};

// The environment for spawned programs: ours without LD_LIBRARY_PATH and LD_PRELOAD.
QProcessEnvironment toolEnvironment();
// Absolute path of a program found on PATH, or empty.
QString findProgram(const QString& name);
// Starts `program` (absolute path or a name looked up on PATH) and waits for it to end.
Task<ToolResult> runTool(QString program, QStringList args, int timeoutMs = 10000);

} // namespace qn::native::linux_host
