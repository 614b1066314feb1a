#include "storage/storage_failure_notice.h"

#include "core/log/log.h"

namespace qn {

StorageFailureNotice& StorageFailureNotice::instance() {
    static StorageFailureNotice notice;
    return notice;
}

void StorageFailureNotice::attach(StorageFailureView* view) {
    _view = view;
    deliver();
}

void StorageFailureNotice::report(StorageFailureKind kind) {
    if (_reported) return;
    _reported = true;
    _pending = kind;
    deliver();
}

void StorageFailureNotice::deliver() {
    if (!_view || !_pending) return;
    const auto kind = *_pending;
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
    _reported = false;
}
#endif

} // namespace qn
