/*
 * Carries a button tap through to a running tunnel, or to the error text that explains why there
 * is none. A tap first passes the cooldown and the state checks, then connectSelected picks the
 * candidate packages and takes a claim, and connectFlow resolves the node, generates the
 * configuration and hands over to runAttempts. These last steps share one Connect record, held by
 * shared_ptr so that it outlives each suspension. Failures inside the flow travel as exceptions
 * back to connectFlow, which settles the rule-set operation, words the error and releases the
 * claim. The claim has to be ready before settings are read, and the configuration's context has
 * to be staged before each start.
 */
#include "services/vpn/vpn_connection_service.h"
#include "core/memory/heap_release.h"
#include "core/time/required_clock.h"

#include "app_localizations.h"
#include "core/log/log.h"
#include "services/products/node_selection_service.h"
#include "services/products/node_service.h"
#include "services/telemetry/error_handler.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/rule_set.h"
#include "services/vpn/error_translation_service.h"
#include "services/vpn/ruleset_fallback.h"
#include "services/vpn/vpn_debounce_config.h"
#include "utils/core_text_redaction.h"

namespace qn {

namespace {
constexpr const char* kVpnConnectionServiceTag = "[VPNConnectionService]";

// The core lost a local port to another program: the next attempt prepares its ports anew.
bool lostPortRace(std::exception_ptr error) {
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by type.
    // runAttempts uses the answer as one of three independent grounds for a retry.
    try {
        std::rethrow_exception(error);
    } catch (const VPNConnectionException& e) {
        return e.hasCode(vpn_error_codes::corePortBusy);
    } catch (...) {
        return false;
    }
}

// An empty uuid is turned into no value, so callers have one case for "unknown". Two missing uuids
// still compare equal as optionals, which is why callers that must not match unknown packages test
// for a value first.
std::optional<QString> uuidOf(const UserProductsResponse& p) {
    auto u = p.tryGetUuid();
    if (u && u->isEmpty()) u.reset();
    return u;
}

// The last line relies on NewSystemProduct being the one kind left after the two tests above. A
// further kind in VpnNode would make std::get throw std::bad_variant_access here.
NodeService::SelectedNode asSelectedNode(const VpnNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return NodeService::SelectedNode(*a);
    if (const auto* v = std::get_if<UserClassicVmessProduct>(&node)) return NodeService::SelectedNode(ProductNode(*v));
    return NodeService::SelectedNode(ProductNode(std::get<NewSystemProduct>(node)));
}

// Carries a localization key instead of an error code: connectFlow sees the key and shows the
// translated text in place of the English one.
VPNConnectionException serverUnavailable() {
    return VPNConnectionException("Selected server is no longer available for your current subscription. Please select a server again.",
                                  std::nullopt, QStringLiteral("vpnErrorServerUnavailable"));
}
// The code, not the message, makes terminalOutcomeFor report a cancellation, so connectFlow shows
// this message as it is and does not send it through the error handler.
VPNConnectionException cancelled() {
    return VPNConnectionException("Connection cancelled by user", QString(vpn_error_codes::cancelledByUser));
}
VPNConnectionException unmounted() {
    return VPNConnectionException("UI no longer available for VPN connection", QString(vpn_error_codes::uiUnmounted));
}

QString genericText(const ConnectTap& tap) {
    const AppLocalizations* l = tap.texts();
    return l ? l->unableToConnectMD() : QStringLiteral("Unable to connect.");
}

} // namespace

// The refusal in the user's words, its reason's name in parentheses; English without a catalogue.
QString directPriorityRefusalText(const DirectPriorityConfigException& e, const AppLocalizations* l10n) {
    // Owns the English catalogue for the length of the call. l10n may point into it, so it has to
    // be declared outside the if block.
    std::unique_ptr<AppLocalizations> english;
    if (!l10n) {
        english = lookupAppLocalizations(QStringView(u"en"));
        l10n = english.get();
    }
    const QString code = e.code();
    switch (e.reason()) {
    case DirectPriorityConfigFailureReason::triggerMissing: return l10n->directPriorityRefusalTriggerMissing(code);
    case DirectPriorityConfigFailureReason::customRulesConflict: return l10n->directPriorityRefusalCustomRulesConflict(code);
    case DirectPriorityConfigFailureReason::triggerBundledAssetUnavailable:
        return l10n->directPriorityRefusalTriggerBundledAssetUnavailable(code);
    case DirectPriorityConfigFailureReason::triggerIntegrityMismatch: return l10n->directPriorityRefusalTriggerIntegrityMismatch(code);
    case DirectPriorityConfigFailureReason::fakeIpCacheUnavailable: return l10n->directPriorityRefusalFakeIpCacheUnavailable(code);
    case DirectPriorityConfigFailureReason::fakeIpCacheRemotelyDisabled:
        return l10n->directPriorityRefusalFakeIpCacheRemotelyDisabled(code);
    }
    // Reached only by a reason that has no case above; the user then sees the bare code instead of
    // an empty message.
    return code;
}

// The terminal failure code of a refusal: "directPriority" and the reason's name, capitalised.
QString directPriorityFailureCode(const DirectPriorityConfigException& e) { return RuleSetFallback::forDirectPriorityReason(e.reason()); }

// The state of one connect, from the claim to the cleanup. connectFlow fills it step by step, and
// runAttempts and regenerate replace the generated configuration and the failure code in it.
struct VPNConnectionService::Connect {
    ConnectTap tap;
    // Remembers whether there was a screen at the start, which an expired weak pointer alone
    // cannot tell.
    bool hadScreen = false;
    VpnClaimHandle claim;
    QList<UserProductsResponse> candidates;
    UserProductsResponse product;
    VpnNode node;
    SavedSettings settings;
    // Has to hold a value before runAttempts, which dereferences it without a check; connectFlow
    // sets it right after the settings.
    std::optional<RoutingModeResolution> resolution;
    RoutingMode mode = RoutingMode::rule;
    // Empty when there is no rule-set publisher; the VPN service is then given 0 as the operation
    // id.
    std::optional<qint64> opId;
    // Set when generating a configuration fails and cleared once a fallback configuration is
    // built. finishOperation prefers it to a code worked out from the error text.
    std::optional<QString> failureCode;
    bool succeeded = false;
    GeneratedConfigWithContext generated;
    QString nodeUuid;

    // A connect started without a screen counts as mounted throughout, so it is not stopped for
    // lacking one.
    bool mounted() const { return !hadScreen || !tap.screen.expired(); }
    std::shared_ptr<ConnectScreen> screen() const { return tap.screen.lock(); }
};

// The clock is read from _deps, as the parameter has been moved from by then. This works because
// _deps is declared before _clock, and members are initialised in declaration order.
VPNConnectionService::VPNConnectionService(Deps deps)
    : _deps(std::move(deps)), _clock(&requiredClock(_deps.clock, "VPNConnectionService")) {}

// Being signed out outranks the tunnel's state. The error state reads "Disconnect" because a tap
// there runs a disconnect, as tapBody does for a connected tunnel.
QString VPNConnectionService::getConnectionButtonText(UserState userState, VpnConnectionState vpnState, const AppLocalizations* l) {
    if (userState == UserState::notLogin) return l ? l->login() : "Login";
    switch (vpnState) {
    case VpnConnectionState::disconnected: return l ? l->connect() : "Connect";
    case VpnConnectionState::connected:
    case VpnConnectionState::genericError: return l ? l->disconnect() : "Disconnect";
    case VpnConnectionState::connecting: return l ? l->connecting() : "Connecting...";
    case VpnConnectionState::disconnecting: return l ? l->disconnecting() : "Disconnecting...";
    }
    return {};
}

// Narrows the packages to those sharing the selected one's uuid. With packages A, B, A and A
// selected, both A entries are returned. Without a selection all of them pass, while a selection
// that has no uuid gives an empty list, which connectSelected reports as an unavailable server.
QList<UserProductsResponse> VPNConnectionService::connectionProductsForSelection(const QList<UserProductsResponse>& products,
                                                                                 const std::optional<UserProductsResponse>& selected) {
    if (!selected) return products;
    const auto uuid = uuidOf(*selected);
    QList<UserProductsResponse> out;
    if (!uuid) return out;
    for (const auto& p : products)
        if (uuidOf(p) == uuid) out << p;
    return out;
}

// The service's own codes for a user's cancel and a vanished UI are settled here; everything else,
// including other VPNConnectionException codes, is left to the common rule-set classification.
TerminalOutcome VPNConnectionService::terminalOutcomeFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VPNConnectionException& e) {
        if (e.hasCode(vpn_error_codes::cancelledByUser) || e.hasCode(vpn_error_codes::uiUnmounted)) return TerminalOutcome::cancelled;
    } catch (...) {
    }
    return RuleSetFallback::terminalOutcomeForConnectError(error);
}

RuleSetExpectation ruleSetExpectationFor(const ConfigAdapterService* adapter, const SavedSettings& settings, RoutingMode mode) {
    if (adapter) return adapter->ruleSetExpectationFor(settings, mode);
    return resolveRuleSetModeExpectation(settings, mode, RuleSetFallback::defaultTags());
}

// With an adapter, the tags it has resolved are the set the shipped copies must cover; without one
// the built-in default set applies.
bool VPNConnectionService::canFallBackToBundledRuleSets(const SavedSettings& settings) const {
    if (!_deps.adapter) return RuleSetFallback::canFallBackToBundledRuleSets(settings);
    QStringList defaultSet;
    for (const auto& [tag, path] : _deps.adapter->_resolvedRuleSets()) defaultSet << tag;
    return RuleSetFallback::canFallBackToBundledRuleSets(settings, defaultSet);
}

Task<> VPNConnectionService::onFunctionButtonTap(ConnectTap tap) {
    std::exception_ptr failure;
    try {
        co_await tapBody(tap);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(QString(kVpnConnectionServiceTag) + " Error in onFunctionButtonTap: " + redactCoreText(RuleSetFallback::errorText(failure)));
        if (tap.showError) tap.showError(genericText(tap));
    }
}

Task<> VPNConnectionService::tapBody(ConnectTap tap) {
    // Runs ahead of the cooldown check, so even a tap that goes no further reports the earlier
    // notices as resolved.
    if (_deps.notices) _deps.notices->vpnNoticesResolved();
    if (VPNDebounceConfig::isInConnectionCooldown(*_clock)) {
        log::info(QString(kVpnConnectionServiceTag) + " ⏳ Action blocked by cooldown");
        co_return;
    }
    // Comes after the check, so a blocked tap does not prolong the cooldown. A sign-in or
    // disconnect tap does start it.
    VPNDebounceConfig::updateConnectionAttemptTime(*_clock);
    if (tap.userState == UserState::notLogin) {
        if (tap.onLoginRequired) tap.onLoginRequired();
        co_return;
    }
    switch (tap.vpnState) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting:
        log::info(QString(kVpnConnectionServiceTag) + " ⏳ Operation in progress: " + vpnStateName(tap.vpnState));
        co_return;
    // The error state is left by a disconnect, just like a connected tunnel, and the tap ends
    // there: connecting again takes another tap.
    case VpnConnectionState::genericError:
    case VpnConnectionState::connected: {
        // Changes only the wording of the log line and the error text; the disconnect is the same.
        const bool fromError = tap.vpnState == VpnConnectionState::genericError;
        std::exception_ptr failure;
        try {
            co_await _deps.vpn->disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log::error(QString(kVpnConnectionServiceTag) + (fromError ? " ❌ Error recovery failed: " : " ❌ Disconnection failed: ") +
                       RuleSetFallback::errorText(failure));
            if (tap.showError)
                tap.showError(fromError ? genericText(tap)
                                        : tap.texts() ? tap.texts()->vpnDisconnectFailed() : QStringLiteral("Failed to disconnect VPN"));
        }
        co_return;
    }
    case VpnConnectionState::disconnected: break;
    }
    co_await connectSelected(std::move(tap));
}

// Skips tapBody and with it the cooldown and the state checks, so the caller must have finished
// its teardown. The tap is passed on as a copy because the error path below still needs its
// callbacks.
Task<> VPNConnectionService::connectAfterTeardown(ConnectTap tap) {
    std::exception_ptr failure;
    try {
        tap.vpnState = VpnConnectionState::disconnected;
        co_await connectSelected(tap);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(QString(kVpnConnectionServiceTag) + " Error in connectAfterTeardown: " + redactCoreText(RuleSetFallback::errorText(failure)));
        if (tap.showError) tap.showError(genericText(tap));
    }
}

Task<> VPNConnectionService::connectSelected(ConnectTap tap) {
    const std::shared_ptr<ConnectScreen> screen = tap.screen.lock();
    // Without a chosen node or any package there is nothing to connect to, so the tap leads to the
    // server list. That needs a screen; without one, the generic error is all that can be shown.
    if (!tap.selectedNode || tap.products.isEmpty()) {
        if (!screen) {
            if (tap.showError) tap.showError(genericText(tap));
            log::error(QString(kVpnConnectionServiceTag) + " ❌ Could not find HomePageState");
            co_return;
        }
        // Ends without telling the user anything: the list is not opened over a load in progress,
        // and a later tap can open it.
        if (screen->isServerListLoading()) {
            log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Server list is currently loading, skipping navigation");
            co_return;
        }
        if (!tap.selectedProduct && tap.products.isEmpty()) {
            if (tap.showError) tap.showError(genericText(tap));
            log::error(QString(kVpnConnectionServiceTag) + " ❌ No product available for server list");
            co_return;
        }
        screen->openServerList(tap.products);
        co_return;
    }
    auto c = std::make_shared<Connect>();
    c->tap = tap;
    c->hadScreen = screen != nullptr;
    c->candidates = connectionProductsForSelection(tap.products, tap.selectedProduct);
    // The selected package is no longer among the tap's packages, or has no uuid to find it by. No
    // claim has been taken yet, so there is nothing to release.
    if (tap.selectedProduct && c->candidates.isEmpty()) {
        if (tap.showError)
            tap.showError(tap.texts() ? tap.texts()->vpnErrorServerUnavailable()
                                      : QStringLiteral("Could not use the selected server. Please select a server again."));
        if (screen) screen->setConnectingState(false);
        co_return;
    }
    if (!tap.selectedProduct && c->candidates.isEmpty()) {
        log::error(QString(kVpnConnectionServiceTag) + " ❌ No product available for VPN connection");
        if (tap.showError) tap.showError(genericText(tap));
        if (screen) screen->setConnectingState(false);
        co_return;
    }
    // Without a selected package the first candidate is only a starting point; connectFlow moves
    // to the package that really holds the node.
    c->product = tap.selectedProduct ? *tap.selectedProduct : c->candidates.first();
    c->node = *tap.selectedNode;
    // Taken before the first suspension. The label matters: the superseded branch of connectFlow
    // looks for "connect" among the active claims. From here on connectFlow has to release it on
    // each of its exits.
    c->claim = _deps.vpn->claim("connect");
    // Restarts the cooldown at the real start of the connect, which also covers
    // connectAfterTeardown, where tapBody has not set it.
    VPNDebounceConfig::updateConnectionAttemptTime(*_clock);
    if (screen) screen->setConnectingState(true);
    co_await connectFlow(c);
}

Task<> VPNConnectionService::connectFlow(std::shared_ptr<Connect> c) {
    std::exception_ptr failure;
    try {
        // Settings are read only once the claim is ready, so changes saved during the wait are
        // still picked up. The future is copied into the coroutine's own frame for the await.
        const SharedFuture<void> ready = c->claim->ready;
        co_await ready;
        if (_deps.loadSettings) {
            SavedSettings loaded = co_await _deps.loadSettings();
            c->settings = std::move(loaded);
        } else {
            c->settings = SavedSettings{};
        }
        // The whole resolution is kept beside the effective mode: the rule-set operation and each
        // start take the resolution, while the configuration request takes the mode.
        c->resolution = RoutingModeCodec::decode(c->settings.directPriority, c->settings.proxyTypeIndex);
        c->mode = c->resolution->effectiveMode();
        if (_deps.ruleSets) c->opId = _deps.ruleSets->beginOperation(ruleSetExpectationFor(_deps.adapter, c->settings, c->mode), c->resolution);

        // The package that holds the node.
        std::optional<UserProductsResponse> owner;
        // An automatic node names its package by uuid, so a direct comparison is enough and the
        // first match wins.
        if (const auto* a = std::get_if<AutoNode>(&c->node)) {
            for (const auto& p : c->candidates)
                if (uuidOf(p) == a->productUuid) {
                    owner = p;
                    break;
                }
        } else if (!c->candidates.isEmpty()) {
            // By identity, not by address and port: a Hysteria2 node whose port range changed in
            // the package is still the same node.
            std::optional<Json> stored;
            // The stored record only helps the lookup. If it cannot be read, the failure is logged
            // and the search goes on without it.
            if (_deps.readStoredSelection) {
                try {
                    std::optional<Json> record = co_await _deps.readStoredSelection();
                    stored = std::move(record);
                } catch (const std::exception& e) {
                    log::warn(QString(kVpnConnectionServiceTag) + " Error reading product UUID for node: " + QString::fromUtf8(e.what()));
                }
            }
            owner = NodeSelectionService::findProductForNodeIn(asSelectedNode(c->node), c->candidates, stored);
            // Connect on the node as its package describes it now: a port (or port range) that
            // moved since it was chosen no longer answers on the old one.
            if (owner) {
                // When the package holds no matching node any more, the node stays as it was
                // chosen.
                if (const std::optional<ProductNode> live = NodeSelectionService::findMatchingNodeInProduct(asSelectedNode(c->node), *owner)) {
                    if (const auto* n = std::get_if<NewSystemProduct>(&*live)) c->node = *n;
                    else if (const auto* v = std::get_if<UserClassicVmessProduct>(&*live)) c->node = *v;
                }
            }
        }
        // Nothing holds the node, so the connect falls back to the automatic node of the current
        // package rather than fail.
        if (!owner) {
            std::optional<AutoNode> fallback;
            // The first test keeps a package without a uuid from matching another one without a
            // uuid.
            for (const auto& p : c->candidates)
                if (uuidOf(p) && uuidOf(p) == uuidOf(c->product)) fallback = NodeService::buildDefaultAutoNode(p);
            // No automatic node can be built either, so the stored choice is cleared and the
            // connect ends. A failure to clear it is only logged, so the user still gets the
            // message about the server.
            if (!fallback) {
                if (_deps.updateSelectedNode) {
                    try {
                        co_await _deps.updateSelectedNode(std::nullopt);
                    } catch (const std::exception& e) {
                        log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Failed to clear the unavailable selected node: " + QString::fromUtf8(e.what()));
                    }
                }
                throw serverUnavailable();
            }
            c->node = *fallback;
            // Not guarded, unlike the resync further down: if storing the replacement fails, the
            // connect fails with it.
            if (_deps.updateSelectedNode) co_await _deps.updateSelectedNode(c->node);
            log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Server no longer available, falling back to AutoNode for " + c->product.name.value_or("package"));
            if (_deps.notices) _deps.notices->vpnNotice({.kind = VpnNotice::Kind::previousServerUnavailable, .information = true});
        } else if (uuidOf(*owner) != uuidOf(c->product)) {
            // Serves taps without a selected package, as a selection leaves only candidates with
            // its own uuid. For example, with packages A and B and an automatic node of B, the
            // product starts as A and moves to B here.
            log::info(QString(kVpnConnectionServiceTag) + " 🔄 Auto-switching to correct product for selected node: " + uuidOf(*owner).value_or("").left(8));
            c->product = *owner;
            if (_deps.updateSelectedProduct) co_await _deps.updateSelectedProduct(c->product);
            const AppLocalizations* now = c->tap.texts();
            if (c->mounted() && now && _deps.rebuildCountryAutoNodes) {
                try {
                    _deps.rebuildCountryAutoNodes(c->product, *now);
                } catch (const std::exception& e) {
                    log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Failed to rebuild country auto nodes: " + QString::fromUtf8(e.what()));
                }
            }
        }
        // The stored selection follows what is about to connect.
        try {
            // The package is written only when its uuid differs from the current one, the node
            // each time. A failure is only logged, because the connect works from its own record
            // and not from the stored selection.
            if (_deps.selectedProduct && _deps.updateSelectedProduct) {
                const std::optional<UserProductsResponse> current = _deps.selectedProduct();
                if (!current || uuidOf(*current) != uuidOf(c->product)) co_await _deps.updateSelectedProduct(c->product);
            }
            if (_deps.updateSelectedNode) co_await _deps.updateSelectedNode(c->node);
        } catch (const std::exception& e) {
            log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Failed to resync selected product/node before connect: " + QString::fromUtf8(e.what()));
        }
        // The uuid the configuration is built with depends on the kind of node: the package's for
        // an automatic node, the node's own for VMess, and one looked up asynchronously for a
        // new-system node.
        if (std::holds_alternative<AutoNode>(c->node)) c->nodeUuid = uuidOf(c->product).value_or(QString());
        else if (const auto* v = std::get_if<UserClassicVmessProduct>(&c->node)) c->nodeUuid = v->uuid;
        else if (const auto* n = std::get_if<NewSystemProduct>(&c->node)) {
            QString uuid = co_await NodeSelectionService::userUuidForNewSystemNode(*n, c->product);
            c->nodeUuid = std::move(uuid);
        }

        try {
            // Thrown inside the try so that a missing generator ends with the same failure code as
            // a generator that fails.
            if (!_deps.generate) throw std::runtime_error("no configuration generator");
            QList<ProductNode> nodes;
            // A package that yields no automatic node leaves the list empty; the chosen node still
            // reaches the generator through the request.
            if (const auto a = NodeService::buildDefaultAutoNode(c->product)) nodes = a->nodes();
            ConfigGenerationRequest request = generationRequest(*c, std::move(nodes), c->settings);
            GeneratedConfigWithContext generated = co_await _deps.generate(std::move(request));
            c->generated = std::move(generated);
        } catch (const DirectPriorityConfigException& e) {
            c->failureCode = directPriorityFailureCode(e);
            throw;
        } catch (...) {
            c->failureCode = QStringLiteral("configGenerationFailed");
            throw;
        }
        if (std::holds_alternative<AutoNode>(c->node)) log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Could not create ConnectedPingNode for latency testing");
        // Returns only after a successful start; every other ending is an exception caught just
        // below.
        co_await runAttempts(c);
    } catch (...) {
        failure = std::current_exception();
    }

    bool superseded = false;
    if (failure) {
        log::error(QString(kVpnConnectionServiceTag) + " ❌ Connection failed after retries: " + redactCoreText(RuleSetFallback::errorText(failure)));
        // The operation is settled before any text is shown, and also for a superseded connect,
        // which returns early below.
        if (c->opId) finishOperation(*c, failure);
        try {
            std::rethrow_exception(failure);
        } catch (const VPNConnectionException& e) {
            superseded = e.hasCode(vpn_error_codes::superseded);
        } catch (...) {
        }
    }
    if (superseded) {
        log::info(QString(kVpnConnectionServiceTag) + " ℹ️ Connect attempt superseded — handing the UI to the newer operation without touching it");
        // Released before the labels are read below. Otherwise this connect's own "connect" claim
        // could be taken for a newer one, and the screen would stay in its connecting state.
        c->claim->release();
        // Overtaken by a stop with no newer connect under way: the stop shows its own state, and
        // nothing else would end the screen's "connecting" for it.
        const VpnConnectionState now = _deps.vpn->stateOrDisconnected();
        const bool stopOwns = now == VpnConnectionState::disconnecting || now == VpnConnectionState::disconnected;
        if (stopOwns && !_deps.vpn->activeClaimLabels().contains(QStringLiteral("connect"))) {
            if (c->tap.hideLoading) c->tap.hideLoading();
            if (auto screen = c->screen()) screen->setConnectingState(false);
        }
        // Leaves before the common cleanup: the staged context and the loading display may by now
        // belong to the newer operation.
        co_return;
    }
    if (failure && c->mounted() && terminalOutcomeFor(failure) != TerminalOutcome::cancelled) {
        // The connection error handler words the failure (time-outs, certificates, HTTP status) and
        // reports it; a localized text of the error stands in its place.
        QString text = ErrorHandler::handleError(failure, true);
        // Replaces the handler's text where a more exact one exists: a Direct Priority refusal by
        // its reason, other service errors by their localization key.
        try {
            std::rethrow_exception(failure);
        } catch (const DirectPriorityConfigException& e) {
            text = directPriorityRefusalText(e, c->tap.texts());
        } catch (const VPNConnectionException& e) {
            if (e.localizationKey) text = ErrorTranslationService::translateException(failure, c->tap.texts());
        } catch (...) {
        }
        // Comes last, so a handshake failure gets its own message even if a text was chosen above.
        // An empty result still ends as the generic text.
        if (ErrorHandler::isHandshakeException(failure) && c->tap.texts()) text = c->tap.texts()->vpnHandshakeError();
        if (text.isEmpty()) text = genericText(c->tap);
        if (c->tap.showError) c->tap.showError(text);
    } else if (failure && c->mounted()) {
        // A cancellation the user asked for: said plainly, not as a failure of the service.
        if (c->tap.showError) c->tap.showError(RuleSetFallback::errorText(failure));
    }
    // Cleanup.
    c->claim->release();
    // A successful connect does not have its operation finished here, which is what the succeeded
    // flag guards.
    if (!c->succeeded && c->opId && _deps.ruleSets) _deps.ruleSets->finish(*c->opId, TerminalOutcome::cancelled);
    // runAttempts stages a context before each start, so an abort can leave one behind. This is
    // called after a success too; the VPN service decides whether there is anything to clear.
    _deps.vpn->clearStagedContextIfAborted("connect_flow_aborted");
    // After a success this is the second call, as runAttempts has already made one, so the
    // callback has to bear being called twice.
    if (c->tap.hideLoading) c->tap.hideLoading();
    if (auto screen = c->screen()) screen->setConnectingState(false);
    // The core has its document: the generation's and the start's copies are freed.
    releaseFreedHeapSoon();
}

// Builds the request for the first generation and for both fallbacks. The callers differ in the
// node list and in the settings they pass; the DNS values, mode and uuids come from the shared
// record.
ConfigGenerationRequest VPNConnectionService::generationRequest(const Connect& c, QList<ProductNode> nodes, SavedSettings settings) {
    ConfigGenerationRequest r;
    r.allNodes = std::move(nodes);
    r.dns1 = c.settings.dns1;
    r.dns2 = c.settings.dns2;
    // An automatic node travels as the product alone, with no selected node. A single server fills
    // both fields.
    if (const auto* a = std::get_if<AutoNode>(&c.node)) {
        r.product = *a;
    } else {
        const ProductNode node = std::holds_alternative<UserClassicVmessProduct>(c.node)
                                     ? ProductNode(std::get<UserClassicVmessProduct>(c.node))
                                     : ProductNode(std::get<NewSystemProduct>(c.node));
        r.product = node;
        r.selectedNode = node;
    }
    r.productUuid = uuidOf(c.product).value_or(QString());
    r.mode = c.mode;
    r.settings = std::move(settings);
    r.userUuid = c.nodeUuid;
    return r;
}

// Only an exhausted outcome carries a failure code. A generation failure recorded earlier wins;
// otherwise the code is derived from the error text.
void VPNConnectionService::finishOperation(Connect& c, std::exception_ptr error) {
    if (!_deps.ruleSets || !c.opId) return;
    const TerminalOutcome outcome = terminalOutcomeFor(error);
    std::optional<QString> code;
    if (outcome == TerminalOutcome::exhausted)
        code = c.failureCode ? *c.failureCode : RuleSetFallback::ruleSetFailureCodeFor(RuleSetFallback::errorText(error));
    _deps.ruleSets->finish(*c.opId, outcome, code);
}

// Builds a fallback configuration from changed settings. Failures the two handlers catch come back
// as an empty result, so runAttempts can keep the configuration it has and try its next measure.
// The recorded failure code then stays for the final report. The bundled flag only picks the log
// text.
Task<std::optional<GeneratedConfigWithContext>> VPNConnectionService::regenerate(std::shared_ptr<Connect> c, SavedSettings settings,
                                                                                         bool bundled) {
    try {
        ConfigGenerationRequest request = generationRequest(*c, NodeService::collectProductNodes(c->product), std::move(settings));
        GeneratedConfigWithContext generated = co_await _deps.generate(std::move(request));
        co_return generated;
    } catch (const DirectPriorityConfigException& e) {
        c->failureCode = directPriorityFailureCode(e);
        log::warn(QString(kVpnConnectionServiceTag) + (bundled ? " ⛔ Direct Priority refused the bundled fallback config: "
                                           : " ⛔ Direct Priority refused the fallback config for rule-set download detour proxy: ") +
                  e.toString());
        co_return std::nullopt;
    } catch (const std::exception& e) {
        c->failureCode = QStringLiteral("configGenerationFailed");
        log::error(QString(kVpnConnectionServiceTag) + (bundled ? " ❌ Failed to build bundled fallback config: "
                                            : " ❌ Failed to build fallback config for rule-set download detour proxy: ") +
                   QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Each fallback uses up an attempt. If attempt 1 fails on a rule-set download, attempt 2 can run
// with the proxy detour, and if that download fails too, attempt 3 can run on the shipped rule
// sets. Attempts after a fallback also show the retry text and wait the full delay.
Task<> VPNConnectionService::runAttempts(std::shared_ptr<Connect> c) {
    // The rule-set mode reported for each attempt. It changes only after a bundled configuration
    // has really been built.
    RuleSetMode candidate = RuleSetFallback::candidateModeFor(c->settings);
    // Follows the configuration in use, while c->settings keeps the values as loaded, so both
    // fallbacks start from the user's own settings.
    QString detour = c->settings.ruleSetDownloadDetour;
    // Both flags are set before the regeneration they guard, so a fallback whose configuration
    // cannot be built is not tried again.
    bool flipTried = false;
    bool shippedUsed = false;
    std::exception_ptr lastError;
    // A user's cancel can only be seen through a screen. The exception leaves runAttempts at once
    // and takes the place of any earlier start error.
    auto checkCancelled = [&](const char* where) {
        if (auto screen = c->screen(); screen && screen->connectCancelledByUser()) {
            log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ " + where);
            throw cancelled();
        }
        if (!c->mounted()) throw unmounted();
    };
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        checkCancelled("Connection cancelled before attempt");
        if (attempt > 1) {
            // Retries are counted without the first attempt: attempt 2 of 3 is shown as retry 1 of
            // 2.
            const int retry = attempt - 1;
            if (c->tap.showLoading)
                c->tap.showLoading(c->tap.texts() ? c->tap.texts()->vpnConnectionRetrying(retry, kMaxAttempts - 1, QVariant())
                                                  : QString("Connection failed, retrying... (attempt %1 of %2)").arg(retry).arg(kMaxAttempts - 1));
            log::info(QString(kVpnConnectionServiceTag) + QString(" 🔄 Retrying connection (attempt %1/%2) after error: %3")
                                          .arg(attempt)
                                          .arg(kMaxAttempts)
                                          .arg(redactCoreText(RuleSetFallback::errorText(lastError))));
            // The user can cancel during this wait, hence the second check right after it.
            co_await _clock->delay(kRetryDelayMs);
            checkCancelled("Connection cancelled during retry delay, aborting");
        }
        if (_deps.ruleSets && c->opId)
            _deps.ruleSets->stageAttempt(*c->opId, candidate,
                                         attempt == 1 ? RuleSetFallbackStage::initialAttempt : RuleSetFallbackStage::retryAttempt);
        // Staged anew for each attempt, because a fallback may have replaced the generated
        // configuration since the last one; the context has to belong to the document being
        // started.
        _deps.vpn->stageUnifiedContext(c->generated.context);
        _deps.vpn->stageProxyChainSnapshot(c->generated.proxyChainSnapshot);
        std::exception_ptr error;
        try {
            // Copies are made because they are moved into the call, while the record's own node
            // and package are needed again for a retry.
            std::optional<VpnNode> node = c->node;
            std::optional<UserProductsResponse> product = c->product;
            co_await _deps.vpn->connect(c->generated.config, *c->resolution, c->opId.value_or(0), std::move(node), std::move(product));
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            c->succeeded = true;
            if (_deps.onConnected) _deps.onConnected(c->node);
            if (c->tap.hideLoading) c->tap.hideLoading();
            co_return;
        }
        if (!c->mounted()) throw unmounted();
        const QString text = RuleSetFallback::errorText(error);
        const bool downloadFailure = RuleSetFallback::looksLikeRuleSetDownloadFailure(text);
        // Stored before any break below, since the rethrow at the end needs a non-null exception.
        lastError = error;
        // A newer operation has taken over, so neither a fallback nor a retry may start. The error
        // goes up to connectFlow, which steps back.
        if (terminalOutcomeFor(error) == TerminalOutcome::superseded) break;
        // The flip needs a download failure, an alternative to the loaded detour, and a current
        // detour of "direct". Spaces and case are ignored, so " Direct " counts as well.
        if (!flipTried && downloadFailure && RuleSetFallback::alternateRuleSetDownloadDetour(c->settings.ruleSetDownloadDetour) &&
            detour.trimmed().toLower() == "direct") {
            flipTried = true;
            if (_deps.ruleSets && c->opId)
                _deps.ruleSets->stageAttempt(*c->opId, RuleSetMode::remote, RuleSetFallbackStage::detourFlip,
                                             RuleSetFallback::classifyRuleSetFailure(text));
            log::info(QString(kVpnConnectionServiceTag) + " 🔄 Retrying with rule-set download detour " + detour + " -> proxy after startup rule-set failure: " + redactCoreText(text));
            auto regenerated = co_await regenerate(c, RuleSetFallback::copySettingsWithRuleSetDetour(c->settings), false);
            if (regenerated) {
                c->generated = std::move(*regenerated);
                detour = QStringLiteral("proxy");
                // The flip produced a usable configuration, so an earlier generation failure must
                // not name the final outcome.
                c->failureCode.reset();
                if (attempt < kMaxAttempts) continue;
                break;
            }
        }
        // Also reached in the same round when the proxy configuration could not be built, so a
        // failed flip does not cost an attempt of its own.
        if (!shippedUsed && downloadFailure && canFallBackToBundledRuleSets(c->settings)) {
            shippedUsed = true;
            if (_deps.ruleSets && c->opId)
                _deps.ruleSets->stageAttempt(*c->opId, RuleSetMode::bundled, RuleSetFallbackStage::bundledFallback,
                                             RuleSetFallback::classifyRuleSetFailure(text));
            log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Remote rule-set download failed, falling back to bundled local rule sets");
            auto regenerated = co_await regenerate(c, RuleSetFallback::copySettingsForBundledFallback(c->settings), true);
            if (regenerated) {
                c->generated = std::move(*regenerated);
                // Later attempts are then reported as bundled, in line with the configuration they
                // start.
                candidate = RuleSetMode::bundled;
                if (_deps.notices) _deps.notices->vpnNotice({.kind = VpnNotice::Kind::bundledRuleSetsInUse, .information = true});
                c->failureCode.reset();
                if (attempt < kMaxAttempts) continue;
                break;
            }
        }
        if (attempt == kMaxAttempts) break;
        // Any one of the three tests is enough for a retry. An error that none of them accepts
        // ends the loop at once, even with attempts left.
        if (!ErrorHandler::isRetryableError(error) && !RuleSetFallback::isRetryableError(text) && !lostPortRace(error)) break;
        log::warn(QString(kVpnConnectionServiceTag) + " ⚠️ Retryable error detected: " + redactCoreText(text));
    }
    // The loop is left by a break only after a failed start, so lastError is set here. This relies
    // on kMaxAttempts being at least 1.
    std::rethrow_exception(lastError);
}

} // namespace qn
