#pragma once
// The advanced card: DNS, FakeIP and leak prevention, Hysteria2, network stack, domain strategy
// and the core's switches. Each change goes into the screen's working copy and is saved at once as
// a patch of this card's own keys over the stored settings; a write that does not land is reported
// and the control shows the stored value again.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"
#include "screens/settings/settings_controller.h"
#include "core/json/json.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {


class SavedSettings;

class AdvancedCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool directPriority READ directPriority NOTIFY changed)
    Q_PROPERTY(bool fakeIpEffective READ fakeIpEffective NOTIFY changed)
    // Prefer IPv6 cannot be chosen in the Linux TUN mode unless the remote configuration allows it.
    Q_PROPERTY(bool preferIpv6Blocked READ preferIpv6Blocked NOTIFY changed)

public:
    explicit AdvancedCardController(QObject* parent = nullptr);
    ~AdvancedCardController() override;
    bool directPriority() const;
    bool fakeIpEffective() const;
    bool preferIpv6Blocked() const;

    // Booleans and section flags by stored key.
    Q_INVOKABLE bool value(const QString& key) const;
    Q_INVOKABLE void setSwitch(const QString& key, bool on);
    Q_INVOKABLE void toggleSection(const QString& key);
    // Texts by stored key: dns1, dns2, hy2SpeedMode, hopInterval, stackType, domainStrategy,
    // hy2CustomSpeedMbps (in decimal).
    Q_INVOKABLE QString text(const QString& key) const;
    // {locked, caption} by stored key.
    Q_INVOKABLE QVariantMap lock(const QString& key) const;

    Q_INVOKABLE void chooseHy2SpeedMode(const QString& mode);
    Task<bool> changeHy2SpeedMode(QString mode);
    Q_INVOKABLE void chooseStack(const QString& stack);
    Q_INVOKABLE void chooseDomainStrategy(const QString& strategy);
    Task<bool> changeDomainStrategy(QString strategy);

    // The text fields: checked while typing, saved when editing ends.
    Q_INVOKABLE QString hopIntervalError(const QString& text) const;
    Q_INVOKABLE QString commitHopInterval(const QString& text);
    Q_INVOKABLE QString customSpeedError(const QString& text) const;
    Q_INVOKABLE QString commitCustomSpeed(const QString& text);

    // Edit DNS: the change warning, then the dialog (dnsDialogRequested); its Save comes back here.
    Q_INVOKABLE void editDns();
    Task<bool> confirmDnsEdit();
    Q_INVOKABLE void applyDns(const QString& dns1, const QString& dns2);
    Q_INVOKABLE void copyText(const QString& text);

    // The title of an option without its leading emoji.
    Q_INVOKABLE QString optionTitle(const QString& title) const;

    static bool isValidHopInterval(const QString& text);
    static std::optional<int> parseCustomSpeed(const QString& text);

signals:
    void dnsDialogRequested(const QString& dns1, const QString& dns2);

private:
    // Applies the patch to the working copy and saves it; on a write that does not land, the
    // copy gets `previous` back.
    void saveKeys(Json patch);
    Task<> saveKeysTask(Json patch, Json previous);
    void applyToCopy(const Json& patch);
    Json currentValues(const Json& patch) const;
};

} // namespace qn
