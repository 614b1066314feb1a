/*
 * Shows one short message at a time and drops repeats that come too soon. The show variants all
 * end in show(), which checks for blank text and duplicates, closes the current message, fills in
 * the new one, signals the views and starts the timer that hides it. A table of normalised keys
 * and monotonic times serves the duplicate check and is pruned as it is used. The message fields,
 * the timer id and the visible flag belong together: hide() clears the timer and the flag but
 * leaves the text in place.
 */
#include "services/ui/snackbar_service.h"

#include "core/log/log.h"
#include "core/service_root.h"
#include "utils/server_html.h"

#include <QRegularExpression>

namespace qn {

SnackbarService::SnackbarService(Clock& clock, QObject* parent) : QObject(parent), _clock(&clock) {}

SnackbarService::~SnackbarService() {
    // The timer's callback captures this, so a pending one must not outlive the object.
    if (_hideTimer) clock().cancelTimer(_hideTimer);
}

SnackbarService& SnackbarService::instance() {
    return RootInstance<SnackbarService>::get("SnackbarService");
}

void SnackbarService::showError(const QString& message, qint64 durationMs, qint64 throttleMs) {
    show(SnackbarVariant::error, message, durationMs, throttleMs);
}
void SnackbarService::showInfo(const QString& message, qint64 durationMs, qint64 throttleMs, const QString& actionLabel) {
    show(SnackbarVariant::info, message, durationMs, throttleMs, actionLabel);
}
void SnackbarService::showSuccess(const QString& message, qint64 durationMs) { show(SnackbarVariant::success, message, durationMs); }

namespace {
QString variantName(SnackbarVariant variant) {
    switch (variant) {
    case SnackbarVariant::info: return QStringLiteral("info");
    case SnackbarVariant::success: return QStringLiteral("success");
    case SnackbarVariant::error: break;
    }
    return QStringLiteral("error");
}
} // namespace

// The kind is part of the key, so an error and an info with the same text do not suppress each
// other. The error "  No   Route " gives "error:no route".
QString SnackbarService::throttleKey(SnackbarVariant variant, const QString& message) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString text = message.trimmed().toLower();
    text.replace(spaces, QStringLiteral(" "));
    return variantName(variant) + u':' + text;
}

void SnackbarService::show(SnackbarVariant variant, const QString& message, qint64 durationMs, qint64 throttleMs,
                           const QString& actionLabel) {
    if (message.trimmed().isEmpty()) {
        log::info(QStringLiteral("SnackbarService: Attempted to show empty message with no content"));
        return;
    }
    const QString key = throttleKey(variant, message);
    const qint64 now = clock().monotonicMs();
    // With a window of 2000 ms and a message shown at 10000, a repeat at 11500 is dropped and one
    // at 12000 is shown. A dropped repeat does not renew the time, so a steady stream still gets
    // through once per window.
    if (const auto it = _lastShown.constFind(key); it != _lastShown.constEnd() && now - *it < throttleMs) {
        log::info(QStringLiteral("SnackbarService: Throttled duplicate message: ") + message);
        return;
    }
    // Cancels the previous message's timer, which would otherwise close the new message too early.
    hide();
    if (!_hostMounted) {
        log::info(QStringLiteral("SnackbarService: NO scaffold messenger — %1 message was NOT shown: %2").arg(variantName(variant), message));
    } else {
        _variant = variant;
        // The line may carry the service's words: a line's worth reaches the layout.
        _text = boundedServerText(message, kSnackbarMaxText);
        // An info or success message without a label gets no button, while an error without one
        // gets the dismiss text.
        if (!actionLabel.isEmpty() || variant != SnackbarVariant::error) _actionLabel = actionLabel;
        else _actionLabel = _dismissText ? _dismissText() : QStringLiteral("Dismiss");
        _visible = true;
        emit changed();
        // Every message closes by itself, also one with a button.
        if (durationMs > 0) {
            // Started only for a positive duration; otherwise the message stays until hide() or
            // the next message.
            _hideTimer = clock().startTimer(durationMs, [this] {
                // The timer has already fired, so its id is cleared first and hide() does not try
                // to cancel it.
                _hideTimer = 0;
                hide();
            });
        }
    }
    _lastShown.insert(key, now);
    // The entry just inserted has age 0 and survives. erase() returns the next position, so the
    // iterator is advanced only when nothing was removed.
    for (auto it = _lastShown.begin(); it != _lastShown.end();) {
        if (now - *it > kDuplicateTableLifeMs) it = _lastShown.erase(it);
        else ++it;
    }
    log::info(QStringLiteral("SnackbarService: Showed %1 message: %2").arg(variantName(variant), message));
}

bool SnackbarService::showApiPathHintIfNeeded(const QString& error, const QString& hint, const QString& actionLabel,
                                              const QString& fallbackHint) {
    // Matches the phrase anywhere in the error, in any letter case. Other errors leave the current
    // message untouched.
    if (!error.toLower().contains(QStringLiteral("no working api path available"))) return false;
    const QString text = hint.trimmed().isEmpty() ? fallbackHint : hint;
    showInfo(text, kApiPathHintDurationMs, kDuplicateWindowMs, actionLabel);
    // True means the error was recognised, even if the duplicate check kept the hint from being
    // shown again.
    return true;
}

void SnackbarService::hide() {
    if (_hideTimer) clock().cancelTimer(_hideTimer);
    _hideTimer = 0;
    // Without a visible message no signal is sent, so repeated calls do not disturb the views.
    if (!_visible) return;
    _visible = false;
    emit changed();
}

} // namespace qn
