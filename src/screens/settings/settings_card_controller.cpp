/*
 * Ties a card to its screen through one stored connection, which turns the screen's revision
 * signal into onScreenRevision and moves along when the screen is swapped.
 */
#include "screens/settings/settings_card_controller.h"

#include "screens/settings/settings_controller.h"

namespace qn {

SettingsCardController::SettingsCardController(QObject* parent) : QObject(parent) {}
SettingsCardController::~SettingsCardController() { disconnect(_screenRevision); }

void SettingsCardController::setScreen(SettingsController* screen) {
    if (_screen == screen) return;
    // Dropped before the swap, or the previous screen would go on refreshing this card.
    disconnect(_screenRevision);
    _screen = screen;
    if (_screen) _screenRevision = connect(_screen, &SettingsController::revisionChanged, this, [this] { onScreenRevision(); });
    emit screenChanged();
    emit changed();
    onScreenSet();
}

SavedSettings* SettingsCardController::settings() const { return _screen ? &_screen->settings() : nullptr; }

} // namespace qn
