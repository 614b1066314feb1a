#include "services/update/update_service.h"

namespace qn {

UpdateService::~UpdateService() {
    if (_timer) _clock->cancelTimer(_timer);
}

void UpdateService::startAutomaticChecks(qint64 initialDelayMs, qint64 intervalMs) {
    if (_timer) _clock->cancelTimer(_timer);
    _intervalMs = intervalMs;
    _timer = _clock->startTimer(initialDelayMs, [this] {
        _timer = 0;
        _runAutomaticCheck();
    });
}

void UpdateService::_runAutomaticCheck() {
    // The release-feed check itself arrives with the updates feature.
}

} // namespace qn
