/*
 * Ties a notification feed to the current view context: binding a context captures the account's
 * scope, marks its feed read and starts a repeating one-minute refresh of the shown times. Feed
 * and poll service are looked up again on each use and may be null, so the actions test them
 * first. Opening an entry or the settings closes the screen before the next step starts.
 */
#include "screens/notifications/notification_centre_controller.h"

#include "core/async/spawn.h"
#include "screens/settings/settings_opener.h"

namespace qn {

NotificationCentreController::NotificationCentreController(QObject* parent) : QObject(parent) {}

NotificationCentreController::~NotificationCentreController() { stopTimeRefresh(); }

void NotificationCentreController::armTimeRefresh() {
    if (!_clock) return;
    _timeRefresh = _clock->startTimer(60'000, [this] {
        // The timer fires once; its id is cleared here and armTimeRefresh() starts the next one.
        _timeRefresh = 0;
        if (NotificationFeedModel* model = feed()) model->refreshTimes();
        armTimeRefresh();
    });
}

void NotificationCentreController::stopTimeRefresh() {
    if (_clock && _timeRefresh) _clock->cancelTimer(_timeRefresh);
    _timeRefresh = 0;
}

void NotificationCentreController::setContext(ViewContext* context) {
    if (_context == context) return;
    // Must run before _clock changes, because the timer id belongs to the old clock.
    stopTimeRefresh();
    _context = context;
    _clock = context ? context->services().clock : nullptr;
    armTimeRefresh();
    if (NotificationPollService* service = poll()) {
        _scope = service->captureScope();
        if (_scope) service->markAllFeedRead(_scope);
    }
    if (NotificationFeedModel* model = feed()) model->refreshTimes();
    emit contextChanged();
}

void NotificationCentreController::close() {
    if (_context && _context->navigator()->current() == Navigator::Route::NotificationCentre) _context->navigator()->pop();
}

void NotificationCentreController::clearAll() {
    if (NotificationPollService* service = poll(); service && _scope) service->clearFeed(*_scope);
    close();
}

void NotificationCentreController::openEntry(int row) {
    NotificationFeedModel* model = feed();
    if (!model || row < 0 || row >= model->count()) return;
    // Taken by value while the row index is known to be valid, so closing cannot affect it.
    const NotificationTapEvent event = model->items()[row].toTapEvent();
    close();
    if (NotificationPollService* service = poll()) service->emitTap(event);
}

void NotificationCentreController::openSettings() {
    if (!_context) return;
    close();
    // Through the settings opener, so that a narrow window's Save is saved and reaches the tunnel.
    spawn(QStringLiteral("NotificationCentre.openSettings"), SettingsOpener::openAndSave(_context, 0));
}

} // namespace qn
