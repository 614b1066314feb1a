#pragma once
// The Linux connection-mode card: TUN or proxy mode, whether the TUN rights are held, the one
// administrator prompt that obtains them, the system-proxy switch and, inside an AppImage, the
// managed runtime install and the restart into it. Every change goes into the screen's working
// copy and is saved at once; a mode change of a connected tunnel disconnects it once and brings it
// back in the new mode.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"
#include "screens/settings/settings_controller.h"
#include "services/vpn/linux_appimage_runtime_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class LinuxAdminService;

class LinuxCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY changed)
    Q_PROPERTY(bool tunEffective READ tunEffective NOTIFY changed)
    Q_PROPERTY(bool proxySelected READ proxySelected NOTIFY changed)
    Q_PROPERTY(bool tunUnavailable READ tunUnavailable NOTIFY changed)
    Q_PROPERTY(bool fromAppImage READ fromAppImage NOTIFY changed)
    Q_PROPERTY(bool runtimeReady READ runtimeReady NOTIFY changed)
    Q_PROPERTY(bool checkingAdmin READ checkingAdmin NOTIFY changed)
    Q_PROPERTY(bool requestingElevation READ requestingElevation NOTIFY changed)
    Q_PROPERTY(bool installingRuntime READ installingRuntime NOTIFY changed)
    Q_PROPERTY(bool switchingMode READ switchingMode NOTIFY changed)
    Q_PROPERTY(bool showRequestNote READ showRequestNote NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(QString lockCaption READ lockCaption NOTIFY changed)
    Q_PROPERTY(bool autoConfigureProxy READ autoConfigureProxy NOTIFY changed)
    Q_PROPERTY(TunSubtitle tunSubtitle READ tunSubtitle NOTIFY changed)
    Q_PROPERTY(PanelAction panelAction READ panelAction NOTIFY changed)

public:
    enum TunSubtitle { InstallForTun, LaunchInstalled, SystemTunnel, RequiresAdmin };
    Q_ENUM(TunSubtitle)
    enum PanelAction { PanelInstalling, PanelLaunch, PanelInstall };
    Q_ENUM(PanelAction)

    explicit LinuxCardController(QObject* parent = nullptr);
    ~LinuxCardController() override;

    bool isAdmin() const;
    bool useTun() const;
    bool tunEffective() const { return isAdmin() && useTun(); }
    bool proxySelected() const { return isAdmin() ? !useTun() : true; }
    bool tunUnavailable() const { return !isAdmin() && !fromAppImage(); }
    bool fromAppImage() const;
    bool runtimeReady() const;
    bool checkingAdmin() const { return _checkingAdmin; }
    bool requestingElevation() const { return _requestingElevation; }
    bool installingRuntime() const { return _installingRuntime; }
    bool switchingMode() const { return _switchingMode; }
    bool showRequestNote() const { return !isAdmin() && !fromAppImage() && !_checkingAdmin; }
    bool locked() const;
    QString lockCaption() const;
    bool autoConfigureProxy() const;
    TunSubtitle tunSubtitle() const;
    PanelAction panelAction() const;
    std::optional<LinuxAppImageRuntimeStatus> runtimeStatus() const { return _runtimeStatus; }

    Q_INVOKABLE void tapTun();
    Q_INVOKABLE void tapProxy();
    Q_INVOKABLE void requestPrivileges();
    Q_INVOKABLE void refreshAdminStatus();
    Q_INVOKABLE void pressRuntimeButton();
    Q_INVOKABLE void setAutoConfigureProxy(bool on);

    // The flows, awaitable for tests.
    Task<> checkAdminStatus();
    Task<> refreshRuntimeStatus();
    Task<> updateTunMode(bool useTun);
    Task<> requestElevation();
    Task<> installRuntime();
    Task<> restartIntoInstalledRuntime(QString installDir);
    Task<> handleAppImageTunSelection();

    // One install at a time across every card.
    static bool installInProgress();

    // Renders: draws the card over these values without a screen or services.
    struct PreviewState {
        SavedSettings settings;
        bool fromAppImage = false;
        bool installing = false;
        std::optional<LinuxAppImageRuntimeStatus> runtime;
        QString lockCaption;  // non-empty: the mode tiles are locked
    };
    void preview(PreviewState state);

private:
    // The card's values, or the preview's when one is drawn.
    SavedSettings* settings() const;
    void onScreenSet() override;
    LinuxAdminService* admin() const;
    LinuxAppImageRuntimeService* runtime() const;
    void start();
    // False when the write did not land; the user is told on the message line.
    Task<bool> save();
    Task<> saveAutoConfigure(bool previous);
    Task<bool> prepareForRuntimeRestart();
    Task<> reconnect();
    void touched();
    QMetaObject::Connection _screenLoaded;
    bool _started = false;
    bool _checkingAdmin = false;
    bool _requestingElevation = false;
    bool _installingRuntime = false;
    bool _switchingMode = false;
    std::optional<LinuxAppImageRuntimeStatus> _runtimeStatus;
    std::optional<PreviewState> _preview;
};

} // namespace qn
