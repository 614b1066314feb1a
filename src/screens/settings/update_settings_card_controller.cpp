/*
 * Turns the update card's controls into small JSON patches and saves each one on its own. Getters
 * read the screen's working copy, or the preview values when there is no screen; setters drop an
 * unchanged value, and a locked or out-of-range one where that can occur, before they call save().
 * The locks are read from the remote configuration when the context is set. A new screen or
 * revision also runs the interval migration, which waits until loading is over.
 */
#include "screens/settings/update_settings_card_controller.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "screens/settings/card_autosave.h"
#include "screens/settings/settings_controller.h"

#include <algorithm>

namespace qn {

namespace {
QString originName(SettingsWriteOrigin origin) {
    switch (origin) {
    case SettingsWriteOrigin::user: return QStringLiteral("user");
    case SettingsWriteOrigin::localDevice: return QStringLiteral("localDevice");
    case SettingsWriteOrigin::syncDownload: return QStringLiteral("syncDownload");
    }
    // Reached only by a value outside the enumerators; the name is used for the save's label
    // alone.
    return QStringLiteral("user");
}
} // namespace

const QStringList& UpdateSettingsCardController::intervalValues() {
    // The position is the dropdown index in both directions, so index 2 is "6h". Reordering the
    // list changes what an index saves.
    static const QStringList v = {"1h", "3h", "6h", "12h", "24h", "3d", "7d"};
    return v;
}

const QStringList& UpdateSettingsCardController::sourceValues() {
    // "custom" has to stay third, because customSource() compares the index with 2.
    static const QStringList v = {"auto", "direct", "custom"};
    return v;
}

UpdateSettingsCardController::UpdateSettingsCardController(QObject* parent) : SettingsCardController(parent) {}

void UpdateSettingsCardController::setContext(ViewContext* context) {
    // Setting the same context again does not read the locks again, and a null one leaves them as
    // they were.
    if (context == _context) return;
    _context = context;
    emit contextChanged();
    if (!context) return;
    const ViewServices& s = context->services();
    if (s.remote) {
        const auto lockOf = [&](const char* key) {
            const RemoteOverrideState state = s.remote->overrideFor(QString::fromLatin1(key));
            return Lock{state.active, state.reason};
        };
        _periodicLock = lockOf("intervals.enable_periodic_refresh_default");
        _intervalLock = lockOf("intervals.refresh_interval_default");
    }
    touch();
}

const SavedSettings& UpdateSettingsCardController::current() const { return _screen ? _screen->settings() : _preview; }

void UpdateSettingsCardController::onScreenRevision() {
    migrateLegacyInterval();
    touch();
}

// Longer periods of older versions are kept at a week, once the screen holds the stored settings.
void UpdateSettingsCardController::migrateLegacyInterval() {
    if (!_screen || _screen->loading()) return;
    const QString interval = _screen->settings().refreshInterval;
    // Once the copy reads "7d" this test ends the call, so running at each revision does not
    // repeat the save.
    if (interval != QLatin1String("14d") && interval != QLatin1String("30d")) return;
    save(Json{{"refreshInterval", "7d"}}, SettingsWriteOrigin::localDevice);
    log::info("🔄 Migrated legacy refresh interval to 7d");
}

void UpdateSettingsCardController::preview(const SavedSettings& settings, bool periodicLocked, bool intervalLocked) {
    _preview = settings;
    // Without a reason the lock shows the general administrator caption.
    _periodicLock = {periodicLocked, std::nullopt};
    _intervalLock = {intervalLocked, std::nullopt};
    touch();
}

// indexOf gives -1 for a value outside the list, and max turns that into 0: a stored "14d" shows
// as "1h" until it is migrated.
int UpdateSettingsCardController::intervalIndex() const { return std::max<int>(0, int(intervalValues().indexOf(current().refreshInterval))); }

int UpdateSettingsCardController::sourceIndex() const {
    // A stored value other than the three shows as automatic and stays until the user picks one.
    return std::max<int>(0, int(sourceValues().indexOf(current().githubSourceMode)));
}

QString UpdateSettingsCardController::periodicLockReason() const {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    return _periodicLock.reason ? l.managedByAdminReason(*_periodicLock.reason) : l.managedByAdmin();
}

QString UpdateSettingsCardController::intervalLockReason() const {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    return _intervalLock.reason ? l.managedByAdminReason(*_intervalLock.reason) : l.managedByAdmin();
}

void UpdateSettingsCardController::save(Json patch, SettingsWriteOrigin origin) {
    // Counted before the screen check, so previews and tests without a screen still see each
    // attempt.
    ++_saves;
    if (!_screen) return;
    const QString label = QStringLiteral("Update (origin: ") + originName(origin) + QStringLiteral(")");
    spawn(QStringLiteral("UpdateSettingsCard.save"), settings_cards::saveCardKeys(_screen, std::move(patch), label, origin));
}

void UpdateSettingsCardController::setPeriodicEnabled(bool on) {
    // The lock is checked here too, so a call that bypasses a disabled control changes nothing.
    if (_periodicLock.active || on == current().enablePeriodicRefresh) return;
    save(Json{{"enablePeriodicRefresh", on}}, SettingsWriteOrigin::user);
}

void UpdateSettingsCardController::setIntervalIndex(int index) {
    if (_intervalLock.active || index < 0 || index >= intervalValues().size()) return;
    // Compares the text and not the index: with an unlisted value stored, picking the first entry
    // still saves "1h" although the index shown was already 0.
    if (intervalValues().at(index) == current().refreshInterval) return;
    save(Json{{"refreshInterval", toStd(intervalValues().at(index))}}, SettingsWriteOrigin::user);
}

void UpdateSettingsCardController::setSourceIndex(int index) {
    if (index < 0 || index >= sourceValues().size()) return;
    if (sourceValues().at(index) == current().githubSourceMode) return;
    // Only the mode is patched, so the custom address stays stored while another source is chosen.
    save(Json{{"githubSourceMode", toStd(sourceValues().at(index))}}, SettingsWriteOrigin::localDevice);
}

void UpdateSettingsCardController::setCustomUrl(const QString& url) {
    // Text equal to the stored address starts no save.
    if (url == current().githubSourceCustomUrl) return;
    save(Json{{"githubSourceCustomUrl", toStd(url)}}, SettingsWriteOrigin::localDevice);
}

} // namespace qn
