#pragma once
// Runs a system program with a fixed argv (never through a shell), bounded in time and output.
// The Linux rights and runtime services probe and prepare with it; tests hand in a script.
#include "core/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qn {

struct ProgramExit {
    bool started = false;  // false: the program could not be started (missing, not executable)
    bool normalExit = false;
    int exitCode = -1;
    QByteArray output;  // standard output and error together, at most kMaxOutput bytes
    bool ok() const { return started && normalExit && exitCode == 0; }
};

class ProgramRunner {
public:
    static constexpr qsizetype kMaxOutput = 64 * 1024;
    virtual ~ProgramRunner() = default;
    virtual Task<ProgramExit> run(QString program, QStringList args, int timeoutMs) = 0;
};

// QProcess without the AppImage's library path, so system tools load their own libraries.
class SystemProgramRunner final : public ProgramRunner {
public:
    Task<ProgramExit> run(QString program, QStringList args, int timeoutMs) override;
};

} // namespace qn
