#pragma once
// One run of the proxy core as a child process: its output lines (kept for crash reports, never
// logged) and an awaitable end. The child ends when the application does: by the parent-death
// signal, and by its watcher where the kernel drops that signal (see CoreLifeline).
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif
#include "native/linux/core_lifeline.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <deque>

namespace qn::native::linux_host {

class CoreProcess : public QObject {
    Q_OBJECT
public:
    struct ExitInfo {
        bool failedToStart = false;
        bool crashed = false;  // ended by a signal
        int exitCode = -1;
        QString startError;
    };

    // `stopGraceMs`: how long the watcher waits after SIGTERM before SIGKILL once we are gone.
    CoreProcess(QString program, QStringList arguments, QString workingDirectory, int stopGraceMs = 5000);
    ~CoreProcess() override;

    // Secrets of the document the core runs (see documentSecrets): masked in every line kept or
    // passed on, so that no failure text or crash log carries them.
    void setSecrets(QStringList secrets) { _secrets = std::move(secrets); }
    void start();
    bool isRunning() const { return !_exit.isCompleted(); }
    const ExitInfo& exitInfo() const { return _exitInfo; }  // valid once ended
    qint64 pid() const { return _process.processId(); }
    const QString& program() const { return _program; }
    SharedFuture<ExitInfo> exited() const { return _exit.future(); }
    void terminate() { _process.terminate(); }
    void kill() { _process.kill(); }

#ifdef QN_TEST_BUILD
    // What the application's death looks like to the watcher, while the test lives on.
    void releaseLifelineForTests() { _lifeline.release(); }
#endif

    QStringList lastLines(int count = 50) const;
    int lineCount() const { return _lineCount; }
    bool sawLine(const QString& fragment) const;
    // The core's own account of a failure: its last FATAL or panic line, else its last line.
    QString failureText() const;

    enum class Ownership { owned, notOwned, unknown };
    // Whether this process holds the listening socket on 127.0.0.1:port; unknown when the system
    // does not let us look (a core with file capabilities hides its descriptors).
    Ownership ownsLoopbackListener(int port) const;

signals:
    void lineReceived(const QString& line);
    void finished();

private:
    void readOutput();
    void finish(ExitInfo info);

    QString _program;
    CoreLifeline _lifeline;  // before the process: it outlives the child's end
    QProcess _process;
    Completer<ExitInfo> _exit;
    ExitInfo _exitInfo;
    QByteArray _partial;
    std::deque<QString> _lines;
    QStringList _secrets;
    int _lineCount = 0;
};

} // namespace qn::native::linux_host
