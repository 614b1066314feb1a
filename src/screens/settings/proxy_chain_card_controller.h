/*
 * Exposes the proxy-chain card to QML as properties that share one changed() signal, so a single
 * emission refreshes them together. The switch, the summary and the lock are computed from the
 * screen on each read, while the error, the diagnostics, the masking and the shown config are the
 * card's own state. Slots such as toggle() and validateAndSave() return at once and spawn the
 * matching Task method, whose result tells whether the change was stored.
 */
#pragma once
// The proxy-chain card: the user's own exit proxy behind the VPN node. A pasted share link or
// JSON outbound is parsed and checked, stored with its secrets apart, summarised in the settings
// and switched on; a new exit replaces the old one only once the settings landed.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"
#include "core/json/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class ProxyChainStorageService;
class SettingsController;

class ProxyChainCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool chainOn READ chainOn NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(bool configured READ configured NOTIFY changed)
    Q_PROPERTY(bool useShareUrl READ useShareUrl WRITE setUseShareUrl NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasDiagnostics READ hasDiagnostics NOTIFY changed)
    Q_PROPERTY(bool diagnosticsValid READ diagnosticsValid NOTIFY changed)
    Q_PROPERTY(QString diagnosticsSummary READ diagnosticsSummary NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString remark READ remark NOTIFY changed)
    Q_PROPERTY(QString currentConfigText READ currentConfigText NOTIFY changed)
    Q_PROPERTY(bool hasShareUrl READ hasShareUrl NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QVariantMap lock READ lock NOTIFY changed)
    // After a save the input, which holds the proxy's credentials, is masked until revealed.
    Q_PROPERTY(bool inputMasked READ inputMasked WRITE setInputMasked NOTIFY changed)

public:
    explicit ProxyChainCardController(QObject* parent = nullptr);
    ~ProxyChainCardController() override;
    bool chainOn() const;
    // With the chain on the card is open whatever _setupExpanded says; that flag matters only
    // while the chain is off.
    bool expanded() const { return chainOn() || _setupExpanded; }
    bool configured() const;
    bool useShareUrl() const { return _useShareUrl; }
    void setUseShareUrl(bool on);
    QString errorText() const { return _errorText; }
    bool hasDiagnostics() const { return _diagnostics.has_value(); }
    // False for a failed check and also when no check has run; hasDiagnostics() tells the two
    // apart.
    bool diagnosticsValid() const { return _diagnostics && _diagnostics->first; }
    QString diagnosticsSummary() const { return _diagnostics ? _diagnostics->second : QString(); }
    bool saving() const { return _saving; }
    QString summary() const;
    QString remark() const;
    QString currentConfigText() const { return _currentConfigText; }
    bool hasShareUrl() const { return _currentShareUrl.has_value(); }
    QString description() const;
    QVariantMap lock() const;
    bool inputMasked() const { return _inputMasked; }
    void setInputMasked(bool masked);

    Q_INVOKABLE void toggle(bool on);
    // Yields false as well when the call merely opened or closed the setup section.
    Task<bool> changeChain(bool on);
    Q_INVOKABLE void inputEdited();
    Q_INVOKABLE void validateAndSave(const QString& input);
    // Takes the text by value because the coroutine keeps using it after the caller has returned;
    // a reference could dangle.
    Task<bool> saveInput(QString input);
    Q_INVOKABLE void clear();
    Task<bool> clearConfig();
    Q_INVOKABLE void copyCurrent();
    Task<> loadCurrent();

private:
    // Null without a screen, a context or a service root, so callers test the result.
    ProxyChainStorageService* storage() const;
    std::optional<QString> configId() const;
    void showCurrent(const std::optional<Json>& outbound);
    void onScreenRevision() override;
    void onScreenSet() override;
    // The exit id the card last loaded or wrote itself, compared with the settings on each screen
    // revision.
    std::optional<QString> _seenId;
    bool _useShareUrl = true;
    QString _errorText;
    // First is whether the check passed, second the text to show; empty means no verdict yet.
    std::optional<std::pair<bool, QString>> _diagnostics;
    bool _saving = false;
    bool _setupExpanded = false;
    bool _inputMasked = false;
    // Empty when the outbound cannot be written as a link; _currentConfigText then holds JSON.
    std::optional<QString> _currentShareUrl;
    QString _currentConfigText;
};

} // namespace qn
