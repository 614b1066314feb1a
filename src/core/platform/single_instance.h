#pragma once
// One instance per user: the first start holds a lock and listens on a local socket in a private
// directory; a later start asks it to come forward and leaves without touching anything else.
// The lock is an flock, which the kernel drops with its holder, so a killed instance leaves no
// stale lock behind (its socket file is replaced by the next first start).
#include <QObject>
#include <QString>

class QLocalServer;

namespace qn {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,     // this process is the instance; it listens for later starts
        handedOver,  // another instance runs and was asked to come forward
        unguarded,   // the directory or lock could not be used; run without a guard
    };
    static constexpr const char* kLockFile = "instance.lock";
    static constexpr const char* kSocketFile = "instance.sock";
    static constexpr int kHandOverTimeoutMs = 2000;

    // directory: an existing private (0700) directory of the user.
    explicit SingleInstance(QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim(int handOverTimeoutMs = kHandOverTimeoutMs);

signals:
    // A later start asked this instance to come forward.
    void activationRequested();

private:
    void onConnection();
    bool askToComeForward(int timeoutMs) const;

    QString _directory;
    int _lockFd = -1;
    QLocalServer* _server = nullptr;
};

} // namespace qn
