#pragma once
// The notification cards: the announcement on start and its frequency, and the desktop
// notifications of the account poller (master switch, categories, poll interval). Every change
// is stored at once; the master switch asks first and starts or pauses the poller.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class NotificationPollService;
class SettingsController;

class NotificationCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool masterBusy READ masterBusy NOTIFY changed)
    Q_PROPERTY(QVariantList frequencyOptions READ frequencyOptions NOTIFY changed)
    Q_PROPERTY(QVariantList intervalOptions READ intervalOptions NOTIFY changed)
    Q_PROPERTY(int frequencyIndex READ frequencyIndex NOTIFY changed)
    Q_PROPERTY(int intervalIndex READ intervalIndex NOTIFY changed)

public:
    explicit NotificationCardController(QObject* parent = nullptr);
    ~NotificationCardController() override;
    bool masterBusy() const { return _masterBusy; }
    QVariantList frequencyOptions() const;
    QVariantList intervalOptions() const;
    int frequencyIndex() const;
    // The shown interval: the stored one, or the nearest option to it (the smaller on a tie).
    int intervalIndex() const;

    // Booleans by stored key: showNotificationsOnRefresh, os_notifications_enabled, notify_*.
    Q_INVOKABLE bool value(const QString& key) const;
    Q_INVOKABLE QVariantMap lock(const QString& key) const;
    // The refresh switch and the four categories.
    Q_INVOKABLE void setSwitch(const QString& key, bool on);
    Q_INVOKABLE void chooseFrequency(const QString& frequency);
    Q_INVOKABLE void chooseInterval(int seconds);
    Q_INVOKABLE void setMaster(bool on);
    Task<bool> changeMaster(bool on);
    Task<bool> changeKey(QString key, bool on);

    static int normalizedPollInterval(int seconds);

private:
    void onScreenSet() override;
    NotificationPollService* poller() const;
    Task<std::optional<QString>> currentEmail();
    Task<bool> saveValue(QString key, QVariant value);
    bool _masterBusy = false;
    bool _forcedPermissionAsked = false;
};

} // namespace qn
