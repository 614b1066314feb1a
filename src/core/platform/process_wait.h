#pragma once
// Awaiting a QProcess without a nested event loop. Resumption always comes from the event loop,
// never from inside the signal that ended the wait.
#include "core/async/task.h"

#include <QIODevice>
#include <QProcess>

namespace qn {

// Starts the process and waits until it runs. False when it failed to start or did not start
// within timeoutMs.
Task<bool> startProcess(QProcess& process, QIODevice::OpenMode mode, int timeoutMs);

// Waits until the process has ended (normally or by a crash). False on time-out, or when the
// process object goes away first. A process that is not running counts as ended.
Task<bool> waitForProcessFinished(QProcess& process, int timeoutMs);

} // namespace qn
