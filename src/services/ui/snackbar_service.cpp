#include "services/ui/snackbar_service.h"

#include "core/service_root.h"

namespace qn {

SnackbarService::SnackbarService(Clock* clock, QObject* parent) : QObject(parent), _clock(clock) {}

SnackbarService::~SnackbarService() {
    if (_hideTimer) clock().cancelTimer(_hideTimer);
}

SnackbarService& SnackbarService::instance() {
    return RootInstance<SnackbarService>::get("SnackbarService");
}

void SnackbarService::showError(const QString& message, qint64 durationMs) { show(SnackbarVariant::error, message, durationMs); }
void SnackbarService::showInfo(const QString& message, qint64 durationMs) { show(SnackbarVariant::info, message, durationMs); }
void SnackbarService::showSuccess(const QString& message, qint64 durationMs) { show(SnackbarVariant::success, message, durationMs); }

void SnackbarService::show(SnackbarVariant variant, const QString& message, qint64 durationMs) {
    if (message.trimmed().isEmpty()) return;
    const qint64 now = clock().monotonicMs();
    if (message == _lastText && _lastShownAtMs && now - *_lastShownAtMs < kDuplicateWindowMs) return;
    _lastText = message;
    _lastShownAtMs = now;
    if (_hideTimer) clock().cancelTimer(_hideTimer);
    _hideTimer = 0;
    // A new message replaces the one on screen.
    _variant = variant;
    _text = message;
    _visible = true;
    emit changed();
    if (durationMs > 0) {
        _hideTimer = clock().startTimer(durationMs, [this] {
            _hideTimer = 0;
            hide();
        });
    }
}

void SnackbarService::hide() {
    if (_hideTimer) clock().cancelTimer(_hideTimer);
    _hideTimer = 0;
    if (!_visible) return;
    _visible = false;
    emit changed();
}

} // namespace qn
