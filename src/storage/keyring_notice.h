#pragma once
// What the person is told about the keyring: that the application waits for it (for the service to
// answer, or for the person to unlock it in the keyring's own prompt), and the few outcomes that
// change what the next start does. Storage code reports; the view side attaches what shows it.
// Each outcome is told once per run; one reported before anything is attached waits for it.
#include <QObject>
#include <set>
#include <vector>

namespace qn {

enum class KeyringWait { none, service, unlock };

enum class KeyringNoticeKind {
    // The sign-in is kept for this run only (the keyring refused it, is locked, or is not there).
    sessionOnly,
    // As above, because the keyring would not take it over an encrypted transfer.
    sessionOnlyUnencrypted,
    // A keyring exchange ended because the service did not answer.
    notAnswering,
    // A sign-out could not remove the account from the keyring; the next start tries again.
    clearFailed,
    // A start could not read the keyring (locked or unreachable): the person signs in again.
    unreadableAtStart,
};

class KeyringNoticeView {
public:
    virtual ~KeyringNoticeView() = default;
    virtual void showKeyringNotice(KeyringNoticeKind kind) = 0;
};

class KeyringNotice : public QObject {
    Q_OBJECT
public:
    static KeyringNotice& instance();

    // The view is not owned; nullptr detaches it.
    void attach(KeyringNoticeView* view);
    // Once per kind and run.
    void report(KeyringNoticeKind kind);
    bool hasReported(KeyringNoticeKind kind) const { return _reported.count(kind) > 0; }

    // What is waited for now: a prompt outranks a slow service. Balanced begin/end pairs.
    void beginWait(KeyringWait wait);
    void endWait(KeyringWait wait);
    KeyringWait wait() const;
#ifdef QN_TEST_BUILD
    void resetForTests();
#endif

Q_SIGNALS:
    void waitChanged();

private:
    void deliver();

    KeyringNoticeView* _view = nullptr;
    std::set<KeyringNoticeKind> _reported;
    std::vector<KeyringNoticeKind> _pending;
    int _serviceWaits = 0;
    int _unlockWaits = 0;
};

// Marks a wait for as long as it lives.
class KeyringWaitScope {
public:
    explicit KeyringWaitScope(KeyringWait wait) : _wait(wait) { KeyringNotice::instance().beginWait(wait); }
    ~KeyringWaitScope() { KeyringNotice::instance().endWait(_wait); }
    KeyringWaitScope(const KeyringWaitScope&) = delete;
    KeyringWaitScope& operator=(const KeyringWaitScope&) = delete;

private:
    KeyringWait _wait;
};

} // namespace qn
