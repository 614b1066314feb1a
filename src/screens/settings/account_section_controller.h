#pragma once
// The account tab of the settings screen: the signed-in address, the password sheet, the
// subscriptions page, automatic and manual settings sync, settings files, restoring defaults,
// resetting the network settings, and closing the account. It acts on the screen's working copy,
// stores what it changes through the settings save chain and hands the stored copy back to the
// screen as its new clean copy. Every action checks after each wait that the page is still there.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#endif
#include "core/async/task.h"
#include "screens/settings/settings_controller.h"
#include "services/account/account_iap_lookup.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace qn {

class SettingsFileDialogs;
class UserSettingsSyncService;

class AccountSectionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::SettingsController* screen READ screen WRITE setScreen NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool autoSync READ autoSync NOTIFY changed)
    Q_PROPERTY(bool updatingAutoSync READ updatingAutoSync NOTIFY changed)

public:
    enum class DeletionOutcome { deleted, declinedInterstitial, declinedFinalConfirmation, disposed, notStarted };
    Q_ENUM(DeletionOutcome)

    explicit AccountSectionController(QObject* parent = nullptr);
    ~AccountSectionController() override;

    SettingsController* screen() const { return _screen; }
    void setScreen(SettingsController* screen);
    QString email() const { return _email.value_or(QString()); }
    bool autoSync() const;
    bool updatingAutoSync() const { return _updatingAutoSync; }

    // Tests hand in their own dialogs; otherwise the desktop's portal.
    void setFileDialogs(SettingsFileDialogs* dialogs) { _fileDialogs = dialogs; }

    // Rows. The window width decides between the phone and the wider layouts.
    Q_INVOKABLE void openChangePassword();
    Q_INVOKABLE void openSubscriptions();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void setAutoSync(bool value);
    Q_INVOKABLE void restoreDefaults(qreal windowWidth);
    Q_INVOKABLE void resetNetwork(qreal windowWidth);
    Q_INVOKABLE void syncSettings();
    Q_INVOKABLE void importExport();
    Q_INVOKABLE void deleteAccount(qreal windowWidth);

    // The typed confirmation's field: a paste or a drop of several characters is undone.
    Q_INVOKABLE QString filterConfirmEdit(const QString& oldValue, const QString& newValue) const;

    // The actions, awaitable.
    Task<> loadEmail();
    Task<> changePasswordTask();
    // Refreshes the application's cached App Store status unless it is fresh (once per tab).
    Task<> checkIapUserStatus();
    std::optional<bool> isIapUser() const { return _isIapUser; }
    Task<> setAutoSyncTask(bool value);
    Task<> restoreDefaultsTask(bool narrow);
    Task<> resetNetworkTask(bool narrow);
    Task<> syncSettingsTask();
    Task<> uploadTask();
    Task<> downloadTask();
    Task<> importExportTask();
    Task<> importTask();
    Task<> exportTask();
    Task<DeletionOutcome> deleteAccountTask(bool narrow);
    Task<AccountIapBillingState> resolveBillingState();
    // The deletion's App Store billing warning (true: delete anyway) and its typed confirmation.
    Task<bool> interstitial(AccountIapBillingState state);
    Task<bool> confirmByTypingEmail(QString expected);
    // The address the header shows (the deletion flow may resolve a newer one).
    void showEmail(const QString& email);

signals:
    void changed();

private:
    const ViewServices* services() const;
    void startLoads();
    Task<std::optional<QString>> resolveEmail(QString logContext);
    Task<bool> confirmDiscard();
    Task<> runDownload();
    Task<> performDeletion(QString flowEmail, bool narrow);
    void adopt(const SavedSettings& settings);
    bool hasUnsavedChanges() const { return _screen && _screen->dirty(); }
    SettingsFileDialogs* fileDialogs();
    void closeSettingsPage();

    QPointer<SettingsController> _screen;
    std::optional<QString> _email;
    bool _updatingAutoSync = false;
    bool _loadStarted = false;
    std::optional<bool> _isIapUser;
    std::optional<bool> _hasActiveIapSubscription;
    SettingsFileDialogs* _fileDialogs = nullptr;
    std::unique_ptr<SettingsFileDialogs> _desktopDialogs;
};

} // namespace qn
