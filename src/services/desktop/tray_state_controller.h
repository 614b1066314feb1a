/*
 * Links the tray to services it does not own: the settings, remote configuration, application
 * state and update pointers are borrowed and must stay valid while they are set here. Bind and
 * attach calls register for changes, the callback reports them, and snapshot is then called for
 * the new content.
 */
#pragma once
// Follows the application state, the tunnel and the update service for the tray, and takes the
// snapshot each menu is built from.
#include "core/async/task.h"
#include "models/saved_settings.h"
#include "services/desktop/tray_menu_presenter.h"

#include <functional>
#include <optional>

namespace qn {

class AppStateService;
class RemoteConfigLookup;
class SettingsService;
class UpdateService;

class TrayStateController {
public:
    using RequestRebuild = std::function<void(bool immediate)>;
    TrayStateController(SettingsService* settings, const RemoteConfigLookup* remote, RequestRebuild requestRebuild);
    ~TrayStateController();
    // Replaces the pointers only; the cache and the bound state stay as they are, and no rebuild
    // is requested.
    void setCollaborators(SettingsService* settings, const RemoteConfigLookup* remote) {
        _settings = settings;
        _remote = remote;
    }

    // Nested binds of one application state count; binding another moves the listeners to it.
    void bindAppStateService(AppStateService* appState);
    // Ignored for null or for a state other than the bound one.
    void unbindAppStateService(AppStateService* appState);
    void attachUpdateService(UpdateService* updates);
    AppStateService* appState() const { return _appState; }
    UpdateService* updateService() const { return _updates; }
    const RemoteConfigLookup* remoteConfig() const { return _remote; }

    Task<TraySnapshot> snapshot(TrayStrings strings);
    VpnConnectionState vpnState() const;
    bool canInitiateConnection() const;
    Task<SavedSettings> getSettings();
    Task<bool> saveSettings(SavedSettings settings);
    SettingsService* settingsService() const { return _settings; }
    // Gives getSettings a value to return while the bound state has none; settings held by that
    // state still take precedence.
    void setCachedSettings(SavedSettings settings) { _cachedSettings = std::move(settings); }
    void dispose();

private:
    void attachListeners();
    void detachListeners();
    std::optional<QString> describeCurrentNode(VpnConnectionState state) const;
    struct NodeMenuData {
        QList<TrayNodeEntry> entries;
        TrayNodeSource source;
        std::optional<QString> selectedId;
    };
    NodeMenuData loadNodeMenuData(const TrayStrings& strings) const;

    SettingsService* _settings;
    const RemoteConfigLookup* _remote;
    // Called without a check for an empty function, so the constructor must be given a callable
    // one.
    RequestRebuild _requestRebuild;
    AppStateService* _appState = nullptr;
    int _bindCount = 0;
    UpdateService* _updates = nullptr;
    QList<QMetaObject::Connection> _updateConnections;
    // Only declared here, so the destructor of the controller has to be defined where this type is
    // complete.
    struct Listeners;
    std::unique_ptr<Listeners> _listeners;
    std::optional<SavedSettings> _cachedSettings;
};

} // namespace qn
