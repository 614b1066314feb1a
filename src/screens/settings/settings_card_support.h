#pragma once
// What the settings cards share: the remote lock of a control with its caption, the warning
// question, and the catalogue of the current language.
#include "core/async/task.h"

#include <QString>
#include <QVariantMap>

namespace qn {

class AppLocalizations;
class RemoteConfigService;

namespace settings_cards {

const AppLocalizations& texts();

struct Lock {
    bool locked = false;
    QString caption;  // "Managed by administrator", with the reason when one is given
};
// The first key's answer; the fallback key is asked only when the first is not forced.
Lock lockOf(const RemoteConfigService* remote, const QString& key, const QString& fallbackKey = {});
QVariantMap lockMap(const Lock& lock);

// The app-wide warning dialog: true only when the user confirmed.
Task<bool> showWarning(QString title, QString message, QString confirm, QString cancel);

} // namespace settings_cards
} // namespace qn
