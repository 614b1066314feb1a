#pragma once
// The auto-saving cards' one road to the stored settings: the card's own keys go into the
// screen's working copy at once and are saved as a patch over the stored settings; the result is
// awaited, and a write that did not land is reported and the stored value shown again.
#include "core/async/task.h"
#include "core/json/json.h"
#include "services/settings/settings_service.h"

#include <QPointer>
#include <QString>

namespace qn {

class SettingsController;

namespace settings_cards {

// The current values in the working copy of the keys a patch names.
Json currentValues(const SettingsController& screen, const Json& patch);
void applyToCopy(SettingsController& screen, const Json& patch);
// Applies the patch to the working copy and awaits the save. False: the write did not land, the
// error notice is shown and the copy holds the previous values again.
Task<bool> saveCardKeys(QPointer<SettingsController> screen, Json patch, QString label,
                        SettingsWriteOrigin origin = SettingsWriteOrigin::user);

} // namespace settings_cards
} // namespace qn
