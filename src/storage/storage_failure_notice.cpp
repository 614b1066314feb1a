/*
 * Holds at most one failure notice and passes it to the attached view; attach and report both end
 * in deliver, so whichever comes second triggers the message.
 */
#include "storage/storage_failure_notice.h"

#include "core/log/log.h"
#include "core/time/clock.h"

namespace qn {

StorageFailureNotice& StorageFailureNotice::instance() {
    static StorageFailureNotice notice;
    return notice;
}

void StorageFailureNotice::attach(StorageFailureView* view) {
    _view = view;
    deliver();
}

void StorageFailureNotice::report(StorageFailureKind kind, const Clock& clock) {
    const qint64 now = clock.monotonicMs();
    if (_pending) return;  // one notice waits for the view already
    // After a notice at 1000 ms, a report at 4000 is dropped and one at 6000 passes.
    if (_shownAtMs && now - *_shownAtMs < kRepeatAfterMs) return;
    _shownAtMs = now;
    _pending = kind;
    deliver();
}

void StorageFailureNotice::deliver() {
    if (!_view || !_pending) return;
    const auto kind = *_pending;
    // Cleared before the call, so a view that throws is not handed the same notice again.
    _pending.reset();
    try {
        _view->showSavingDisabled(kind);
    } catch (...) {
        log::warn(QStringLiteral("[Storage] could not show the storage failure message"));
    }
}

#ifdef QN_TEST_BUILD
void StorageFailureNotice::resetForTests() {
    _view = nullptr;
    _pending.reset();
    _shownAtMs.reset();
}
#endif

} // namespace qn
