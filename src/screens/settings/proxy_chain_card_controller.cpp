/*
 * Turns pasted text into a stored exit proxy and keeps the settings' summary of it in step. Saving
 * runs in a fixed order: parse, check, write to the store, write the settings, then delete the
 * stored exit that the settings do not name. Clearing writes the settings first and deletes
 * afterwards. The settings hold the id and the summary keys, while the full outbound is fetched
 * from the storage service by that id. _seenId records the id the card already accounts for, so a
 * screen revision reloads the shown config only when the id changed elsewhere.
 */
#include "screens/settings/proxy_chain_card_controller.h"

#include "app/services.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "screens/settings/card_autosave.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/proxy_chain/proxy_chain_service.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/snackbar_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qn {

using settings_cards::texts;

namespace {

// The remote-config key behind lock(); changeChain() tests that same lock before it changes
// anything.
const char* const kLockKey = "proxy_chain.enable_proxy_chain_default";

// A missing key and a value that is not a string both give nullopt, so an odd member ends as null
// in the patch instead of throwing.
std::optional<QString> textMember(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// An absent value becomes an explicit null, so its key is still present in the patch.
Json optionalText(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

// The chain's summary keys, as one patch: a configured exit or none.
Json chainPatch(const std::optional<QString>& id, const Json* outbound) {
    // The same ten keys are written for an exit and for none, so no part of a replaced exit's
    // summary is left out of the patch.
    Json p = Json::object();
    p["customProxyConfigId"] = optionalText(id);
    // Saving an exit therefore also switches the chain on, and clearing it switches the chain off.
    p["enableProxyChain"] = outbound != nullptr;
    p["proxyChainMode"] = outbound ? "single" : "disabled";
    p["proxyChainProtocol"] = outbound ? optionalText(textMember(*outbound, "type")) : Json(nullptr);
    p["proxyChainServer"] = outbound ? optionalText(textMember(*outbound, "server")) : Json(nullptr);
    std::optional<qint64> port;
    if (outbound) {
        // server_port wins over port: with 443 and 8080, both readable, the patch gets 443. The
        // second key is tried only when the first gives no port.
        port = ProxyChainService::_parsePortNumber(outbound->value("server_port", Json(nullptr)));
        if (!port) port = ProxyChainService::_parsePortNumber(outbound->value("port", Json(nullptr)));
    }
    p["proxyChainPort"] = port ? Json(*port) : Json(nullptr);
    p["proxyChainRemark"] = outbound ? optionalText(textMember(*outbound, "remark")) : Json(nullptr);
    // A new exit must not inherit the failure record of the one before it.
    p["proxyChainFailureCount"] = 0;
    p["proxyChainLastFailure"] = nullptr;
    p["proxyChainLastError"] = nullptr;
    return p;
}

} // namespace

ProxyChainCardController::ProxyChainCardController(QObject* parent) : SettingsCardController(parent) {}
ProxyChainCardController::~ProxyChainCardController() = default;

void ProxyChainCardController::onScreenSet() {
    // Recorded before the load starts, so the next revision with the same id does not start a
    // second load.
    _seenId = configId();
    if (_screen) spawn(QStringLiteral("proxy_chain_card_load"), loadCurrent());
}

void ProxyChainCardController::onScreenRevision() {
    ++_revision;
    const std::optional<QString> id = configId();
    if (id != _seenId) {
        // Another exit (or none) arrived from outside the card: show that one.
        _seenId = id;
        _setupExpanded = false;
        spawn(QStringLiteral("proxy_chain_card_load"), loadCurrent());
    }
    emit changed();
}

ProxyChainStorageService* ProxyChainCardController::storage() const {
    const ViewContext* context = _screen ? _screen->context() : nullptr;
    return context && context->services().root ? &context->services().root->proxyChainStorage() : nullptr;
}

std::optional<QString> ProxyChainCardController::configId() const {
    if (!_screen) return std::nullopt;
    const std::optional<QString>& id = _screen->settings().customProxyConfigId;
    // An id of nothing but whitespace counts as no exit. Any other id is returned as stored,
    // untrimmed, because it is the key for the storage lookup.
    if (!id || id->trimmed().isEmpty()) return std::nullopt;
    return id;
}

bool ProxyChainCardController::chainOn() const { return _screen && _screen->settings().enableProxyChain; }
bool ProxyChainCardController::configured() const { return configId().has_value(); }

void ProxyChainCardController::setUseShareUrl(bool on) {
    // An unchanged value emits nothing, so a two-way binding in the view settles.
    if (_useShareUrl == on) return;
    _useShareUrl = on;
    emit changed();
}

void ProxyChainCardController::setInputMasked(bool masked) {
    if (_inputMasked == masked) return;
    _inputMasked = masked;
    emit changed();
}

QString ProxyChainCardController::summary() const {
    if (!_screen) return {};
    const SavedSettings& s = _screen->settings();
    // Protocol "vless", server "host" and port 443 give "VLESS • host:443"; with none of the three
    // set the text is " • -:-".
    return s.proxyChainProtocol.value_or(QString()).toUpper() + QStringLiteral(" • ") + s.proxyChainServer.value_or(QStringLiteral("-")) +
           QStringLiteral(":") + (s.proxyChainPort ? QString::number(*s.proxyChainPort) : QStringLiteral("-"));
}

QString ProxyChainCardController::remark() const { return _screen ? _screen->settings().proxyChainRemark.value_or(QString()) : QString(); }

QString ProxyChainCardController::description() const {
    const AppLocalizations& t = texts();
    QString text = t.proxyChainDescription(QStringLiteral("VMESS, TROJAN, VLESS, SHADOWSOCKS, HYSTERIA2, ANYTLS, SOCKS, HTTP"));
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    // The routing mode can only be resolved with a remote config, so without one the extra note is
    // left out. An empty translation also suppresses it, which avoids a trailing blank line.
    if (_screen && remote &&
        RoutingModeResolver::resolve(_screen->settings(), *remote).effectiveMode() == RoutingMode::directPriority &&
        !t.proxyChainDirectPriorityScope().isEmpty())
        text += QStringLiteral("\n") + t.proxyChainDirectPriorityScope();
    return text;
}

QVariantMap ProxyChainCardController::lock() const {
    return settings_cards::lockMap(settings_cards::lockOf(_screen ? _screen->remote() : nullptr, QString::fromLatin1(kLockKey)));
}

void ProxyChainCardController::showCurrent(const std::optional<Json>& outbound) {
    // Both values are dropped first, so a missing outbound leaves nothing to show or copy.
    _currentShareUrl.reset();
    _currentConfigText.clear();
    if (outbound) {
        _currentShareUrl = ProxyChainService::toShareUrl(*outbound);
        // An outbound with no share-link form is shown as JSON indented by two spaces;
        // hasShareUrl() is false in that case.
        _currentConfigText = _currentShareUrl ? *_currentShareUrl : QString::fromStdString(outbound->dump(2));
    }
    emit changed();
}

Task<> ProxyChainCardController::loadCurrent() {
    QPointer<ProxyChainCardController> self(this);
    const std::optional<QString> id = configId();
    // Clears the previous exit's text at once, so it is not shown under the new id while the store
    // is being read.
    showCurrent(std::nullopt);
    ProxyChainStorageService* store = storage();
    if (!id || !store) co_return;
    const std::optional<Json> outbound = co_await store->getProxyConfig(id);
    // A late answer for an exit that is no longer the stored one is dropped.
    if (!self || configId() != id) co_return;
    showCurrent(outbound);
}

void ProxyChainCardController::toggle(bool on) { spawn(QStringLiteral("proxy_chain_switch"), changeChain(on)); }

Task<bool> ProxyChainCardController::changeChain(bool on) {
    QPointer<ProxyChainCardController> self(this);
    if (!_screen || lock().value(QStringLiteral("locked")).toBool()) co_return false;
    // Only switching on needs a configured exit; switching off goes straight to the settings
    // write.
    if (on && !configured()) {
        // Nothing to chain yet: the switch opens (and next time closes) the setup section.
        _setupExpanded = !_setupExpanded;
        emit changed();
        if (_setupExpanded) SnackbarService::instance().showInfo(texts().proxyChainConfigureFirst());
        co_return false;
    }
    // From here expanded() depends on the stored switch alone, so turning the chain off also
    // collapses the card.
    _setupExpanded = false;
    Json patch = Json::object();
    // The patch carries just this key, so the exit and its summary stay in place for switching on
    // again.
    patch["enableProxyChain"] = on;
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Proxy chain"));
    if (self) emit changed();
    co_return stored;
}

void ProxyChainCardController::inputEdited() {
    // With no error on show there is nothing to clear, and the view is spared a signal for the
    // edit.
    if (_errorText.isEmpty()) return;
    _errorText.clear();
    emit changed();
}

void ProxyChainCardController::validateAndSave(const QString& input) { spawn(QStringLiteral("proxy_chain_save"), saveInput(input)); }

Task<bool> ProxyChainCardController::saveInput(QString input) {
    QPointer<ProxyChainCardController> self(this);
    const QString trimmed = input.trimmed();
    // Nothing is awaited between this check and setting _saving, so of two saves started back to
    // back the second is dropped.
    if (!_screen || _saving) co_return false;
    if (trimmed.isEmpty()) {
        _errorText = texts().proxyChainEmptyError();
        emit changed();
        co_return false;
    }
    _saving = true;
    _errorText.clear();
    // The previous verdict goes before parsing, since input that is refused without a reason sets
    // no new one.
    _diagnostics.reset();
    emit changed();
    QString refusal;
    const std::optional<Json> outbound = ProxyChainService::normalizeOutbound(trimmed, &refusal);
    if (!outbound) {
        _saving = false;
        // A link that was read but breaks a rule says which one (a private address, a missing port).
        _errorText = refusal.isEmpty() ? texts().proxyChainInvalidError() : refusal;
        // A specific refusal appears both as the error and as failed diagnostics; the generic
        // message appears as the error alone.
        if (!refusal.isEmpty()) _diagnostics = std::make_pair(false, refusal);
        emit changed();
        co_return false;
    }
    // Text that parses can still break a rule. Such an outbound is turned away here, before
    // anything is stored, so the old exit stays in use.
    const std::optional<QString> problem = ProxyChainService::validateOutboundConfig(*outbound);
    _diagnostics = problem ? std::make_pair(false, *problem) : std::make_pair(true, texts().proxyChainConfigurationValid());
    if (problem) {
        _saving = false;
        _errorText = *problem;
        emit changed();
        co_return false;
    }
    emit changed();

    ProxyChainStorageService* store = storage();
    const std::optional<QString> oldId = configId();
    std::optional<QString> newId;
    if (store) {
        // The exit is stored before the settings are written, because the patch needs its id. A
        // throw leaves newId empty and is handled below together with a missing store.
        try {
            const QString id = co_await store->storeProxyConfig(*outbound);
            newId = id;
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Error storing proxy chain configuration: ") + QString::fromUtf8(e.what()));
        }
    }
    if (!self) co_return false;
    if (!newId) {
        _saving = false;
        emit changed();
        SnackbarService::instance().showError(texts().settingsAutoSaveFailed());
        co_return false;
    }
    // Set ahead of the settings write, so the revision that the write brings about is not taken
    // for a change from outside the card.
    _seenId = newId;
    Json patch = chainPatch(newId, &*outbound);
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Proxy chain"));
    // The exit that is not named by the stored settings goes, with its secrets: the new one when
    // the settings did not land, else the one it replaced.
    if (!stored) {
        co_await store->deleteProxyConfig(newId);
    } else if (oldId && oldId != newId) {
        // Had the store handed back the id already in use, a delete would remove the exit just
        // saved; hence the comparison of the two ids.
        co_await store->deleteProxyConfig(oldId);
    }
    if (!self) co_return stored;
    _saving = false;
    if (!stored) {
        // The settings did not take the new id, so _seenId returns to the one they really name.
        // Otherwise the next revision would look like an outside change.
        _seenId = configId();
        emit changed();
        co_return false;
    }
    _setupExpanded = false;
    _inputMasked = true;
    // showCurrent() emits changed(), which also covers the flags set just above.
    showCurrent(outbound);
    co_return true;
}

void ProxyChainCardController::clear() { spawn(QStringLiteral("proxy_chain_clear"), clearConfig()); }

Task<bool> ProxyChainCardController::clearConfig() {
    QPointer<ProxyChainCardController> self(this);
    // Refused during a save, which is itself replacing and deleting stored exits.
    if (!_screen || _saving) co_return false;
    const std::optional<QString> oldId = configId();
    _seenId.reset();
    // With no outbound the patch sets the mode to "disabled", the switch to false and the id and
    // summary values to null.
    const Json patch = chainPatch(std::nullopt, nullptr);
    const bool stored = co_await settings_cards::saveCardKeys(_screen, patch, QStringLiteral("Proxy chain"));
    // The stored exit goes only once the settings no longer name it.
    ProxyChainStorageService* store = self ? storage() : nullptr;
    if (stored && store) co_await store->deleteProxyConfig(oldId);
    if (!self) co_return stored;
    // Reads the id back from the settings: after a failed write it is the old one again, and the
    // shown config stays as it was.
    _seenId = configId();
    if (stored) {
        _setupExpanded = false;
        _diagnostics.reset();
        _inputMasked = false;
        showCurrent(std::nullopt);
    }
    emit changed();
    co_return stored;
}

void ProxyChainCardController::copyCurrent() {
    // With no config on show there is neither a copy nor a notice.
    if (_currentConfigText.isEmpty()) return;
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(_currentConfigText);
    SnackbarService::instance().showInfo(texts().copiedToClipboard());
}

} // namespace qn
