/*
 * Builds the configuration document for a connect and retries the connect with changed settings
 * when rule sets fail to download. generateConfigWithContext prefers the unified document, which
 * comes with a context for switching nodes, and otherwise uses the per-node document of
 * generateConfig. connectWithRuleSetFallback runs the attempts and gets each new document from
 * generateFallback, which also stages the context and the proxy-chain snapshot on the VPN service.
 * Generated documents are remembered by digest with their settings, so settingsOfDocument can
 * answer later. The remote lookup, readiness check, telemetry, VPN service, rule-set publisher and
 * notices may each be null and are tested before use.
 */
#include "services/vpn/config/vpn_config_service.h"

#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "exceptions/app_exception.h"
#include "models/products/country.h"
#include "models/remote_config.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/vpn/config/document_digest.h"
#include "services/vpn/config/outbound_builder.h"
#include "services/vpn/config/outbound_identity.h"
#include "services/vpn/config/route.h"
#include "services/vpn/ruleset_fallback.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_notices.h"
#include "services/vpn/vpn_service.h"
#include "utils/core_text_redaction.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

namespace qn {

namespace {

// Only ever incremented, on the event loop.
qint64 g_contextCounter = 0;

QString productTypeName(const ChosenProduct& product) {
    if (std::holds_alternative<AutoNode>(product)) return QStringLiteral("AutoNode");
    return std::holds_alternative<NewSystemProduct>(std::get<ProductNode>(product)) ? QStringLiteral("NewSystemProduct")
                                                                                    : QStringLiteral("UserClassicVmessProduct");
}

QString nodeTypeName(const ProductNode& node) {
    return std::holds_alternative<NewSystemProduct>(node) ? QStringLiteral("NewSystemProduct")
                                                          : QStringLiteral("UserClassicVmessProduct");
}

Json nodeJson(const ProductNode& node) {
    return std::visit([](const auto& n) { return n.toJson(); }, node);
}

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

// tagToNode and nodeKeyToTag are lists of pairs but are written as objects, so a repeated first
// element would leave only its last value. An absent port is written as null, so the key is
// present either way.
Json UnifiedConnectionContext::toJson() const {
    Json j = Json::object();
    j["epoch"] = epoch;
    j["productUuid"] = toStd(productUuid);
    Json nodes = Json::array();
    for (const auto& n : allNodesSnapshot) nodes.push_back(nodeJson(n));
    j["allNodesSnapshot"] = std::move(nodes);
    Json tagMap = Json::object();
    for (const auto& [tag, node] : tagToNode) tagMap[toStd(tag)] = nodeJson(node);
    j["tagToNode"] = std::move(tagMap);
    Json keyMap = Json::object();
    for (const auto& [key, tag] : nodeKeyToTag) keyMap[toStd(key)] = toStd(tag);
    j["nodeKeyToTag"] = std::move(keyMap);
    j["selectorTag"] = toStd(selectorTag);
    j["clashApiPort"] = clashApiPort ? Json(*clashApiPort) : Json(nullptr);
    j["initialDefaultTag"] = toStd(initialDefaultTag);
    j["configShapeHash"] = toStd(configShapeHash);
    j["isUnified"] = isUnified;
    j["isProxyChain"] = isProxyChain;
    j["currentSelectedTag"] = toStd(currentSelectedTag);
    j["calibrationConfirmed"] = calibrationConfirmed;
    j["outboundCount"] = outboundCount;
    j["urltestGroupCount"] = urltestGroupCount;
    j["configBytes"] = configBytes;
    Json cc = Json::object();
    for (const auto& [tag, code] : tagToCountryCode) cc[toStd(tag)] = toStd(code);
    j["tagToCountryCode"] = std::move(cc);
    // The qualifier is needed: inside this class an unqualified toJson finds the member, which
    // takes no argument.
    j["selectorTargetTags"] = qn::toJson(selectorTargetTags);
    return j;
}

ConfigGenerationInputs ConfigGenerationInputs::resolve(const SavedSettings& settings, const RemoteConfigLookup& remote) {
    return {settings, RoutingModeResolver::resolve(settings, remote)};
}

ConfigGenerationInputs VPNConfigService::resolveGenerationInputs(const SavedSettings& settings) const {
    // Without a remote configuration nothing is forced; an empty lookup stands in for it.
    struct NoRemote final : RemoteConfigLookup {
        std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
        std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
        std::optional<QString> getString(const QString&) const override { return std::nullopt; }
        bool isForceOverrideActive(const QString&) const override { return false; }
    };
    static const NoRemote none;
    ConfigGenerationInputs inputs = ConfigGenerationInputs::resolve(settings, _remote ? *_remote : none);
    if (inputs.resolution.coercionReason()) log::info(QStringLiteral("🎛️ connect_button: ") + inputs.resolution.describeForLog());
    return inputs;
}

// A remote value counts only while its override is forced and it reads as a bool; a forced key
// without one still falls back to the user's setting.
bool VPNConfigService::_effectiveBool(const QString& remoteKey, bool settingsValue) const {
    if (_remote && _remote->isForceOverrideActive(remoteKey))
        if (const auto v = _remote->getBool(remoteKey)) return *v;
    return settingsValue;
}

bool VPNConfigService::unifiedHotSwitchEnabled(const SavedSettings& settings) const {
    if (!_effectiveBool(QStringLiteral("features.enable_clash_api_default"), settings.enableClashApi)) return false;
    return _effectiveBool(QStringLiteral("features.unified_outbound_switching_default"), settings.unifiedOutboundSwitching);
}

// With the switches on, the one refused pair is an automatic node with a proxy chain; a single
// node with a chain and an automatic node without one both pass.
bool VPNConfigService::shouldEmitUnifiedConfig(bool isAutoNode, bool proxyChainOn, const SavedSettings& settings) const {
    if (!unifiedHotSwitchEnabled(settings)) return false;
    return !(isAutoNode && proxyChainOn);
}

// Two passes over the nodes. The first wants the same variant alternative and equal JSON; the
// second accepts a node with the same canonical key, so a node whose JSON differs can still be
// found. Exact equality goes first because nodes can share a key, and the key alone would then
// pick the earliest of them. -1 stands for no selection, no key or no match.
int VPNConfigService::resolveSelectedIndex(const QList<ProductNode>& allNodes, const std::optional<ProductNode>& selected,
                                           const SavedSettings& settings, const QString& userUuid) const {
    if (!selected) return -1;
    const Json selectedJson = nodeJson(*selected);
    for (int i = 0; i < allNodes.size(); ++i)
        if (allNodes[i].index() == selected->index() && nodeJson(allNodes[i]) == selectedJson) return i;
    const auto key = _adapter.canonicalKeyForNode(*selected, settings, userUuid);
    // Without this return an empty key would compare equal to the empty key of the first node that
    // has none.
    if (!key) return -1;
    for (int i = 0; i < allNodes.size(); ++i)
        if (_adapter.canonicalKeyForNode(allNodes[i], settings, userUuid) == key) return i;
    return -1;
}

// The map is sparse and keyed by position in allNodes. " us " is stored as "US"; a code that is
// not two characters long, or is "UN", leaves its node out.
std::map<int, QString> VPNConfigService::_computeIndexToCountryCode(const QList<ProductNode>& allNodes) {
    std::map<int, QString> out;
    for (int i = 0; i < allNodes.size(); ++i) {
        const QString code = getCountryCodeFromNode(allNodes[i]).trimmed().toUpper();
        if (code.size() == 2 && code != QLatin1String("UN")) out[i] = code;
    }
    return out;
}

UnifiedConnectionContext VPNConfigService::_buildUnifiedContext(const QList<ProductNode>& allNodes, const QString& productUuid,
                                                                bool proxyChainOn, const UnifiedConfigBuildResult& result) {
    UnifiedConnectionContext c;
    c.allNodesSnapshot = allNodes;
    QHash<QString, qsizetype> keyPosition;
    // k counts the emitted outbounds, not the nodes: with nodeIndices {0, 2}, node_1 stands for
    // allNodes[2]. nodeIndices therefore needs an entry, within allNodes, for each outbound.
    for (int k = 0; k < result.nodeOutbounds.size(); ++k) {
        const QString tag = QStringLiteral("node_") + QString::number(k);
        c.tagToNode.push_back({tag, allNodes[result.nodeIndices[k]]});
        const QString key = k < result.nodeCanonicalKeys.size() ? result.nodeCanonicalKeys[k]
                                                                : canonicalOutboundKey(result.nodeOutbounds[k]);
        // The later tag wins for a shared key.
        const auto it = keyPosition.constFind(key);
        // The entry is overwritten in place, so the list keeps first-seen order: keys A, B, A give
        // (A, node_2), (B, node_1).
        if (it != keyPosition.constEnd()) {
            c.nodeKeyToTag[*it].second = tag;
        } else {
            keyPosition.insert(key, qsizetype(c.nodeKeyToTag.size()));
            c.nodeKeyToTag.push_back({key, tag});
        }
    }
    c.epoch = ++g_contextCounter;
    // Counted while the document was written: a parse of its text here would build the whole tree again.
    c.outboundCount = result.outboundCount;
    c.urltestGroupCount = result.urltestGroupCount;
    c.configBytes = result.configBytes;
    c.productUuid = productUuid;
    c.selectorTag = QString::fromLatin1(proxyChainOn ? outbound_groups::kChainSelectorTag : outbound_groups::kSelectorTag);
    c.initialDefaultTag = result.defaultTag;
    c.currentSelectedTag = result.defaultTag;
    c.configShapeHash = result.configShapeHash;
    c.isProxyChain = proxyChainOn;
    c.tagToCountryCode = result.tagToCountryCode;
    QStringList targets;
    QSet<QString> seen;
    auto add = [&](const QString& t) {
        if (!seen.contains(t)) {
            seen.insert(t);
            targets << t;
        }
    };
    add(QStringLiteral("auto"));
    for (const auto& t : result.emittedCountryAutoTags) add(t);
    for (const auto& [tag, node] : c.tagToNode) add(tag);
    c.selectorTargetTags = targets;
    return c;
}

// Only reports; choosing the per-node document is left to the caller. A refusal although the gate
// passed is a telemetry warning, since a unified document was possible by the settings; with the
// gate closed it is info. The log line is a warning in both cases.
void VPNConfigService::_logNullContext(const QString& branch, const std::vector<std::pair<QString, QString>>& extras,
                                       bool gatePasses, const ChosenProduct& product) const {
    Json data = Json::object();
    data["branch"] = toStd(branch);
    data["gate_passes"] = toStd(boolText(gatePasses));
    data["product_type"] = toStd(productTypeName(product));
    data["build_uses_sysext"] = "false";
    QStringList extraText;
    for (const auto& [k, v] : extras) {
        data[toStd(k)] = toStd(v);
        extraText << k + QStringLiteral(": ") + v;
    }
    // One arg call fills all four places in a single pass, so a "%1" inside an extra, such as a
    // raw country code, is not expanded again.
    log::warn(QStringLiteral("⚠️ generateConfigWithContext emitted null context (branch=%1, gate_passes=%2, product=%3) — "
                             "hot-switch will fall through to legacy reconnect. Extras: {%4}")
                  .arg(branch, boolText(gatePasses), productTypeName(product), extraText.join(QStringLiteral(", "))));
    if (_telemetry)
        _telemetry->addBreadcrumb(QStringLiteral("vpn.config"), QStringLiteral("generateConfigWithContext null context"), data,
                                  gatePasses ? TelemetryLevel::warning : TelemetryLevel::info);
}

// The parameters are taken by value because the coroutine frame has to own them across the awaits;
// autoNode points into that copy. The sink is a plain pointer, so what it points to must outlive
// the task.
Task<QString> VPNConfigService::generateConfig(QString dns1, QString dns2, ChosenProduct product, ProxyChainSnapshotSink* sink,
                                               RoutingMode mode, SavedSettings settings, QString userUuid) {
    if (const auto* autoNode = std::get_if<AutoNode>(&product)) {
        log::info(QStringLiteral("🚀 Generating config for Auto Node"));
        QString text = co_await _adapter.generateAutoSelectorConfig(dns1, dns2, autoNode->nodes(), sink, mode, settings, userUuid);
        log::info(QStringLiteral("📝 Generated Auto Selector Config"));
        rememberDocumentSettings(text, settings);
        co_return text;
    }
    QString text = co_await _adapter.generateSingleNodeConfig(dns1, dns2, std::get<ProductNode>(product), sink, mode, settings,
                                                              userUuid);
    rememberDocumentSettings(text, settings);
    co_return text;
}

// Newest entries go to the back and the oldest leave from the front, which bounds the list at
// kRememberedDocuments. A repeated document is appended again, not merged with its earlier entry.
void VPNConfigService::rememberDocumentSettings(const QString& config, const SavedSettings& settings) {
    _documentSettings.emplace_back(documentDigest(config), settings);
    while (_documentSettings.size() > size_t(kRememberedDocuments)) _documentSettings.pop_front();
}

std::optional<SavedSettings> VPNConfigService::settingsOfDocument(const QByteArray& digest) const {
    // Searched from the newest end, so that a document generated twice answers with its latest
    // settings.
    for (auto it = _documentSettings.rbegin(); it != _documentSettings.rend(); ++it)
        if (it->first == digest) return it->second;
    return std::nullopt;
}

// The per-node document is used in four cases: the gate is closed or an input is absent, the
// automatic node's country code is malformed, the selected node is not found, or the requested
// country group was not emitted. out.context stays empty in all four, while proxyChainSwitchedOff
// is reported on either path. The first three are logged through _logNullContext.
Task<GeneratedConfigWithContext> VPNConfigService::generateConfigWithContext(ConfigGenerationRequest r) {
    GeneratedConfigWithContext out;
    if (r.settings.enableProxyChain && _readiness) {
        const ProxyChainReadiness ready = co_await _readiness->ensureReady(&r.settings);
        out.proxyChainSwitchedOff = ready.switchedOff;
    }
    // Read after the readiness check, which gets a pointer to r.settings and may switch the chain
    // off; an earlier copy would build the document for the old value.
    const bool chain = r.settings.enableProxyChain;
    const bool automatic = std::holds_alternative<AutoNode>(r.product);
    const bool gate = shouldEmitUnifiedConfig(automatic, chain, r.settings);

    bool unified = gate && !r.allNodes.isEmpty() && r.selectedNode.has_value() && !r.productUuid.isEmpty();
    std::optional<QString> requestedTag;
    std::optional<int> selectedIndex;
    if (!unified) {
        _logNullContext(QStringLiteral("cannot_build_unified"),
                        {{QStringLiteral("all_nodes_present"), boolText(!r.allNodes.isEmpty())},
                         {QStringLiteral("selected_node_present"), boolText(r.selectedNode.has_value())},
                         {QStringLiteral("product_uuid_present"), boolText(!r.productUuid.isEmpty())},
                         {QStringLiteral("proxy_chain_active"), boolText(chain)},
                         {QStringLiteral("is_auto_node"), boolText(automatic)}},
                        gate, r.product);
    } else if (automatic) {
        const AutoNode& a = std::get<AutoNode>(r.product);
        if (a.isGlobal()) {
            requestedTag = QStringLiteral("auto");
        } else {
            const QString raw = a.countryCode();
            const auto cc = outbound_groups::normalizedCountryCode(raw);
            if (!cc) {
                _logNullContext(QStringLiteral("malformed_auto_cc"),
                                {{QStringLiteral("raw_cc"), raw}, {QStringLiteral("trimmed_cc"), raw.trimmed().toLower()}}, gate,
                                r.product);
                unified = false;
            } else {
                requestedTag = QStringLiteral("auto_") + *cc;
            }
        }
    } else {
        const int index = resolveSelectedIndex(r.allNodes, r.selectedNode, r.settings, r.userUuid);
        if (index < 0) {
            _logNullContext(QStringLiteral("resolve_selected_index_miss"),
                            {{QStringLiteral("all_nodes_count"), QString::number(r.allNodes.size())},
                             {QStringLiteral("selected_node_type"), nodeTypeName(*r.selectedNode)},
                             {QStringLiteral("uuid_present"), boolText(!r.userUuid.isEmpty())}},
                            gate, r.product);
            unified = false;
        } else {
            selectedIndex = index;
        }
    }

    if (unified) {
        UnifiedConfigRequest u;
        u.dns1 = r.dns1;
        u.dns2 = r.dns2;
        const auto countries = _computeIndexToCountryCode(r.allNodes);
        if (!countries.empty()) {
            u.indexToCountryCode = countries;
            std::set<QString> protectedTags;
            for (const auto& [i, code] : countries)
                if (const auto cc = outbound_groups::normalizedCountryCode(code)) protectedTags.insert(QStringLiteral("auto_") + *cc);
            u.protectedTags = protectedTags;
        }
        u.requestedTag = requestedTag;
        u.allNodes = r.allNodes;
        u.productUuid = r.productUuid;
        u.mode = r.mode;
        u.selectedIndex = selectedIndex;
        u.settings = r.settings;
        u.userUuid = r.userUuid;
        UnifiedConfigBuildResult result = co_await _adapter.generateUnifiedConfig(u);
        // No requested tag means a single node was picked by index. "auto" is accepted without a
        // lookup, a country tag only if the builder emitted that group. The document is remembered
        // only after this check, so a rejected one leaves no entry in the list.
        if (!requestedTag || *requestedTag == QLatin1String("auto") || result.emittedCountryAutoTags.contains(*requestedTag)) {
            out.config = result.configJson;
            rememberDocumentSettings(out.config, r.settings);
            out.context = _buildUnifiedContext(r.allNodes, r.productUuid, chain, result);
            out.proxyChainSnapshot = result.proxyChainSnapshot;
            co_return out;
        }
        // A country group no node of that country produced: the per-node document instead, silently.
    }

    ProxyChainSnapshotSink sink;
    out.config = co_await generateConfig(r.dns1, r.dns2, r.product, &sink, r.mode, r.settings, r.userUuid);
    out.proxyChainSnapshot = sink.snapshot;
    co_return out;
}

// Builds the document for one retry and stages its companions on the VPN service before returning
// the text, so that they are in place when the caller connects. The bundled flag does not change
// the document, which follows from inputs; it only selects the reason given when the context is
// cleared.
Task<QString> VPNConfigService::generateFallback(ConfigGenerationInputs inputs, bool bundled, QList<ProductNode> nodes,
                                                ChosenProduct node, QString productUuid, std::optional<ProductNode> unifiedNode,
                                                QString userUuid) {
    const RoutingMode mode = inputs.resolution.effectiveMode();
    if (unifiedNode && !productUuid.isEmpty()) {
        ConfigGenerationRequest request{std::move(nodes), inputs.settings.dns1, inputs.settings.dns2, std::move(node),
                                        productUuid, mode, std::move(unifiedNode), inputs.settings, userUuid};
        GeneratedConfigWithContext generated = co_await generateConfigWithContext(std::move(request));
        if (_vpn) {
            _vpn->stageUnifiedContext(generated.context);
            _vpn->stageProxyChainSnapshot(generated.proxyChainSnapshot);
        }
        QString text = std::move(generated.config);
        co_return text;
    }
    // This path yields no context, so one staged by an earlier attempt is cleared before the new
    // document is built.
    if (_vpn)
        _vpn->clearUnifiedContext(bundled ? QStringLiteral("ruleset_bundled_fallback_legacy") : QStringLiteral("ruleset_detour_fallback_legacy"));
    ProxyChainSnapshotSink sink;
    QString text = co_await generateConfig(inputs.settings.dns1, inputs.settings.dns2, std::move(node), &sink, mode, inputs.settings,
                                           userUuid);
    if (_vpn) _vpn->stageProxyChainSnapshot(sink.snapshot);
    co_return text;
}

// Makes up to three attempts: the given document, then the same choice with the rule-set detour
// flipped away from direct, then the bundled files. With a "direct" detour and download failures
// throughout, the recorded stages are initialAttempt, detourFlip and bundledFallback; with another
// detour the second is skipped. The first connect that succeeds ends the task normally, without a
// call to finish here. Otherwise the outcome is published, the finalizer may run, and the task
// ends by throwing, so a normal return means that a connect succeeded.
Task<> VPNConfigService::connectWithRuleSetFallback(QList<ProductNode> nodes, QString config, std::function<Task<>(QString)> connect,
                                                    ConfigGenerationInputs inputs, qint64 ruleSetOperationId, ChosenProduct node,
                                                    QString productUuid, std::optional<ProductNode> unifiedNode, QString userUuid,
                                                    std::function<Task<>()> onTerminalConnectFailure) {
    namespace F = RuleSetFallback;
    const SavedSettings settings = inputs.settings;
    QString failureCode = QStringLiteral("unknownSanitized");
    auto record = [this, ruleSetOperationId](RuleSetMode candidate, RuleSetFallbackStage stage, std::optional<QString> code) {
        if (_ruleSets) _ruleSets->stageAttempt(ruleSetOperationId, candidate, stage, std::move(code));
    };

    record(F::candidateModeFor(settings), RuleSetFallbackStage::initialAttempt, std::nullopt);
    std::exception_ptr terminal;
    try {
        co_await connect(config);
        co_return;
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is stored here and the
        // retries run after the block.
        terminal = std::current_exception();
    }
    // Kept apart from terminal, which the retries overwrite: it goes back to the caller if the
    // bundled sets cannot serve.
    const std::exception_ptr initial = terminal;
    bool goOn = F::looksLikeRuleSetDownloadFailure(F::errorText(initial));
    if (goOn) failureCode = F::ruleSetFailureCodeFor(F::errorText(initial));

    // Spaces and case do not matter: " Direct " counts as direct. With another detour, or with no
    // remote set to download, the flip is skipped and the bundled files are next.
    const bool detourFromDirect = settings.ruleSetDownloadDetour.trimmed().toLower() == QLatin1String("direct") && F::needsRemoteDownload(settings);
    if (goOn && detourFromDirect) {
        log::info(QStringLiteral("🔄 Rule-set download failed with direct detour, retrying via proxy: ") + redactCoreText(F::errorText(initial)));
        record(RuleSetMode::remote, RuleSetFallbackStage::detourFlip, failureCode);
        const ConfigGenerationInputs flipped = inputs.withSettings(F::copySettingsWithRuleSetDetour(settings));
        // Tells a failure to build the document from a failure to connect with it. The first ends
        // the retries; the second goes on only if its text still looks like a download failure.
        bool generated = false;
        std::exception_ptr error;
        try {
            // nodes, node and the rest are passed as copies, because the bundled attempt may need
            // them again; moving them here would leave it with moved-from values.
            QString text = co_await generateFallback(flipped, false, nodes, node, productUuid, unifiedNode, userUuid);
            generated = true;
            co_await connect(std::move(text));
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        terminal = error;
        if (!generated) {
            failureCode = F::generationFailureCode(error);
            goOn = false;
        } else {
            failureCode = F::ruleSetFailureCodeFor(F::errorText(error));
            goOn = F::looksLikeRuleSetDownloadFailure(F::errorText(error));
            if (goOn) log::warn(QStringLiteral("⚠️ Rule-set proxy detour also failed: ") + redactCoreText(F::errorText(error)));
        }
    }

    if (goOn) {
        QStringList defaultSet;
        for (const auto& [tag, path] : _adapter._resolvedRuleSets()) defaultSet << tag;
        if (!F::canFallBackToBundledRuleSets(settings, defaultSet)) {
            terminal = initial;
        } else {
            log::warn(QStringLiteral("⚠️ Remote rule-set download failed, falling back to bundled local rule sets"));
            record(RuleSetMode::bundled, RuleSetFallbackStage::bundledFallback, failureCode);
            // Starts from the original settings, not the flipped copy, so the detour change does
            // not carry over into this attempt.
            const ConfigGenerationInputs shipped = inputs.withSettings(F::copySettingsForBundledFallback(settings));
            bool generated = false;
            std::exception_ptr error;
            try {
                QString text = co_await generateFallback(shipped, true, nodes, node, productUuid, unifiedNode, userUuid);
                generated = true;
                // Sent once the bundled document exists but before the connect, so a failed
                // generation raises no notice.
                if (_notices) _notices->vpnNotice({.kind = VpnNotice::Kind::bundledRuleSetsInUse, .information = true});
                co_await connect(std::move(text));
                co_return;
            } catch (...) {
                error = std::current_exception();
            }
            terminal = error;
            failureCode = generated ? F::ruleSetFailureCodeFor(F::errorText(error)) : F::generationFailureCode(error);
        }
    }

    const TerminalOutcome outcome = F::terminalOutcomeForConnectError(terminal);
    if (_ruleSets)
        _ruleSets->finish(ruleSetOperationId, outcome,
                          outcome == TerminalOutcome::exhausted ? std::optional<QString>(failureCode) : std::nullopt);
    if (outcome == TerminalOutcome::exhausted && onTerminalConnectFailure) {
        // A failure of the finalizer is logged and dropped, so that the caller still gets the
        // connect error.
        std::exception_ptr finalizer;
        try {
            co_await onTerminalConnectFailure();
        } catch (...) {
            finalizer = std::current_exception();
        }
        if (finalizer) log::warn(QStringLiteral("⚠️ Terminal connect-failure finalizer threw: ") + F::errorText(finalizer));
    }
    // terminal is set on each path to this line, as std::rethrow_exception requires a non-null
    // pointer.
    std::rethrow_exception(terminal);
}

} // namespace qn
