/*
 * Edits the rule settings in the screen's working copy: switches, default rule sets, custom rule
 * URLs, domain rules, Apple push and Direct Priority. A change ends in edited(), which marks the
 * screen dirty and leaves the write to its Save. Remote-config locks are looked up by setting key
 * and make a change return without effect. Changes that may need a confirmation run as coroutines,
 * which check after the dialog that the card still exists and fetch the settings pointer again
 * before using it. The custom-rule URLs, actions and inverses are parallel lists matched by index.
 */
#include "screens/settings/rules_card_controller.h"

#include "app/direct_priority_toggle_handler.h"
#include "services/vpn/apple_push_bypass_hint_store.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/config/carve_out.h"
#include "services/vpn/config/domain_rule_guards.h"
#include "services/vpn/config/rule_set.h"
#include "models/routing_mode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <array>

namespace qn {

using settings_cards::texts;

namespace {

// Milliseconds, passed to the custom-rule notices that should leave the screen quickly.
constexpr qint64 kShortNoticeMs = 2000;

// Ties the key the view uses to the bool it edits and to the remote-config keys that can lock it.
// The pointer to member lets value() and setSwitch() serve each switch with one body.
struct SwitchKey {
    const char* key;
    bool SavedSettings::*member;
    const char* remote;
    const char* fallback;
};

// The row count is part of the type, so a new switch also needs the 9 raised. Lookup goes by key,
// so the order of the rows does not matter.
const std::array<SwitchKey, 9> kSwitches{{
    {"useRemoteRuleSets", &SavedSettings::useRemoteRuleSets, "rules.use_remote_rule_sets_default", nullptr},
    {"useCustomRules", &SavedSettings::useCustomRules, "rules.use_custom_rules_default", nullptr},
    {"blockAds", &SavedSettings::blockAds, "features.block_ads_default", nullptr},
    {"blockPorn", &SavedSettings::blockPorn, "features.block_porn_default", nullptr},
    {"proxyAllAppleTraffic", &SavedSettings::proxyAllAppleTraffic, "features.proxy_all_apple_traffic_default", nullptr},
    {"proxyApplePush", &SavedSettings::proxyApplePush, "features.proxy_apple_push_default", nullptr},
    {"enableLanBypass", &SavedSettings::enableLanBypass, "features.enable_lan_bypass_default", nullptr},
    {"enableGamingBypass", &SavedSettings::enableGamingBypass, "features.enable_gaming_bypass_default", nullptr},
    {"enableDomainRules", &SavedSettings::enableDomainRules, "features.enable_domain_rules_default",
     "features.enable_bypass_domains_default"},
}};

// Lists and choices locked as a whole.
struct ListKey {
    const char* key;
    const char* remote;
    // Null when there is no second key; lockFor() passes that on as an empty string.
    const char* fallback;
};
const std::array<ListKey, 5> kLists{{
    {"customRuleUrls", "rules.custom_rule_urls_default", nullptr},
    {"customRuleActions", "rules.custom_rule_actions_default", "rules.custom_rule_inverses_default"},
    {"disabledDefaultRuleSets", "rules.disabled_default_rule_sets_default", nullptr},
    {"ruleSetDownloadDetour", "rules.rule_set_download_detour_default", nullptr},
    {"domainRules", "domain_rules.domain_rules_default", "bypass.bypass_domains_default"},
}};

// The result points into the constant table and so stays valid for the life of the program; an
// unknown key gives null.
const SwitchKey* switchOf(const QString& key) {
    for (const SwitchKey& s : kSwitches)
        if (key == QLatin1String(s.key)) return &s;
    return nullptr;
}

settings_cards::Lock lockFor(const RemoteConfigService* remote, const QString& key) {
    auto fallbackOf = [](const char* f) { return f ? QString::fromLatin1(f) : QString(); };
    if (const SwitchKey* s = switchOf(key)) return settings_cards::lockOf(remote, QString::fromLatin1(s->remote), fallbackOf(s->fallback));
    for (const ListKey& l : kLists)
        if (key == QLatin1String(l.key)) return settings_cards::lockOf(remote, QString::fromLatin1(l.remote), fallbackOf(l.fallback));
    // A key found in neither table gets a default-constructed Lock.
    return {};
}

// Turning one of these off asks for confirmation first; see changeDefaultRuleSet().
const QStringList kChinaRuleSets{QStringLiteral("geoip-cn"), QStringLiteral("geosite-cn"),
                                 QStringLiteral("geosite-geolocation-cn"), QStringLiteral("geosite-geolocation-!cn")};
// The rule set that Direct Priority holds on: while that mode is effective its row reads as on and
// cannot be changed.
const QString kTriggerTag = QStringLiteral("geosite-geolocation-!cn");
// Skipped by defaultRuleSets(), so it gets no row and is not part of the enabled count.
const QString kAppleTag = QStringLiteral("geosite-apple-cn");

QString defaultRuleLabel(const QString& tag) {
    const AppLocalizations& t = texts();
    if (tag == QLatin1String("geoip-cn")) return t.defaultRuleGeoipCn();
    if (tag == QLatin1String("geosite-cn")) return t.defaultRuleGeositeCn();
    if (tag == QLatin1String("geosite-geolocation-cn")) return t.defaultRuleGeolocationCn();
    if (tag == kTriggerTag) return t.defaultRuleGeolocationNotCn();
    if (tag == kAppleTag) return t.defaultRuleAppleTraffic();
    // A tag without a translation, such as one added by the remote config, is shown as it stands.
    return tag;
}

QString actionLabel(DomainRuleAction action) {
    switch (action) {
    case DomainRuleAction::direct: return texts().domainRuleActionDirect();
    case DomainRuleAction::proxy: return texts().domainRuleActionProxy();
    case DomainRuleAction::block: return texts().domainRuleActionBlock();
    }
    return {};
}

std::optional<DomainRuleAction> actionOf(int value) {
    // The number comes from the view, so its range is tested before the cast: 0 to 2 are actions,
    // while -1 or 3 gives nullopt.
    if (value < 0 || value > 2) return std::nullopt;
    return DomainRuleAction(value);
}

} // namespace

RulesCardController::RulesCardController(QObject* parent) : SettingsCardController(parent) {}
RulesCardController::~RulesCardController() {
    // QObject would drop these connections too, but only after this class's members are gone; a
    // signal must not reach the card in between.
    disconnect(_hintConnection);
    disconnect(_contextConnection);
}

// The card's view is created: the push-bypass hint's stored dismissal is read.
void RulesCardController::onScreenSet() {
    // The screen can be set more than once. Without this, attachHint() would run twice for a
    // single context change.
    disconnect(_contextConnection);
    if (_screen) _contextConnection = connect(_screen, &SettingsController::contextChanged, this, &RulesCardController::attachHint);
    attachHint();
}

void RulesCardController::attachHint() {
    // A new context can bring another hint store, so the connection to the old one is replaced
    // rather than added to.
    disconnect(_hintConnection);
    ViewContext* context = _screen ? _screen->context() : nullptr;
    ApplePushBypassHintStore* hint = context ? context->services().applePushBypassHint : nullptr;
    if (!hint) return;
    _hintConnection = connect(hint, &ApplePushBypassHintStore::changed, this, &RulesCardController::changed);
    // Asked for after connecting, so a change signalled by the load is not missed.
    hint->ensureLoaded();
}

bool RulesCardController::applePushBypassHintShown() const {
    ViewContext* context = _screen ? _screen->context() : nullptr;
    const ApplePushBypassHintStore* hint = context ? context->services().applePushBypassHint : nullptr;
    const SavedSettings* s = settings();
    // The hint stays hidden until the stored dismissal has been read; otherwise one dismissed
    // earlier could flash up at start.
    if (!hint || !s || !hint->state().loaded || hint->state().dismissed || !captureAllTrafficAppliesLive()) return false;
    const RemoteConfigService* remote = _screen->remote();
    // Without a remote config the mode cannot be resolved, and the hint then depends on the two
    // push settings alone.
    const bool global = remote && RoutingModeResolver::resolve(*s, *remote).effectiveMode() == RoutingMode::global;
    // The effective value counts, so a remote setting can decide here in place of the user's own.
    const bool applePush = remote ? remote->effectiveBool(QStringLiteral("features.proxy_apple_push_default"), s->proxyApplePush)
                                  : s->proxyApplePush;
    const bool captureAll = remote ? remote->effectiveBool(QStringLiteral("features.capture_all_traffic_for_push_default"),
                                                           s->captureAllTrafficForPush)
                                   : s->captureAllTrafficForPush;
    // Push is affected when global mode or its own switch sends it through the proxy. Global mode
    // with the push switch off shows the hint, but capturing all traffic for push hides it in
    // either case.
    return (global || applePush) && !captureAll;
}



void RulesCardController::edited() {
    // Call this after the working copy has been changed: markDirty() makes the cards re-read it,
    // and an earlier call would show them the old values. View state such as the filter does not
    // come through here.
    ++_revision;
    if (_screen) _screen->markDirty();  // re-reads every card through the screen's revision
    emit changed();
}

bool RulesCardController::value(const QString& key) const {
    const SwitchKey* s = switchOf(key);
    const SavedSettings* settings = this->settings();
    // An unknown key or missing settings reads as off.
    return s && settings && settings->*(s->member);
}

QVariantMap RulesCardController::lock(const QString& key) const {
    return settings_cards::lockMap(lockFor(_screen ? _screen->remote() : nullptr, key));
}

bool RulesCardController::setSwitch(const QString& key, bool on) {
    const SwitchKey* s = switchOf(key);
    SavedSettings* settings = this->settings();
    // The lock is tested here as well as in the view, so a call for a locked key changes nothing.
    // False tells the caller that the switch kept its value.
    if (!s || !settings || lockFor(_screen->remote(), key).locked) return false;
    settings->*(s->member) = on;
    edited();
    return true;
}

QString RulesCardController::downloadDetour() const {
    const SavedSettings* settings = this->settings();
    return settings ? settings->ruleSetDownloadDetour : QString();
}

bool RulesCardController::setDownloadDetour(const QString& value) {
    SavedSettings* settings = this->settings();
    if (!settings || lockFor(_screen->remote(), QStringLiteral("ruleSetDownloadDetour")).locked) return false;
    // These two words are the only accepted values; any other text is refused and the old choice
    // stays.
    if (value != QLatin1String("proxy") && value != QLatin1String("direct")) return false;
    settings->ruleSetDownloadDetour = value;
    edited();
    return true;
}

// ---- Apple push

void RulesCardController::setProxyApplePush(bool on) { spawn(QStringLiteral("rules_card_apple_push"), changeProxyApplePush(on)); }

Task<bool> RulesCardController::changeProxyApplePush(bool on) {
    // Turning push on can need a confirmation, which is why it has this path beside the plain
    // setSwitch().
    QPointer<RulesCardController> self(this);
    SavedSettings* settings = this->settings();
    if (!settings || lockFor(_screen->remote(), QStringLiteral("proxyApplePush")).locked) co_return false;
    // Only switching on while domain rules are in force can clash with one of them; the other
    // cases are applied without a question.
    if (on && settings->enableDomainRules) {
        const RemoteConfigService* remote = _screen->remote();
        const QStringList suffixes = effectiveApnsPushDomainSuffixes(remote ? remote->getApnsPushDomainSuffixes() : std::nullopt);
        // Collects the rules whose patterns shadow the push domains, so that the warning can name
        // each of them.
        const QList<DomainRule> conflicting = DomainRuleGuards::apnsShadowingRules(settings->domainRules, suffixes);
        if (!conflicting.isEmpty()) {
            QStringList domains;
            for (const DomainRule& r : conflicting) domains << r.domain();
            const AppLocalizations& t = texts();
            const bool go = co_await settings_cards::showWarning(t.apnsRuleConflictTitle(),
                                                                 t.apnsEnableConflictMessage(domains.join(QStringLiteral(", "))),
                                                                 t.proceedAnyway(), t.cancel());
            if (!self || !go) co_return false;
            // The working copy may have been replaced while the dialog was open, so the pointer
            // taken before the await is not used again.
            settings = this->settings();
            if (!settings) co_return false;
        }
    }
    settings->proxyApplePush = on;
    edited();
    co_return true;
}

// ---- Direct Priority

bool RulesCardController::directPriorityShown() const {
    // The row is hidden while custom rules are in use, and also without a remote config, which is
    // needed to tell whether the feature is enabled.
    const SavedSettings* settings = this->settings();
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    return settings && remote && !settings->useCustomRules &&
           RoutingModeResolver::directPriorityFeatureEnabled(settings->directPriorityModeEnabled, *remote);
}

bool RulesCardController::directPriorityOn() const {
    const SavedSettings* settings = this->settings();
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    // Without both settings and remote config no mode can be resolved, and the row reads as off.
    if (!settings || !remote) return false;
    const RoutingMode mode = RoutingModeResolver::resolve(*settings, *remote).effectiveMode();
    // In global mode the row shows Direct Priority as remembered for when PAC mode is back.
    if (mode == RoutingMode::global) return RoutingModeResolver::intentOf(*settings).dormant();
    return mode == RoutingMode::directPriority;
}

bool RulesCardController::directPriorityLocked() const {
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    // Direct Priority is locked through the base mode: when the remote config fixes that, this row
    // cannot change either.
    return remote && RoutingModeResolver::baseModeLockedByRemoteConfig(*remote);
}

QString RulesCardController::directPriorityLockCaption() const {
    // A true result from directPriorityLocked() implies a screen with a remote config, so _screen
    // can be used here without another test.
    return directPriorityLocked() ? settings_cards::lockOf(_screen->remote(), QStringLiteral("mode.proxy_type_default")).caption : QString();
}

namespace {
// Missing settings or a missing remote config counts as not global.
bool effectivelyGlobal(const SavedSettings* settings, const RemoteConfigService* remote) {
    return settings && remote && RoutingModeResolver::resolve(*settings, *remote).effectiveMode() == RoutingMode::global;
}
} // namespace

QString RulesCardController::directPrioritySubtitle() const {
    // Global mode fixed by the remote config leaves the user no way to make Direct Priority take
    // effect, so the caption says so instead of describing it.
    const bool inert = directPriorityLocked() && effectivelyGlobal(settings(), _screen ? _screen->remote() : nullptr);
    return inert ? texts().directPriorityInertGlobal() : texts().directPriorityDescription();
}

bool RulesCardController::directPriorityNeedsRuleMode() const {
    // The counterpart of the inert case: the mode is global, but the user can change it. The two
    // need opposite lock states, so at most one holds at a time.
    return !directPriorityLocked() && effectivelyGlobal(settings(), _screen ? _screen->remote() : nullptr);
}

void RulesCardController::setDirectPriority(bool on) { spawn(QStringLiteral("rules_card_direct_priority"), changeDirectPriority(on)); }

// The shared handler confirms and rechecks; the change lands in the working copy and waits for Save.
Task<bool> RulesCardController::changeDirectPriority(bool on) {
    // The callbacks below hold this guarded pointer instead of the bare object, because the
    // handler may call them after the card is gone.
    QPointer<RulesCardController> self(this);
    const SavedSettings* settings = this->settings();
    ViewContext* context = _screen ? _screen->context() : nullptr;
    DirectPriorityToggleHandler* handler = context ? context->services().directPriorityToggle : nullptr;
    // What the view showed may be outdated by the time the task runs, so visibility and lock are
    // tested again.
    if (!settings || !handler || !directPriorityShown() || directPriorityLocked()) co_return false;
    DirectPriorityToggleHandler::Request request;
    request.mounted = [self] { return !self.isNull() && self->settings(); };
    // Fetches the settings at the moment of the change, not when the request was built, and does
    // nothing if card or settings have gone.
    request.mutate = [self](const std::function<void(SavedSettings&)>& change) {
        if (!self) return;
        if (SavedSettings* target = self->settings()) change(*target);
    };
    request.commit = [self] { return commitDirectPriority(self); };
    request.enable = on;
    // The handler gets a copy, so later edits of the working copy do not alter the request under
    // way.
    request.settings = *settings;
    // One request at a time, whichever screen started it.
    if (handler->busy()) co_return false;
    // Set only after the refusals above, so a refused request cannot leave the row busy.
    _directPriorityBusy = true;
    emit changed();
    const DirectPriorityToggleOutcome outcome = co_await handler->request(std::move(request));
    if (!self) co_return false;
    _directPriorityBusy = false;
    touch();
    // Other outcomes, such as one where the mode was left unchanged, yield false.
    co_return outcome == DirectPriorityToggleOutcome::enabled || outcome == DirectPriorityToggleOutcome::disabled;
}

// Nothing is written here: the routing fields reach storage with the screen's Save.
Task<DirectPriorityCommitOutcome> RulesCardController::commitDirectPriority(QPointer<RulesCardController> self) {
    // The card comes in as a guarded pointer and not as this, because the handler can run the
    // commit after the card was destroyed.
    if (self) self->edited();
    co_return DirectPriorityCommitOutcome{};
}

// ---- default rule sets

QString RulesCardController::ruleSetBaseUrl() const {
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    // A served URL replaces the built-in one even when it is an empty string; the build's value is
    // used only when none is served.
    if (remote)
        if (const auto served = remote->getRuleSetBaseUrl()) return *served;
    return BuildConfig::instance().string("ruleSetCdnBaseUrl");
}

QVariantList RulesCardController::defaultRuleSets() const {
    QVariantList rows;
    const SavedSettings* settings = this->settings();
    if (!settings) return rows;
    const RemoteConfigService* remote = _screen->remote();
    // A map from the remote config is handed to the resolver; without one it gets nullopt and
    // decides on its own.
    const auto sets = resolveDefaultRuleSets(remote ? remote->getStringMap(QStringLiteral("rules.default_rule_sets")) : std::nullopt);
    const bool directPriority = remote && RoutingModeResolver::resolve(*settings, *remote).effectiveMode() == RoutingMode::directPriority;
    const bool groupLocked = lockFor(remote, QStringLiteral("disabledDefaultRuleSets")).locked;
    for (const auto& [tag, path] : sets) {
        if (tag == kAppleTag) continue;
        // If this tag is in the disabled list while Direct Priority is effective, the row still
        // reads as on and unavailable. The stored list is not touched, so the user's choice to
        // disable it shows again once the mode is left.
        const bool triggerLocked = directPriority && tag == kTriggerTag;
        QString subtitle = tag;
        if (!path.isEmpty()) subtitle += QStringLiteral(" · ") + path;
        rows.append(QVariantMap{{QStringLiteral("tag"), tag},
                                {QStringLiteral("label"), defaultRuleLabel(tag)},
                                {QStringLiteral("subtitle"), subtitle},
                                {QStringLiteral("on"), triggerLocked || !settings->disabledDefaultRuleSets.contains(tag)},
                                {QStringLiteral("unavailable"), groupLocked || triggerLocked},
                                {QStringLiteral("triggerLocked"), triggerLocked}});
    }
    return rows;
}

QString RulesCardController::defaultRuleSetCount() const {
    // Counts the rows as shown, so hidden sets are left out and the one held by Direct Priority
    // counts as on. Four rows with one switched off give 3 of 4.
    const QVariantList rows = defaultRuleSets();
    qint64 on = 0;
    for (const QVariant& row : rows) on += row.toMap().value(QStringLiteral("on")).toBool() ? 1 : 0;
    return texts().defaultRulesEnabledCount(on, rows.size());
}

void RulesCardController::setDefaultRulesExpanded(bool open) {
    if (_defaultRulesExpanded == open) return;
    _defaultRulesExpanded = open;  // the view's own state: no edit
    emit changed();
}

void RulesCardController::setDefaultRuleSet(const QString& tag, bool on) {
    spawn(QStringLiteral("rules_card_default_rule_set"), changeDefaultRuleSet(tag, on));
}

Task<bool> RulesCardController::changeDefaultRuleSet(QString tag, bool on) {
    QPointer<RulesCardController> self(this);
    // Starts as true so that a tag without a row, whether unknown or hidden from the list, is
    // refused.
    bool unavailable = true;
    bool triggerLocked = false;
    // Reads the same rows as the view, which keeps the lock rules in one place.
    for (const QVariant& row : defaultRuleSets()) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("tag")).toString() != tag) continue;
        unavailable = map.value(QStringLiteral("unavailable")).toBool();
        triggerLocked = map.value(QStringLiteral("triggerLocked")).toBool();
    }
    // Only the Direct Priority lock is explained by a notice; a set that is locked with the whole
    // list is refused without one.
    if (triggerLocked) SnackbarService::instance().showInfo(texts().directPriorityRuleSetLocked());
    if (unavailable) co_return false;
    // Switching a set on, or switching off one outside this list, needs no confirmation.
    if (!on && kChinaRuleSets.contains(tag)) {
        const AppLocalizations& t = texts();
        const bool go = co_await DialogService::showPremiumConfirmation(DialogService::current(), t.cancel(), t.disableCnRuleSetConfirm(),
                                                                        t.disableCnRuleSetMessage(), t.disableCnRuleSetTitle(), true);
        if (!self || !go) co_return false;
    }
    SavedSettings* settings = this->settings();
    if (!settings) co_return false;
    QStringList disabled = settings->disabledDefaultRuleSets;
    // Taking out an absent tag does nothing, and a tag is appended only when missing, so repeating
    // a choice does not pile up entries.
    if (on) disabled.removeOne(tag);
    else if (!disabled.contains(tag)) disabled.append(tag);
    settings->disabledDefaultRuleSets = disabled;
    edited();
    co_return true;
}

// ---- custom rule URLs

QVariantList RulesCardController::customRules() const {
    QVariantList rows;
    const SavedSettings* settings = this->settings();
    if (!settings) return rows;
    const QString base = ruleSetBaseUrl();
    QHash<QString, int> seen;
    for (int i = 0; i < settings->customRuleUrls.size(); ++i) {
        const QString& url = settings->customRuleUrls[i];
        // The action list can be shorter than the URL list. A URL without an entry shows the
        // default action that ensureParallelArraysSync() would give it.
        const CustomRuleAction action =
            i < settings->customRuleActions.size() ? settings->customRuleActions[i] : defaultActionForCustomRuleUrl(url);
        // An empty base is excluded explicitly because every string starts with the empty string.
        const bool underBase = !base.isEmpty() && url.startsWith(base);
        // The running number keeps the identities of equal URLs apart: the same URL twice ends in
        // #1 and #2. The list position is not used, so a unique URL keeps its identity when its
        // row moves.
        const int n = ++seen[url];
        rows.append(QVariantMap{{QStringLiteral("url"), url},
                                {QStringLiteral("title"), underBase ? url.mid(base.size()) : url},
                                {QStringLiteral("action"), int(action)},
                                {QStringLiteral("identity"), QStringLiteral("custom-rule-%1-#%2").arg(url).arg(n)}});
    }
    return rows;
}

QString RulesCardController::customRuleUrlError(const QString& raw) const {
    const QString text = raw.trimmed();
    const AppLocalizations& t = texts();
    // The first failing test gives the message: "list.txt" gets the one about the ending although
    // it also lacks a scheme, and "list.srs" gets the one about http. Both tests are
    // case-sensitive.
    if (text.isEmpty()) return t.urlCannotBeEmpty();
    if (!text.endsWith(QLatin1String(".srs"))) return t.urlMustEndWithSrs();
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) return t.urlMustStartWithHttp();
    return {};
}

void RulesCardController::ensureParallelArraysSync() {
    SavedSettings* settings = this->settings();
    if (!settings) return;
    // Missing actions are filled in from the URL at the same index. With three URLs and one
    // action, the second and third get their defaults and the first keeps its own.
    QList<CustomRuleAction> actions = settings->customRuleActions;
    while (actions.size() < settings->customRuleUrls.size()) actions.append(defaultActionForCustomRuleUrl(settings->customRuleUrls[actions.size()]));
    // The list is at least long enough by now, so this can only cut off actions beyond the last
    // URL.
    actions.resize(settings->customRuleUrls.size());
    QList<bool> inverses;
    // The inverses are rebuilt from the actions and not kept for themselves: true for each action
    // other than direct.
    for (CustomRuleAction a : actions) inverses.append(a != CustomRuleAction::direct);
    settings->customRuleActions = actions;
    settings->customRuleInverses = inverses;
}

bool RulesCardController::addCustomRuleUrl(const QString& raw) {
    SavedSettings* settings = this->settings();
    if (!settings || lockFor(_screen->remote(), QStringLiteral("customRuleUrls")).locked) return false;
    if (!customRuleUrlError(raw).isEmpty()) return false;
    const QString text = raw.trimmed();
    // Compared after trimming, so surrounding blanks do not let a duplicate in.
    if (settings->customRuleUrls.contains(text)) {
        SnackbarService::instance().showError(texts().duplicateEntry());
        return false;
    }
    // The lists must have equal length before the append; otherwise the new action would land at
    // the index of an older URL.
    ensureParallelArraysSync();
    const CustomRuleAction action = defaultActionForCustomRuleUrl(text);
    settings->customRuleUrls.append(text);
    settings->customRuleActions.append(action);
    settings->customRuleInverses.append(action != CustomRuleAction::direct);
    edited();
    return true;
}

QString RulesCardController::submitCustomRuleUrl(const QString& text) {
    const QString error = customRuleUrlError(text);
    if (!error.isEmpty()) {
        SnackbarService::instance().showError(error, kShortNoticeMs);
        return error;
    }
    addCustomRuleUrl(text);
    return {};
}

void RulesCardController::removeCustomRuleUrl(int index) { spawn(QStringLiteral("rules_card_remove_url"), removeCustomRule(index)); }

Task<bool> RulesCardController::removeCustomRule(int index) {
    QPointer<RulesCardController> self(this);
    SavedSettings* settings = this->settings();
    if (!settings || lockFor(_screen->remote(), QStringLiteral("customRuleUrls")).locked) co_return false;
    if (index < 0 || index >= settings->customRuleUrls.size()) co_return false;
    // Only removing the sole URL while custom rules are in use asks first, because that also
    // switches custom rules off.
    const bool last = settings->customRuleUrls.size() == 1 && settings->useCustomRules;
    if (last) {
        const AppLocalizations& t = texts();
        const bool go = co_await DialogService::showPremiumConfirmation(DialogService::current(), t.cancel(), t.removeAndDisable(),
                                                                        t.removingLastCustomRuleUrl(), t.warning());
        if (!self || !go) co_return false;
        settings = this->settings();
        // The list may have shrunk while the dialog was open, so the index is tested against its
        // present size.
        if (!settings || index >= settings->customRuleUrls.size()) co_return false;
    }
    settings->customRuleUrls.removeAt(index);
    // The side lists may be shorter than the URL list, so each is cut only where it has such an
    // entry. Removing at the same index keeps the remaining actions with their own URLs.
    if (index < settings->customRuleActions.size()) settings->customRuleActions.removeAt(index);
    if (index < settings->customRuleInverses.size()) settings->customRuleInverses.removeAt(index);
    ensureParallelArraysSync();
    // Custom rules would otherwise stay switched on with no URL left to use.
    if (last) settings->useCustomRules = false;
    edited();
    if (last) SnackbarService::instance().showError(texts().customRulesHaveBeenDisabled(), kShortNoticeMs);
    co_return true;
}

void RulesCardController::setCustomRuleAction(int index, int action) {
    SavedSettings* settings = this->settings();
    // The action is a number from the view and is cast below, so a value outside 0 to 2 is refused
    // here.
    if (!settings || index < 0 || index >= settings->customRuleUrls.size() || action < 0 || action > 2) return;
    // Actions have a lock of their own, apart from that of the URLs, so one can be fixed while the
    // other is still editable.
    if (lockFor(_screen->remote(), QStringLiteral("customRuleActions")).locked) return;
    // The index was tested against the URLs alone. With three URLs and one action, writing at
    // index 2 would run past the action list without this.
    ensureParallelArraysSync();
    settings->customRuleActions[index] = CustomRuleAction(action);
    settings->customRuleInverses[index] = CustomRuleAction(action) != CustomRuleAction::direct;
    edited();
}

void RulesCardController::moveCustomRule(int from, int to) {
    SavedSettings* settings = this->settings();
    // Reordering is not offered on TV, and a locked URL list keeps its order.
    if (!settings || tv() || lockFor(_screen->remote(), QStringLiteral("customRuleUrls")).locked) return;
    const int n = int(settings->customRuleUrls.size());
    if (from < 0 || from >= n || to < 0 || to >= n) return;
    ensureParallelArraysSync();
    // The three lists move alike, so an action stays with its URL: moving 0 to 2 turns A, B, C
    // into B, C, A in each of them.
    settings->customRuleUrls.move(from, to);
    settings->customRuleActions.move(from, to);
    settings->customRuleInverses.move(from, to);
    edited();
}

void RulesCardController::copyToClipboard(const QString& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    SnackbarService::instance().showInfo(texts().copiedToClipboard());
}

// ---- domain rules

bool RulesCardController::isValidDomain(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\*\.)?([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)*[a-zA-Z]{2,}$)"));
    return pattern.match(text).hasMatch();
}

QString RulesCardController::gamingDomainDescription(const QString& pattern) {
    const AppLocalizations& l = texts();
    // These are substring tests and the first hit wins, so the order matters for a pattern that
    // contains several of the words.
    if (pattern.contains(QLatin1String("vivox"))) return l.gamingDomainVoiceChat();
    if (pattern.contains(QLatin1String("agora"))) return l.gamingDomainVoiceSdk();
    if (pattern.contains(QLatin1String("zego"))) return l.gamingDomainAsianVoiceSdk();
    for (const char* k : {"steamcontent", "steampowered", "steamusercontent"})
        if (pattern.contains(QLatin1String(k))) return l.gamingDomainSteam();
    // The games' own names, the same in every language.
    if (pattern.contains(QLatin1String("supercell"))) return QStringLiteral("Clash of Clans, Brawl Stars");
    return l.gamingDomainOther();
}

QStringList RulesCardController::gamingDomains() const {
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    // A served list replaces the built-in one as a whole; the two are not merged.
    if (remote)
        if (const auto served = remote->getGamingBypassDomains()) return *served;
    return BuildConfig::instance().stringList("gamingBypassDomains");
}

bool RulesCardController::listLocked() const {
    return lockFor(_screen ? _screen->remote() : nullptr, QStringLiteral("domainRules")).locked;
}

void RulesCardController::setDomainRuleFilter(int filter) {
    // A number that is no action, such as -1, becomes nullopt, which domainRules() takes as no
    // filter.
    const auto next = actionOf(filter);
    if (next == _filter) return;
    _filter = next;  // the view's own state: no edit
    emit changed();
}

QVariantList RulesCardController::domainRules() const {
    QVariantList rows;
    const SavedSettings* settings = this->settings();
    if (!settings) return rows;
    for (const DomainRule& rule : settings->domainRules) {
        if (_filter && rule.action() != *_filter) continue;
        // A leading "*." marks a rule that matches by suffix; without it the detail text says
        // exact match.
        const bool suffix = rule.domain().startsWith(QLatin1String("*."));
        // The rows carry no list index, because with a filter set the row number differs from it.
        // removeDomainRule() finds the rule by domain and action instead.
        rows.append(QVariantMap{{QStringLiteral("domain"), rule.domain()},
                                {QStringLiteral("action"), int(rule.action())},
                                {QStringLiteral("detail"), (suffix ? texts().suffixMatch() : texts().exactMatch()) +
                                                               QStringLiteral(" · ") + actionLabel(rule.action())}});
    }
    return rows;
}

QVariantMap RulesCardController::checkDomainInput(const QString& text, int actionValue) const {
    QString error;
    QString warning;
    const SavedSettings* settings = this->settings();
    const DomainRuleAction action = actionOf(actionValue).value_or(DomainRuleAction::direct);
    // An empty field gives neither error nor warning, yet canAdd is false, so the view can stay
    // quiet until something is typed.
    if (!text.isEmpty() && settings) {
        if (!isValidDomain(text)) error = texts().invalidDomainFormat();
        else if (gamingDomains().contains(text)) error = texts().domainInGamingBypass();
        else
            for (const DomainRule& rule : settings->domainRules) {
                // The first rule for the domain decides. If it has the same action, the input is
                // an error. With another action it is only a warning and canAdd stays true, since
                // adding then replaces that rule.
                if (rule.domain() != text) continue;
                if (rule.action() == action) error = texts().domainAlreadyExists();
                else warning = texts().domainConflictWarning();
                break;
            }
    }
    return {{QStringLiteral("error"), error}, {QStringLiteral("warning"), warning},
            {QStringLiteral("canAdd"), error.isEmpty() && !text.trimmed().isEmpty()}};
}

void RulesCardController::addDomainRule(const QString& text, int action) {
    spawn(QStringLiteral("rules_card_add_domain_rule"),
          addDomainRuleChecked(text, actionOf(action).value_or(DomainRuleAction::direct)));
}

Task<bool> RulesCardController::addDomainRuleChecked(QString text, DomainRuleAction action) {
    QPointer<RulesCardController> self(this);
    const QString domain = text.trimmed();
    if (!settings() || listLocked()) co_return false;
    // Applies the same check the view uses while typing, on the trimmed text, so the two cannot
    // disagree about what may be added.
    if (!checkDomainInput(domain, int(action)).value(QStringLiteral("canAdd")).toBool()) co_return false;
    const std::optional<DomainRule> guarded = co_await runRuleMutationGuards(DomainRule(domain, action));
    // The guards may have waited on dialogs, during which the settings can go away or the list can
    // become locked, so both are tested again.
    if (!self || !guarded || !settings() || listLocked()) co_return false;
    SavedSettings* settings = this->settings();
    QList<DomainRule> rules;
    // Rules for the same domain are dropped before the new one is appended, which leaves one rule
    // per domain and puts the changed rule last.
    for (const DomainRule& r : settings->domainRules)
        if (r.domain() != guarded->domain()) rules.append(r);
    // Stores the rule the guards returned, not the input: the user may have changed direct to
    // proxy on the way.
    rules.append(*guarded);
    settings->domainRules = rules;
    edited();
    co_return true;
}

Task<std::optional<DomainRule>> RulesCardController::runRuleMutationGuards(DomainRule rule) {
    // Yields the rule to store, possibly with another action, or nullopt when the user backs out.
    // It changes no settings itself; both ways of adding a rule await it and then store the
    // result.
    QPointer<RulesCardController> self(this);
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    const SavedSettings* settings = this->settings();
    if (!settings) co_return std::nullopt;
    const QStringList suffixes = effectiveApnsPushDomainSuffixes(remote ? remote->getApnsPushDomainSuffixes() : std::nullopt);
    // A rule can only get in the way of proxied push when its own action is not proxy, so proxy
    // rules skip this question.
    if (settings->proxyApplePush && rule.action() != DomainRuleAction::proxy &&
        DomainRuleGuards::patternShadowsApns(rule.domain(), suffixes)) {
        const bool go = co_await settings_cards::showWarning(texts().apnsRuleConflictTitle(), texts().apnsRuleConflictMessage(rule.domain()),
                                                             texts().proceedAnyway(), texts().cancel());
        if (!self || !go) co_return std::nullopt;
    }
    // This can follow the first question, so a direct rule may need two confirmations.
    if (rule.action() == DomainRuleAction::direct && DomainRuleGuards::patternHitsGfwBlockedFamily(rule.domain())) {
        DialogService* dialogs = DialogService::current();
        // With nowhere to show the question the rule is refused, not added unasked.
        if (!dialogs || !dialogs->hasContext()) co_return std::nullopt;
        PremiumDialogRequest request;
        request.title = texts().gfwBlockedDirectTitle();
        request.message = texts().gfwBlockedDirectMessage(rule.domain());
        request.type = PremiumDialogType::warning;
        // The closing number of each action is the result tested below: 0 keeps the direct rule, 1
        // turns it into a proxy rule.
        request.actions = {PremiumDialogAction{texts().gfwBlockedKeepDirect(), false, false, true, 0},
                           PremiumDialogAction{texts().gfwBlockedChangeToProxy(), true, false, true, 1}};
        const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
        // Closing the dialog without a choice drops the rule.
        if (!self || !chosen) co_return std::nullopt;
        if (*chosen == 1) co_return DomainRule(rule.domain(), DomainRuleAction::proxy);
    }
    co_return rule;
}

void RulesCardController::removeDomainRule(const QString& domain, int action) {
    SavedSettings* settings = this->settings();
    const auto a = actionOf(action);
    if (!settings || !a || listLocked()) return;
    QList<DomainRule> rules;
    // Domain and action must both match, so a rule for the same domain with another action stays.
    for (const DomainRule& r : settings->domainRules)
        if (!(r.domain() == domain && r.action() == *a)) rules.append(r);
    settings->domainRules = rules;
    edited();
}

bool RulesCardController::tv() const { return _screen && _screen->tv(); }

// Stricter than checkDomainInput(): a domain already listed is an error whatever its action, so
// the TV form does not replace rules. The text is not trimmed, and surrounding blanks fail the
// format check.
QString RulesCardController::tvDomainRuleError(const QString& text) const {
    const AppLocalizations& t = texts();
    if (text.isEmpty()) return t.domainCannotBeEmpty();
    if (!isValidDomain(text)) return t.invalidDomainFormat();
    if (const SavedSettings* settings = this->settings())
        for (const DomainRule& rule : settings->domainRules)
            if (rule.domain() == text) return t.domainAlreadyExists();
    if (gamingDomains().contains(text)) return t.domainInGamingBypass();
    return {};
}

void RulesCardController::addTvDomainRule(const QString& text, int action) {
    spawn(QStringLiteral("rules_card_add_tv_domain_rule"),
          addTvDomainRuleChecked(text, actionOf(action).value_or(DomainRuleAction::direct)));
}

Task<bool> RulesCardController::addTvDomainRuleChecked(QString text, DomainRuleAction action) {
    QPointer<RulesCardController> self(this);
    // An empty error text means the input passed; a locked list is refused before any dialog
    // opens.
    if (!settings() || listLocked() || !tvDomainRuleError(text).isEmpty()) co_return false;
    const std::optional<DomainRule> guarded = co_await runRuleMutationGuards(DomainRule(text, action));
    if (!self || !guarded || !settings() || listLocked()) co_return false;
    SavedSettings* settings = this->settings();
    QList<DomainRule> rules = settings->domainRules;
    // A plain append is enough because tvDomainRuleError() refused a domain that was already
    // listed.
    rules.append(*guarded);
    settings->domainRules = rules;
    edited();
    co_return true;
}

int RulesCardController::takeStakedDomainAction() {
    const std::optional<DomainRuleAction> staked = DomainRuleAddIntent::instance().consume();
    // -1 stands for nothing to add, here and for a locked list; a real action is 0 to 2.
    if (!staked) return -1;
    if (listLocked()) {
        // The list is managed remotely: a staked rule is not added; say why.
        SnackbarService::instance().showInfo(lockFor(_screen->remote(), QStringLiteral("domainRules")).caption);
        return -1;
    }
    // The action goes out as a signal and as the return value. No rule is added at this point: the
    // request carries only an action, and the domain is still to be entered.
    emit addDomainRuleRequested(int(*staked));
    return int(*staked);
}

} // namespace qn
