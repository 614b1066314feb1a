#include "screens/settings/update_settings_card_controller.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"

#include <algorithm>

namespace qn {

namespace {
QString originName(SettingsWriteOrigin origin) {
    switch (origin) {
    case SettingsWriteOrigin::user: return QStringLiteral("user");
    case SettingsWriteOrigin::localDevice: return QStringLiteral("localDevice");
    case SettingsWriteOrigin::syncDownload: return QStringLiteral("syncDownload");
    }
    return QStringLiteral("user");
}

Task<> saveCopy(AppStateService* app, SavedSettings settings, SettingsWriteOrigin origin) {
    try {
        const SettingsWriteResult result = co_await app->updateAndSaveSettings(std::move(settings), origin);
        Q_UNUSED(result);
        log::info("🔧 Update settings saved (origin: " + originName(origin) + ")");
    } catch (...) {
        log::info("Error saving update settings: " + describeException(std::current_exception()));
    }
}
} // namespace

const QStringList& UpdateSettingsCardController::intervalValues() {
    static const QStringList v = {"1h", "3h", "6h", "12h", "24h", "3d", "7d"};
    return v;
}

const QStringList& UpdateSettingsCardController::sourceValues() {
    static const QStringList v = {"auto", "direct", "custom"};
    return v;
}

UpdateSettingsCardController::UpdateSettingsCardController(QObject* parent) : QObject(parent) {}

void UpdateSettingsCardController::setContext(ViewContext* context) {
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
    if (s.appState && s.appState->savedSettingsNotifier.value()) load(*s.appState->savedSettingsNotifier.value());
    else emit changed();
}

void UpdateSettingsCardController::load(const SavedSettings& settings) {
    _settings = settings;
    // Longer periods of older versions are kept at a week.
    if (_settings.refreshInterval == "14d" || _settings.refreshInterval == "30d") {
        _settings.refreshInterval = QStringLiteral("7d");
        save(SettingsWriteOrigin::localDevice);
        log::info("🔄 Migrated legacy refresh interval to 7d");
    }
    emit changed();
}

void UpdateSettingsCardController::preview(const SavedSettings& settings, bool periodicLocked, bool intervalLocked) {
    _settings = settings;
    _periodicLock = {periodicLocked, std::nullopt};
    _intervalLock = {intervalLocked, std::nullopt};
    emit changed();
}

int UpdateSettingsCardController::intervalIndex() const { return std::max<int>(0, int(intervalValues().indexOf(_settings.refreshInterval))); }

int UpdateSettingsCardController::sourceIndex() const {
    // A stored value other than the three shows as automatic and stays until the user picks one.
    return std::max<int>(0, int(sourceValues().indexOf(_settings.githubSourceMode)));
}

QString UpdateSettingsCardController::periodicLockReason() const {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    return _periodicLock.reason ? l.managedByAdminReason(*_periodicLock.reason) : l.managedByAdmin();
}

QString UpdateSettingsCardController::intervalLockReason() const {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    return _intervalLock.reason ? l.managedByAdminReason(*_intervalLock.reason) : l.managedByAdmin();
}

void UpdateSettingsCardController::save(SettingsWriteOrigin origin) {
    ++_saves;
    AppStateService* app = _context ? _context->services().appState : nullptr;
    if (!app) return;
    spawn(QStringLiteral("UpdateSettingsCard.save"), saveCopy(app, _settings, origin));
}

void UpdateSettingsCardController::setPeriodicEnabled(bool on) {
    if (_periodicLock.active || on == _settings.enablePeriodicRefresh) return;
    _settings.enablePeriodicRefresh = on;
    emit changed();
    save(SettingsWriteOrigin::user);
}

void UpdateSettingsCardController::setIntervalIndex(int index) {
    if (_intervalLock.active || index < 0 || index >= intervalValues().size()) return;
    if (intervalValues().at(index) == _settings.refreshInterval) return;
    _settings.refreshInterval = intervalValues().at(index);
    emit changed();
    save(SettingsWriteOrigin::user);
}

void UpdateSettingsCardController::setSourceIndex(int index) {
    if (index < 0 || index >= sourceValues().size()) return;
    if (sourceValues().at(index) == _settings.githubSourceMode) return;
    _settings.githubSourceMode = sourceValues().at(index);
    emit changed();
    save(SettingsWriteOrigin::localDevice);
}

void UpdateSettingsCardController::setCustomUrl(const QString& url) {
    if (url == _settings.githubSourceCustomUrl) return;
    _settings.githubSourceCustomUrl = url;
    emit changed();
    save(SettingsWriteOrigin::localDevice);
}

} // namespace qn
