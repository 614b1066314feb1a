#pragma once
// The window's line about the keyring: shown while the application waits for it, the service
// after a moment (a quick answer shows nothing), the person's unlock at once.
#include "core/time/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qn {

class KeyringStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per window, reached through ViewContext")
    // 0 nothing, 1 waiting for the keyring to answer, 2 waiting for it to be unlocked.
    Q_PROPERTY(int waiting READ waiting NOTIFY waitingChanged)

public:
    static constexpr int kServiceLineAfterMs = 1000;
    explicit KeyringStatus(QObject* parent = nullptr);
    ~KeyringStatus() override;
    int waiting() const { return _shown; }
    // The clock the delay runs on: the application's (the system clock until one is handed in).
    void setClock(Clock& clock) { _clock = &clock; }

Q_SIGNALS:
    void waitingChanged();

private:
    void follow();
    void show(int value);
    void stopDelay();

    Clock* _clock = &Clock::system();
    Clock* _delayClock = nullptr;
    Clock::TimerId _delay = 0;
    int _shown = 0;
};

// Shows the keyring's outcomes on the message line in the current language (installed once).
void installKeyringNoticeView();

} // namespace qn
