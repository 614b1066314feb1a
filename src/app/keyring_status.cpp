/*
 * Turns the keyring's wait state into the number the window shows, and its outcomes into
 * message-line texts. A KeyringStatus re-reads the shared KeyringNotice on each waitChanged
 * signal, and show() emits only when the number differs. From idle, a wait for the service is
 * shown through a timer, so a short one stays invisible, while an unlock is shown at once.
 * installKeyringNoticeView() attaches a separate view object for the outcomes.
 */
#include "app/keyring_status.h"

#include "app/l10n_qml.h"
#include "services/ui/snackbar_service.h"
#include "storage/keyring_notice.h"

namespace qn {

KeyringStatus::KeyringStatus(QObject* parent) : QObject(parent) {
    connect(&KeyringNotice::instance(), &KeyringNotice::waitChanged, this, &KeyringStatus::follow);
    // A wait that began before this object existed sends no signal to it, so the state is read
    // once here.
    follow();
}

// The timer's callback holds `this`, so a pending one must be cancelled before the object goes.
KeyringStatus::~KeyringStatus() { stopDelay(); }

void KeyringStatus::stopDelay() {
    if (_delayClock && _delay) _delayClock->cancelTimer(_delay);
    _delayClock = nullptr;
    _delay = 0;
}

void KeyringStatus::follow() {
    switch (KeyringNotice::instance().wait()) {
    case KeyringWait::none:
        stopDelay();
        show(0);
        break;
    case KeyringWait::service:
        // With 1 shown or a timer pending nothing happens, so repeated signals do not push the
        // line back.
        if (_shown == 2) {
            show(1);  // the unlock was answered; the rest of the exchange goes on
        } else if (_shown == 0 && !_delay) {
            // Remembers which clock issued the id: setClock() may swap _clock before the cancel.
            _delayClock = _clock;
            _delay = _delayClock->startTimer(kServiceLineAfterMs, [this] {
                _delayClock = nullptr;
                _delay = 0;
                if (KeyringNotice::instance().wait() == KeyringWait::service) show(1);
            });
        }
        break;
    case KeyringWait::unlock:
        stopDelay();
        show(2);
        break;
    }
}

void KeyringStatus::show(int value) {
    if (_shown == value) return;
    _shown = value;
    emit waitingChanged();
}

namespace {
class SnackbarKeyringNoticeView final : public KeyringNoticeView {
public:
    void showKeyringNotice(KeyringNoticeKind kind) override {
        auto& catalogue = appLocalizationsQml()->catalogue();
        switch (kind) {
        case KeyringNoticeKind::sessionOnly:
            SnackbarService::instance().showInfo(catalogue.text(QStringLiteral("loginAccountNotRemembered")), kDurationMs);
            break;
        case KeyringNoticeKind::sessionOnlyUnencrypted:
            SnackbarService::instance().showError(catalogue.text(QStringLiteral("keyringUnencryptedSessionOnly")), kDurationMs);
            break;
        case KeyringNoticeKind::notAnswering:
            SnackbarService::instance().showError(catalogue.text(QStringLiteral("keyringNotAnswering")), kDurationMs);
            break;
        case KeyringNoticeKind::clearFailed:
            SnackbarService::instance().showError(catalogue.text(QStringLiteral("keyringClearFailed")), kLongDurationMs);
            break;
        case KeyringNoticeKind::unreadableAtStart:
            SnackbarService::instance().showError(catalogue.text(QStringLiteral("keyringUnreadableAtStart")), kDurationMs);
            break;
        }
    }

private:
    static constexpr qint64 kDurationMs = 10000;
    static constexpr qint64 kLongDurationMs = 20000;
};
} // namespace

void installKeyringNoticeView() {
    static SnackbarKeyringNoticeView view;
    KeyringNotice::instance().attach(&view);
}

} // namespace qn
