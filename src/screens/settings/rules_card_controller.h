#pragma once
// The rules card: rule sources, blocking switches, default and custom rule sets, the download
// route, the LAN and gaming bypass and the user's domain rules. It edits the screen's working copy
// in place and marks the screen dirty; nothing is written until the screen's Save.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"
#include "screens/settings/settings_controller.h"
#include "utils/domain_rule_guards.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class SavedSettings;
struct DirectPriorityCommitOutcome;

class RulesCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList customRules READ customRules NOTIFY changed)
    Q_PROPERTY(QVariantList defaultRuleSets READ defaultRuleSets NOTIFY changed)
    Q_PROPERTY(QString defaultRuleSetCount READ defaultRuleSetCount NOTIFY changed)
    Q_PROPERTY(bool defaultRulesExpanded READ defaultRulesExpanded WRITE setDefaultRulesExpanded NOTIFY changed)
    Q_PROPERTY(QVariantList domainRules READ domainRules NOTIFY changed)
    Q_PROPERTY(int domainRuleFilter READ domainRuleFilter WRITE setDomainRuleFilter NOTIFY changed)
    Q_PROPERTY(QStringList gamingDomains READ gamingDomains NOTIFY changed)
    Q_PROPERTY(QString ruleSetBaseUrl READ ruleSetBaseUrl NOTIFY changed)
    // The hint that Apple push bypasses the tunnel: only where capture-all applies to the running
    // tunnel, which it never does on this desktop, so it stays hidden here.
    Q_PROPERTY(bool applePushBypassHintShown READ applePushBypassHintShown NOTIFY changed)
    // The Direct Priority row: shown while the feature is rolled out and custom rules are off.
    Q_PROPERTY(bool directPriorityShown READ directPriorityShown NOTIFY changed)
    Q_PROPERTY(bool directPriorityOn READ directPriorityOn NOTIFY changed)
    Q_PROPERTY(bool directPriorityLocked READ directPriorityLocked NOTIFY changed)
    Q_PROPERTY(QString directPriorityLockCaption READ directPriorityLockCaption NOTIFY changed)
    Q_PROPERTY(QString directPrioritySubtitle READ directPrioritySubtitle NOTIFY changed)
    // Global mode with the row free: the row applies only once PAC mode is back.
    Q_PROPERTY(bool directPriorityNeedsRuleMode READ directPriorityNeedsRuleMode NOTIFY changed)
    Q_PROPERTY(bool directPriorityBusy READ directPriorityBusy NOTIFY changed)

public:
    // -1: no filter.
    enum Action { Direct = 0, Proxy = 1, Block = 2 };
    Q_ENUM(Action)

    explicit RulesCardController(QObject* parent = nullptr);
    ~RulesCardController() override;

    // The plain switches by stored key (useRemoteRuleSets, useCustomRules, blockAds, blockPorn,
    // proxyAllAppleTraffic, enableLanBypass, enableGamingBypass, enableDomainRules); false when
    // the key is locked or unknown.
    Q_INVOKABLE bool value(const QString& key) const;
    Q_INVOKABLE bool setSwitch(const QString& key, bool on);
    // {locked, caption} of a switch or list by stored key.
    Q_INVOKABLE QVariantMap lock(const QString& key) const;
    Q_INVOKABLE QString downloadDetour() const;
    Q_INVOKABLE bool setDownloadDetour(const QString& value);

    // Apple push: asks first when enabled domain rules route push hosts away from the proxy.
    Q_INVOKABLE void setProxyApplePush(bool on);
    Task<bool> changeProxyApplePush(bool on);
    bool applePushBypassHintShown() const;
    // Whether capture-all takes effect on this platform's tunnel: never on the Linux desktop.
    static constexpr bool captureAllTrafficAppliesLive() { return false; }

    // Default rule sets.
    QVariantList defaultRuleSets() const;
    QString defaultRuleSetCount() const;
    bool defaultRulesExpanded() const { return _defaultRulesExpanded; }
    void setDefaultRulesExpanded(bool open);
    Q_INVOKABLE void setDefaultRuleSet(const QString& tag, bool on);
    Task<bool> changeDefaultRuleSet(QString tag, bool on);

    // Custom rule URLs.
    QVariantList customRules() const;
    QString ruleSetBaseUrl() const;
    // Nothing when the address is acceptable, else why not (the dialog stays open).
    Q_INVOKABLE QString customRuleUrlError(const QString& text) const;
    // Adds the trimmed address; false (with the duplicate notice) when it is already listed.
    Q_INVOKABLE bool addCustomRuleUrl(const QString& text);
    // The add dialog's Add: a refused address is told in a notice (the dialog stays open and gets
    // the reason back); otherwise the dialog closes and the address is added.
    Q_INVOKABLE QString submitCustomRuleUrl(const QString& text);
    Q_INVOKABLE void removeCustomRuleUrl(int index);
    Task<bool> removeCustomRule(int index);
    Q_INVOKABLE void setCustomRuleAction(int index, int action);
    // Reorders by a finished drag; managed addresses and a TV screen (no drag there) keep their order.
    Q_INVOKABLE void moveCustomRule(int from, int to);
    Q_INVOKABLE void copyToClipboard(const QString& text);

    // Domain rules.
    QVariantList domainRules() const;
    int domainRuleFilter() const { return _filter ? int(*_filter) : -1; }
    void setDomainRuleFilter(int filter);
    QStringList gamingDomains() const;
    // The add dialog's live check of the typed text for an action: {error, warning}.
    Q_INVOKABLE QVariantMap checkDomainInput(const QString& text, int action) const;
    // Add from the dialog: guards first (Apple push, blocked family), then the edit.
    Q_INVOKABLE void addDomainRule(const QString& text, int action);
    Task<bool> addDomainRuleChecked(QString text, DomainRuleAction action);
    Q_INVOKABLE void removeDomainRule(const QString& domain, int action);
    // A TV screen's add: the text dialog refuses an empty, malformed, listed or gaming domain; the
    // accepted text with the given action passes the same guards and is appended.
    Q_INVOKABLE QString tvDomainRuleError(const QString& text) const;
    Q_INVOKABLE void addTvDomainRule(const QString& text, int action);
    Task<bool> addTvDomainRuleChecked(QString text, DomainRuleAction action);
    bool tv() const;
    // An action staked by the home screen's Direct Priority sheet: opens the add dialog with it,
    // unless the list is managed remotely (a notice says so).
    Q_INVOKABLE int takeStakedDomainAction();

    // Direct Priority: asks first when switched on; the change waits for the screen's Save.
    bool directPriorityShown() const;
    bool directPriorityOn() const;
    bool directPriorityLocked() const;
    QString directPriorityLockCaption() const;
    QString directPrioritySubtitle() const;
    bool directPriorityNeedsRuleMode() const;
    bool directPriorityBusy() const { return _directPriorityBusy; }
    Q_INVOKABLE void setDirectPriority(bool on);
    Task<bool> changeDirectPriority(bool on);

    static bool isValidDomain(const QString& text);
    static QString gamingDomainDescription(const QString& pattern);

signals:
    // The add-domain dialog is to open with this action.
    void addDomainRuleRequested(int action);

private:
    void onScreenSet() override;
    void attachHint();
    void edited();
    void ensureParallelArraysSync();
    bool listLocked() const;
    Task<std::optional<DomainRule>> runRuleMutationGuards(DomainRule rule);
    static Task<DirectPriorityCommitOutcome> commitDirectPriority(QPointer<RulesCardController> self);
    std::optional<DomainRuleAction> _filter;
    bool _defaultRulesExpanded = false;
    QMetaObject::Connection _hintConnection;
    QMetaObject::Connection _contextConnection;
    bool _directPriorityBusy = false;
};

} // namespace qn
