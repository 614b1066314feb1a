/*
 * Turns the advanced card's controls into small JSON patches over the screen's working copy. The
 * setters check the key or choice and, where a remote key can lock it, the lock, then hand a patch
 * to saveKeys. That notes the old values, changes the copy at once and spawns the write, so the
 * controls move before the result is known. The getters read the same copy through its JSON form,
 * which lets one method serve many keys. Where a warning comes first, the coroutine waits for the
 * answer and saves only if the card still exists.
 */
#include "screens/settings/advanced_card_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/snackbar_service.h"
#include "utils/common_utils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <array>

namespace qn {

using settings_cards::texts;

namespace {

struct KeyLock {
    const char* key;
    const char* remote;  // null: never locked remotely
};

// Every stored key the card writes, with the remote key that locks its control.
const std::array<KeyLock, 23> kKeys{{
    {"enableFakeIp", "dns.enable_fakeip_default"},
    {"preventDnsLeak", "dns.prevent_dns_leak_default"},
    {"blockDnsLeakProtocols", "dns.block_dns_leak_protocols_default"},
    {"blockDot", "dns.block_dot_default"},
    {"blockQuic", "dns.block_quic_default"},
    {"blockStun", "dns.block_stun_default"},
    {"enableClashApi", "features.enable_clash_api_default"},
    {"unifiedOutboundSwitching", "features.unified_outbound_switching_default"},
    {"enableExperimentalCache", "features.enable_experimental_cache"},
    {"hy2SpeedMode", "hysteria2.hy2_speed_mode_default"},
    {"hy2CustomSpeedMbps", "hysteria2.hy2_custom_speed_mbps_default"},
    {"hopInterval", "intervals.hop_interval_default"},
    {"stackType", "tun.stack_type_default"},
    {"domainStrategy", "strategy.default_domain_strategy"},
    {"blockDnsLeakExpanded", nullptr},
    {"dnsSectionExpanded", nullptr},
    {"fakeIpSectionExpanded", nullptr},
    {"leakPreventionSectionExpanded", nullptr},
    {"hy2SectionExpanded", nullptr},
    {"stackSectionExpanded", nullptr},
    {"domainStrategySectionExpanded", nullptr},
    {"dns1", nullptr},
    {"dns2", nullptr},
}};

// Doubles as the whitelist for keys coming from QML: a name missing from the table gives null, and
// the callers then read nothing and write nothing. The returned pointer refers to the static
// table, so it stays valid. A new control that goes through these keyed methods needs its row in
// the table first.
const KeyLock* keyOf(const QString& key) {
    for (const KeyLock& k : kKeys)
        if (key == QLatin1String(k.key)) return &k;
    return nullptr;
}

using SettingsWriteResultX::landed;

// The spellings accepted for the three choices. They are stored exactly as written here, and the
// choosing methods refuse any other text before a patch is built.
const QStringList kHy2Modes{QStringLiteral("off"), QStringLiteral("server_default"), QStringLiteral("custom")};
const QStringList kStacks{QStringLiteral("system"), QStringLiteral("gvisor"), QStringLiteral("mixed")};
const QStringList kStrategies{QStringLiteral("ipv4_only"), QStringLiteral("prefer_ipv4"), QStringLiteral("prefer_ipv6")};

} // namespace

AdvancedCardController::AdvancedCardController(QObject* parent) : SettingsCardController(parent) {}
AdvancedCardController::~AdvancedCardController() = default;



// Asks the resolver for the effective mode, which takes the remote configuration into account as
// well as the stored settings. With either of them absent the answer is false.
bool AdvancedCardController::directPriority() const {
    const SavedSettings* s = settings();
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    return s && remote && RoutingModeResolver::resolve(*s, *remote).effectiveMode() == RoutingMode::directPriority;
}

// The stored switch is handed to the remote service together with its key, and the service's
// answer wins. Without a remote service the stored value stands alone.
bool AdvancedCardController::fakeIpEffective() const {
    const SavedSettings* s = settings();
    if (!s) return false;
    const RemoteConfigService* remote = _screen->remote();
    return remote ? remote->effectiveBool(QStringLiteral("dns.enable_fakeip_default"), s->enableFakeIp) : s->enableFakeIp;
}

bool AdvancedCardController::preferIpv6Blocked() const {
    const SavedSettings* s = settings();
    if (!s) return false;
    const RemoteConfigService* remote = _screen->remote();
    const std::optional<bool> guard =
        remote ? remote->getBool(QStringLiteral("features.linux_tun_prefer_ipv6_guard_default")) : std::nullopt;
    // Only an explicit remote false lifts the guard; an unset value counts as on. With the guard
    // unset, TUN mode true and admin true the result is true; with the guard false it is false
    // whatever the other two say. An unset TUN or admin flag counts as false.
    return guard != std::optional<bool>(false) && s->linuxUseTunMode.value_or(false) && s->linuxIsAdmin.value_or(false);
}

bool AdvancedCardController::value(const QString& key) const {
    const SavedSettings* s = settings();
    if (!s || !keyOf(key)) return false;
    const Json json = s->toJson();
    const auto it = json.find(key.toStdString());
    // A missing key or one that holds something other than a boolean reads as false, so asking for
    // hy2SpeedMode here gives false and not an error.
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

QString AdvancedCardController::text(const QString& key) const {
    const SavedSettings* s = settings();
    if (!s || !keyOf(key)) return {};
    const Json json = s->toJson();
    const auto it = json.find(key.toStdString());
    if (it == json.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Numbers come back as decimal text, so a stored speed of 100 reads as "100". Booleans and
    // other types fall through to the empty text.
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}

// Keys without a remote counterpart, such as dns1 or the section flags, get the map of an empty
// lock, as do unknown keys.
QVariantMap AdvancedCardController::lock(const QString& key) const {
    const KeyLock* k = keyOf(key);
    if (!k || !k->remote || !_screen) return settings_cards::lockMap({});
    return settings_cards::lockMap(settings_cards::lockOf(_screen->remote(), QString::fromLatin1(k->remote)));
}

// Picks out of the working copy just the keys the patch is about to change. This is what a failed
// write puts back, so it has to run before applyToCopy; afterwards it would return the new values.
Json AdvancedCardController::currentValues(const Json& patch) const {
    Json previous = Json::object();
    const SavedSettings* s = settings();
    if (!s) return previous;
    const Json json = s->toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const auto found = json.find(it.key());
        if (found != json.end()) previous[it.key()] = *found;
    }
    return previous;
}

// Goes through JSON and back so that any stored key can be set by name. The whole settings object
// is assigned anew in place, so references to its fields see the new values after this call.
void AdvancedCardController::applyToCopy(const Json& patch) {
    SavedSettings* s = settings();
    if (!s) return;
    Json json = s->toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it) json[it.key()] = it.value();
    *s = SavedSettings::fromJson(json);
}

void AdvancedCardController::saveKeys(Json patch) {
    if (!settings()) return;
    // The order matters: old values first, then the change to the copy, then the notice to the
    // screen, and the write last.
    const Json previous = currentValues(patch);
    applyToCopy(patch);
    _screen->touched();
    spawn(QStringLiteral("advanced_card_save"), saveKeysTask(std::move(patch), previous));
}

// Both patches are taken by value because the coroutine outlives its caller. Card and screen are
// held through QPointer, as either can be destroyed while the write is pending.
Task<> AdvancedCardController::saveKeysTask(Json patch, Json previous) {
    QPointer<AdvancedCardController> self(this);
    QPointer<SettingsController> screen = _screen;
    AppStateService* state = screen ? screen->appState() : nullptr;
    if (!state) co_return;
    const ForcedPersistencePolicy policy = screen->forcePolicyAtLoad();
    screen->workStarted();
    // Stays false if the write throws, so an exception takes the same path as a result that did
    // not land.
    bool stored = false;
    try {
        const SettingsWriteResult result = co_await state->patchAndSaveSettings(patch, SettingsWriteOrigin::user, policy);
        stored = landed(result);
        log::info(QStringLiteral("🔧 Advanced settings saved + queued for sync (result ") + QString::number(int(result)) +
                  QStringLiteral(")"));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error saving advanced settings: ") + QString::fromUtf8(e.what()));
    }
    // Pairs with workStarted on the success path and, thanks to the catch above, after a
    // std::exception too. Leaving it out would keep the screen counting this write as running.
    if (screen) screen->workFinished();
    if (stored || !screen) co_return;
    // The control shows what is stored again, and the user hears that the change did not land.
    SnackbarService::instance().showError(texts().settingsAutoSaveFailed());
    // The message above needs only the screen, but putting the old values back goes through this
    // card's own methods.
    if (!self) co_return;
    applyToCopy(previous);
    screen->touched();
}

void AdvancedCardController::setSwitch(const QString& key, bool on) {
    const KeyLock* k = keyOf(key);
    if (!k || !settings() || lock(key).value(QStringLiteral("locked")).toBool()) return;
    Json patch = Json::object();
    patch[key.toStdString()] = on;
    // Closing the protocol list with its switch, so it opens closed next time.
    if (key == QLatin1String("blockDnsLeakProtocols") && !on) patch["blockDnsLeakExpanded"] = false;
    saveKeys(std::move(patch));
}

// Section flags have no remote key, so no lock is checked. The suffix test keeps this method from
// flipping real switches such as blockQuic. A flag not stored yet reads as false, so its first
// toggle writes true.
void AdvancedCardController::toggleSection(const QString& key) {
    if (!keyOf(key) || !key.endsWith(QLatin1String("Expanded"))) return;
    Json patch = Json::object();
    patch[key.toStdString()] = !value(key);
    saveKeys(std::move(patch));
}

void AdvancedCardController::chooseHy2SpeedMode(const QString& mode) {
    spawn(QStringLiteral("advanced_card_hy2_mode"), changeHy2SpeedMode(mode));
}

// True means that a save was started, not that it landed. The warning is shown only when leaving
// "off": going from "server_default" to "custom" saves without asking.
Task<bool> AdvancedCardController::changeHy2SpeedMode(QString mode) {
    QPointer<AdvancedCardController> self(this);
    const SavedSettings* s = settings();
    if (!s || !kHy2Modes.contains(mode) || mode == s->hy2SpeedMode) co_return false;
    if (lock(QStringLiteral("hy2SpeedMode")).value(QStringLiteral("locked")).toBool()) co_return false;
    if (s->hy2SpeedMode == QLatin1String("off")) {
        const AppLocalizations& t = texts();
        const bool go = co_await settings_cards::showWarning(t.hy2SpeedWarningTitle(), t.hy2SpeedWarningMessage(), t.continueText(), t.cancel());
        if (!self || !go) {
            if (self) emit changed();  // the choice shows the stored mode again
            co_return false;
        }
    }
    Json patch = Json::object();
    patch["hy2SpeedMode"] = mode.toStdString();
    saveKeys(std::move(patch));
    co_return true;
}

// Choosing the stack that is already stored writes nothing.
void AdvancedCardController::chooseStack(const QString& stack) {
    const SavedSettings* s = settings();
    if (!s || !kStacks.contains(stack) || stack == s->stackType) return;
    if (lock(QStringLiteral("stackType")).value(QStringLiteral("locked")).toBool()) return;
    Json patch = Json::object();
    patch["stackType"] = stack.toStdString();
    saveKeys(std::move(patch));
}

void AdvancedCardController::chooseDomainStrategy(const QString& strategy) {
    spawn(QStringLiteral("advanced_card_strategy"), changeDomainStrategy(strategy));
}

Task<bool> AdvancedCardController::changeDomainStrategy(QString strategy) {
    QPointer<AdvancedCardController> self(this);
    const SavedSettings* s = settings();
    if (!s || !kStrategies.contains(strategy) || strategy == s->domainStrategy) co_return false;
    if (lock(QStringLiteral("domainStrategy")).value(QStringLiteral("locked")).toBool()) co_return false;
    if (strategy == QLatin1String("prefer_ipv6")) {
        // Checked before the warning, so the user is not asked to confirm a choice that would then
        // be refused.
        if (preferIpv6Blocked()) co_return false;
        const AppLocalizations& t = texts();
        const bool go = co_await settings_cards::showWarning(t.ipv6WarningTitle(), t.ipv6WarningMessage(), t.continueText(), t.cancel());
        if (!self || !go) {
            if (self) emit changed();
            co_return false;
        }
    }
    Json patch = Json::object();
    patch["domainStrategy"] = strategy.toStdString();
    saveKeys(std::move(patch));
    co_return true;
}

bool AdvancedCardController::isValidHopInterval(const QString& text) {
    // A whole number of at least one, then s or m: no sign, no zero (the core needs a real interval).
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)[sm]$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return false;
    bool ok = false;
    const qlonglong n = m.captured(1).toLongLong(&ok);
    // "30s" passes with 30 and "0s" fails on the range. Digits too long for 64 bits match the
    // pattern but fail the conversion, which ok reports.
    return ok && n >= 1;
}

// Accepts 1 to 10000 in plain digits. The pattern comes first because toInt alone would also take
// a sign, as in "+50". "0050" gives 50, while "10001" and numbers too large for an int give
// nothing.
std::optional<int> AdvancedCardController::parseCustomSpeed(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1 || n > 10000) return std::nullopt;
    return n;
}

QString AdvancedCardController::hopIntervalError(const QString& text) const {
    return isValidHopInterval(text) ? QString() : texts().invalidHopIntervalFormat();
}

// Returns the error to show, or an empty text. Empty covers saved, unchanged and locked alike, and
// a write that fails later is reported by saveKeysTask.
QString AdvancedCardController::commitHopInterval(const QString& text) {
    const SavedSettings* s = settings();
    if (!s || lock(QStringLiteral("hopInterval")).value(QStringLiteral("locked")).toBool()) return {};
    const QString error = hopIntervalError(text);
    if (!error.isEmpty() || text == s->hopInterval) return error;
    Json patch = Json::object();
    patch["hopInterval"] = text.toStdString();
    saveKeys(std::move(patch));
    return {};
}

QString AdvancedCardController::customSpeedError(const QString& text) const {
    return parseCustomSpeed(text) ? QString() : texts().hy2InvalidSpeedError();
}

QString AdvancedCardController::commitCustomSpeed(const QString& text) {
    const SavedSettings* s = settings();
    if (!s || lock(QStringLiteral("hy2CustomSpeedMbps")).value(QStringLiteral("locked")).toBool()) return {};
    const std::optional<int> speed = parseCustomSpeed(text);
    if (!speed) return texts().hy2InvalidSpeedError();
    // Compared as numbers, so typing "0100" over a stored 100 writes nothing.
    if (*speed == s->hy2CustomSpeedMbps) return {};
    Json patch = Json::object();
    patch["hy2CustomSpeedMbps"] = *speed;
    saveKeys(std::move(patch));
    return {};
}

void AdvancedCardController::editDns() { spawn(QStringLiteral("advanced_card_dns"), confirmDnsEdit()); }

Task<bool> AdvancedCardController::confirmDnsEdit() {
    QPointer<AdvancedCardController> self(this);
    const AppLocalizations& t = texts();
    const bool go = co_await settings_cards::showWarning(t.dnsChangeWarningTitle(), t.dnsChangeWarningMessage(),
                                                         t.dnsChangeWarningProceed(), t.cancel());
    // The settings are looked up again after the wait, since the screen may have gone while the
    // warning was open.
    if (!self || !go || !settings()) co_return false;
    emit dnsDialogRequested(settings()->dns1, settings()->dns2);
    co_return true;
}

// Neither key has a remote lock, so none is checked here.
void AdvancedCardController::applyDns(const QString& dns1, const QString& dns2) {
    if (!settings()) return;
    Json patch = Json::object();
    patch["dns1"] = dns1.toStdString();
    patch["dns2"] = dns2.toStdString();
    saveKeys(std::move(patch));  // one write for both
}

void AdvancedCardController::copyText(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    SnackbarService::instance().showInfo(texts().copiedToClipboard(), 1000);
}

QString AdvancedCardController::optionTitle(const QString& title) const { return stripEmojiIfNeeded(title); }

} // namespace qn
