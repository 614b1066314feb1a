/*
 * Delivers keyring outcomes to an attached view and keeps track of what the application is waiting
 * for. report() drops a kind it has already seen, queues a new one and calls deliver(), which does
 * nothing while no view is attached. beginWait() and endWait() count the two sorts of wait
 * separately and emit waitChanged() only when the answer of wait() changes.
 */
#include "storage/keyring_notice.h"

#include "core/log/log.h"

#include <algorithm>

namespace qn {

KeyringNotice& KeyringNotice::instance() {
    static KeyringNotice notice;
    return notice;
}

void KeyringNotice::attach(KeyringNoticeView* view) {
    _view = view;
    deliver();
}

void KeyringNotice::report(KeyringNoticeKind kind) {
    if (!_reported.insert(kind).second) return;
    _pending.push_back(kind);
    deliver();
}

void KeyringNotice::deliver() {
    if (!_view) return;
    // The queue is emptied before the view is called, so a report() made from inside
    // showKeyringNotice() cannot disturb this loop.
    auto pending = std::move(_pending);
    _pending.clear();
    for (KeyringNoticeKind kind : pending) {
        try {
            _view->showKeyringNotice(kind);
        } catch (...) {
            log::warn(QStringLiteral("[SecureStorageService] could not show a keyring message"));
        }
    }
}

void KeyringNotice::beginWait(KeyringWait wait) {
    const KeyringWait before = this->wait();
    if (wait == KeyringWait::service) ++_serviceWaits;
    if (wait == KeyringWait::unlock) ++_unlockWaits;
    if (this->wait() != before) emit waitChanged();
}

void KeyringNotice::endWait(KeyringWait wait) {
    const KeyringWait before = this->wait();
    if (wait == KeyringWait::service) _serviceWaits = std::max(0, _serviceWaits - 1);
    if (wait == KeyringWait::unlock) _unlockWaits = std::max(0, _unlockWaits - 1);
    if (this->wait() != before) emit waitChanged();
}

KeyringWait KeyringNotice::wait() const {
    if (_unlockWaits > 0) return KeyringWait::unlock;
    if (_serviceWaits > 0) return KeyringWait::service;
    return KeyringWait::none;
}

#ifdef QN_TEST_BUILD
void KeyringNotice::resetForTests() {
    _view = nullptr;
    _reported.clear();
    _pending.clear();
    _serviceWaits = 0;
    _unlockWaits = 0;
}
#endif

} // namespace qn
