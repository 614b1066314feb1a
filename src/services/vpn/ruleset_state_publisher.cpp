#include "services/vpn/ruleset_state_publisher.h"

#include "core/log/log.h"
#include "services/vpn/ruleset_fallback.h"

#include <algorithm>

namespace qn {

namespace {
constexpr const char* kRulesetStatePublisherTag = "🧭 RuleSetStatePublisher:";
constexpr size_t kClosedMemory = 16;
} // namespace

QString ruleSetStageName(RuleSetFallbackStage s) {
    switch (s) {
    case RuleSetFallbackStage::initialAttempt: return "initialAttempt";
    case RuleSetFallbackStage::retryAttempt: return "retryAttempt";
    case RuleSetFallbackStage::detourFlip: return "detourFlip";
    case RuleSetFallbackStage::bundledFallback: return "bundledFallback";
    }
    return {};
}

QString terminalOutcomeName(TerminalOutcome o) {
    switch (o) {
    case TerminalOutcome::connected: return "connected";
    case TerminalOutcome::exhausted: return "exhausted";
    case TerminalOutcome::superseded: return "superseded";
    case TerminalOutcome::deferred: return "deferred";
    case TerminalOutcome::cancelled: return "cancelled";
    case TerminalOutcome::abandonedTimeout: return "abandonedTimeout";
    }
    return {};
}

QString ruleSetSourceName(RuleSetSource s) {
    switch (s) {
    case RuleSetSource::remote: return "remote";
    case RuleSetSource::localPath: return "localPath";
    case RuleSetSource::embedded: return "embedded";
    case RuleSetSource::sysextBundleResource: return "sysextBundleResource";
    case RuleSetSource::unknown: return "unknown";
    }
    return {};
}

bool RuleSetGenerationSnapshot::matchesExpectation() const {
    if (appliedMode != expectedEffectiveMode || !absentTags.isEmpty()) return false;
    for (const auto& [tag, source] : sources)
        if (source == RuleSetSource::unknown && expectedTags.contains(tag)) return false;
    return true;
}

QString RuleSetGenerationSnapshot::toString() const {
    return QString("RuleSetGenerationSnapshot(requested=%1 expected=%2 applied=%3 tags=%4 absent=%5)")
        .arg(ruleSetModeName(requestedMode), ruleSetModeName(expectedEffectiveMode), ruleSetModeName(appliedMode))
        .arg(sources.size())
        .arg(absentTags.size());
}

RuleSetGenerationSnapshot deriveRuleSetGenerationSnapshot(const QString& config, const RuleSetExpectation& e) {
    RuleSetGenerationSnapshot s;
    s.requestedMode = e.requestedMode;
    s.expectedEffectiveMode = e.expectedEffectiveMode;
    s.expectedTags = e.expectedTags;
    const auto doc = parseJson(config.toUtf8());
    const bool parsed = doc && doc->is_object();
    if (parsed)
        if (const Json* route = readObject(*doc, "route"))
            if (const Json* sets = readArray(*route, "rule_set"))
                for (const Json& entry : *sets) {
                    if (!entry.is_object()) continue;
                    const QString tag = stringOr(entry, "tag");
                    if (tag.isEmpty()) continue;
                    const QString type = stringOr(entry, "type");
                    RuleSetSource source = RuleSetSource::unknown;
                    if (type == "remote") source = RuleSetSource::remote;
                    else if (type == "local") {
                        const QString path = stringOr(entry, "path");
                        const auto embedded = entry.find("_embeddedData");
                        if (embedded != entry.end() && embedded->is_string()) source = RuleSetSource::embedded;
                        else if (path.startsWith("quorbixnet-sysext-resource://")) source = RuleSetSource::sysextBundleResource;
                        else if (!path.isEmpty()) source = RuleSetSource::localPath;
                    }
                    auto it = std::find_if(s.sources.begin(), s.sources.end(), [&](const auto& p) { return p.first == tag; });
                    if (it != s.sources.end()) it->second = source;
                    else s.sources.emplace_back(tag, source);
                }
    bool remote = false, local = false;
    for (const auto& [tag, source] : s.sources) {
        if (source == RuleSetSource::remote) remote = true;
        else if (source != RuleSetSource::unknown) local = true;
    }
    s.appliedMode = remote && local ? RuleSetMode::mixed : remote ? RuleSetMode::remote : local ? RuleSetMode::bundled : RuleSetMode::none;
    const bool nothingExpected = parsed && e.expectedEffectiveMode == RuleSetMode::none && s.sources.empty();
    if (!nothingExpected)
        for (const QString& tag : e.expectedTags)
            if (std::none_of(s.sources.begin(), s.sources.end(), [&](const auto& p) { return p.first == tag; })) s.absentTags << tag;
    for (const auto& [tag, source] : s.sources)
        if (!e.expectedTags.contains(tag)) s.unexpectedTags << tag;
    return s;
}

bool OperationRecord::hasFallbackStage() const {
    return std::any_of(attempts.begin(), attempts.end(), [](const RuleSetAttempt& a) {
        return a.stage == RuleSetFallbackStage::detourFlip || a.stage == RuleSetFallbackStage::bundledFallback;
    });
}

// ---------------------------------------------------------------------------------------------

RuleSetStatePublisher::~RuleSetStatePublisher() {
    for (auto& [id, r] : _records)
        if (r.ttlTimer) _clock->cancelTimer(*r.ttlTimer);
}

qint64 RuleSetStatePublisher::beginOperation(RuleSetExpectation expectation, std::optional<RoutingModeResolution> routingMode) {
    const qint64 id = _nextOperationId++;
    OperationRecord r;
    r.operationId = id;
    r.startedAtMs = _clock->epochMs();
    r.routingMode = std::move(routingMode);
    r.expectation = std::move(expectation);
    r.ttlTimer = _clock->startTimer(kTtlMs, [this, id]() {
        if (auto it = _records.find(id); it != _records.end()) it->second.ttlTimer.reset();
        abandon(id, "ttl");
    });
    _records.emplace(id, std::move(r));
    while (int(_records.size()) > kMaxOpenRecords) abandon(_records.begin()->first, "capacity");
    return id;
}

void RuleSetStatePublisher::abandon(qint64 opId, const char* reason) {
    log::warn(QString("%1 operation #%2 abandoned (%3) — no terminal was ever observed").arg(kRulesetStatePublisherTag).arg(opId).arg(reason));
    finish(opId, TerminalOutcome::abandonedTimeout);
}

void RuleSetStatePublisher::stageAttempt(qint64 opId, RuleSetMode candidate, RuleSetFallbackStage stage, std::optional<QString> failureCode) {
    const auto it = _records.find(opId);
    if (it == _records.end()) return;
    if (failureCode) failureCode = RuleSetFallback::sanitize(failureCode);
    it->second.attempts.push_back(RuleSetAttempt{stage, candidate, failureCode, _clock->epochMs()});
}

std::optional<RuleSetExpectation> RuleSetStatePublisher::expectationFor(qint64 opId) const {
    const auto it = _records.find(opId);
    return it == _records.end() ? std::nullopt : std::optional<RuleSetExpectation>(it->second.expectation);
}

void RuleSetStatePublisher::stageDispatch(qint64 opId, qint64 epoch, const QString& fingerprint, RuleSetGenerationSnapshot snapshot) {
    const auto it = _records.find(opId);
    if (it == _records.end()) return;
    it->second.dispatchFingerprint = fingerprint;
    it->second.snapshot = std::move(snapshot);
    it->second.connectionModeEpoch = epoch;
}

void RuleSetStatePublisher::invalidateDispatch(qint64 opId) {
    const auto it = _records.find(opId);
    if (it == _records.end()) return;
    it->second.dispatchFingerprint.reset();
    it->second.snapshot.reset();
    it->second.connectionModeEpoch.reset();
}

std::optional<OperationRecord> RuleSetStatePublisher::promoteOnConnected(std::optional<qint64> opId, const std::optional<QString>& fingerprint) {
    if (!opId || !fingerprint || fingerprint->isEmpty()) return std::nullopt;
    const auto it = _records.find(*opId);
    if (it == _records.end()) return std::nullopt;
    OperationRecord& r = it->second;
    if (r.dispatchFingerprint != fingerprint) {
        log::warn(QString("%1 connected echo for #%2 did not match the dispatched config — nothing promoted").arg(kRulesetStatePublisherTag).arg(*opId));
        return std::nullopt;
    }
    if (!r.connectionModeEpoch) {
        log::warn(QString("%1 #%2 matched the dispatch fingerprint but staged NO connection-mode token — the atomic triple was "
                          "split; nothing promoted")
                      .arg(kRulesetStatePublisherTag)
                      .arg(*opId));
        return std::nullopt;
    }
    const qint64 epoch = *r.connectionModeEpoch;
    if (epoch < _floor) {
        const bool owned = _promotedOperationId.has_value();
        r.suppressionReason = owned ? PromotionSuppressionReason::newerConnectionOwnsSlot
                                    : PromotionSuppressionReason::rejectedByPromotionEpochFloor;
        log::warn(QString("%1 connected echo for #%2 is STALE (dispatched at epoch %3, floor %4)%5")
                      .arg(kRulesetStatePublisherTag)
                      .arg(*opId)
                      .arg(epoch)
                      .arg(_floor)
                      .arg(owned ? QString(" — a newer connection #%1 at epoch %2 owns the live slot; record terminated as "
                                           "superseded, live state left untouched")
                                       .arg(*_promotedOperationId)
                                       .arg(_promotedEpoch.value_or(0))
                                 : QString(") — the connection that superseded it has already torn down and the live slot is "
                                           "EMPTY; record terminated as superseded, and the slot stays empty because no tunnel "
                                           "is proven live")));
        return finish(*opId, TerminalOutcome::superseded);
    }
    if (r.snapshot) {
        _liveSnapshot = r.snapshot;
        _promotedOperationId = *opId;
        _promotedEpoch = epoch;
        r.promoted = true;
        _floor = epoch;
        _promotedRoutingMode.reset();
        if (r.routingMode) _promotedRoutingMode = PromotedRoutingMode{*r.routingMode, *opId, epoch, _clock->nowUtc()};
    }
    return finish(*opId, TerminalOutcome::connected);
}

std::optional<OperationRecord> RuleSetStatePublisher::finishOnNativeTerminal(qint64 opId, const QString& fingerprint,
                                                                             const QString& failureCode) {
    const auto it = _records.find(opId);
    if (fingerprint.isEmpty() || it == _records.end()) return std::nullopt;
    if (it->second.dispatchFingerprint != fingerprint) {
        log::warn(QString("%1 native terminal for #%2 did not match the dispatched config; the connect's own terminal owner keeps "
                          "the operation")
                      .arg(kRulesetStatePublisherTag)
                      .arg(opId));
        return std::nullopt;
    }
    return finish(opId, TerminalOutcome::exhausted, failureCode);
}

std::optional<OperationRecord> RuleSetStatePublisher::finish(qint64 opId, TerminalOutcome outcome, std::optional<QString> code) {
    const auto it = _records.find(opId);
    if (it == _records.end()) return std::nullopt;
    OperationRecord r = std::move(it->second);
    _records.erase(it);
    if (r.ttlTimer) _clock->cancelTimer(*r.ttlTimer);
    r.ttlTimer.reset();
    if (outcome == TerminalOutcome::exhausted) {
        if (!code || code->isEmpty())
            log::warn(QString("⛔ RuleSetStatePublisher: finish(exhausted) for #%1 carried no terminalFailureCode — recording "
                              "unknownSanitized")
                          .arg(opId));
        r.terminalFailureCode = RuleSetFallback::sanitize(code);
    }
    r.outcome = outcome;
    _closed.push_back(r);
    if (_closed.size() > kClosedMemory) _closed.erase(_closed.begin());
    if (_telemetry) _telemetry->recordTerminal(r);
    return r;
}

void RuleSetStatePublisher::clearLiveSnapshot() {
    _liveSnapshot.reset();
    _promotedOperationId.reset();
    _promotedEpoch.reset();
    _promotedRoutingMode.reset();
}

// ---------------------------------------------------------------------------------------------

RuleSetFallbackTelemetry::~RuleSetFallbackTelemetry() {
    if (_telemetry && _gateListener) _telemetry->removeDiagnosticGateListener(_gateListener);
}

bool RuleSetFallbackTelemetry::_isEligible(const OperationRecord& record) {
    const bool closed = record.outcome == TerminalOutcome::connected || record.outcome == TerminalOutcome::exhausted;
    return closed && record.hasFallbackStage();
}

bool RuleSetFallbackTelemetry::_isWithinCooldown() const {
    return _lastSentAtMs && _nowMs() - *_lastSentAtMs < kCooldownMs;
}

// Initialised means set up with a real address: the set-up stops before that for a placeholder one.
bool RuleSetFallbackTelemetry::_transportReady() const {
    return _telemetry && _telemetry->isInitialized() && _telemetry->reportingConfigured();
}

DiagnosticConsentState RuleSetFallbackTelemetry::_consent() const {
    return _telemetry ? _telemetry->diagnosticConsentState() : DiagnosticConsentState::unknown;
}

bool RuleSetFallbackTelemetry::_canSendNow() const {
    return _transportReady() && _consent() == DiagnosticConsentState::granted;
}

RuleSetFallbackTelemetry::PendingEvent RuleSetFallbackTelemetry::_buildEvent(const OperationRecord& record) const {
    PendingEvent event;
    const auto version = _telemetry ? _telemetry->releaseVersion() : std::nullopt;
    event.tags["platform"] = "linux";
    event.tags["version"] = version.value_or(QStringLiteral("unknown"));
    const RuleSetAttempt* last = record.attempts.empty() ? nullptr : &record.attempts.back();
    event.tags["finalStage"] = last ? ruleSetStageName(last->stage) : "none";
    event.tags["finalCandidateMode"] = last ? ruleSetModeName(last->candidateMode) : "none";
    const bool flipped = std::any_of(record.attempts.begin(), record.attempts.end(),
                                     [](const RuleSetAttempt& a) { return a.stage == RuleSetFallbackStage::detourFlip; });
    event.tags["detour"] = flipped ? "proxy" : "direct";

    Json context = Json::object();
    context["operationId"] = record.operationId;
    context["outcome"] = toStd(record.outcome ? terminalOutcomeName(*record.outcome) : "unknown");
    if (record.terminalFailureCode) context["terminalFailureCode"] = toStd(*record.terminalFailureCode);
    context["promoted"] = record.promoted;
    context["attemptCount"] = record.attempts.size();
    Json stages = Json::array();
    for (size_t i = 0; i < record.attempts.size() && i < kMaxStageTexts; ++i) {
        const auto& a = record.attempts[i];
        QString line = QString("%1 %2/%3").arg(i + 1).arg(ruleSetStageName(a.stage), ruleSetModeName(a.candidateMode));
        if (a.failureCode) line += "/" + *a.failureCode;
        stages.push_back(toStd(line));
    }
    if (record.attempts.size() > kMaxStageTexts)
        stages.push_back(toStd(QString("+%1 truncated").arg(record.attempts.size() - kMaxStageTexts)));
    context["stages"] = stages;
    context["durationMs"] = _clock->epochMs() - record.startedAtMs;
    context["snapshotAvailable"] = record.snapshot.has_value();
    if (const auto& snap = record.snapshot) {
        context["requestedMode"] = toStd(ruleSetModeName(snap->requestedMode));
        context["expectedEffectiveMode"] = toStd(ruleSetModeName(snap->expectedEffectiveMode));
        context["appliedMode"] = toStd(ruleSetModeName(snap->appliedMode));
        context["appliedMatchesExpectation"] = snap->matchesExpectation();
        Json sources = Json::object();
        for (const auto& [tag, source] : snap->sources) sources[toStd(tag)] = toStd(ruleSetSourceName(source));
        context["ruleSetSources"] = sources;
        auto sorted = [](QStringList list) {
            list.sort();
            return toJson(list);
        };
        if (!snap->absentTags.isEmpty()) context["absentTags"] = sorted(snap->absentTags);
        if (!snap->unexpectedTags.isEmpty()) context["unexpectedTags"] = sorted(snap->unexpectedTags);
    }
    event.context = std::move(context);
    event.level = record.outcome == TerminalOutcome::exhausted ? TelemetryLevel::error : TelemetryLevel::warning;
    return event;
}

void RuleSetFallbackTelemetry::_enqueue(PendingEvent event) {
    // The newest event wins; the ones it replaces count in its aggregate.
    while (!_pending.empty()) {
        _pending.erase(_pending.begin());
        ++_suppressedCount;
    }
    _pending.push_back(std::move(event));
}

void RuleSetFallbackTelemetry::_send(PendingEvent event) {
    Json context = event.context;
    context["aggregateCount"] = _suppressedCount + 1;
    _suppressedCount = 0;
    _lastSentAtMs = _nowMs();
    if (_sender) _sender(QStringLiteral("ruleset_fallback_attempted"), event.level, std::move(context), event.tags);
}

void RuleSetFallbackTelemetry::_discardAll() {
    _pending.clear();
    _suppressedCount = 0;
}

void RuleSetFallbackTelemetry::_flushBuffered() {
    if (_consent() == DiagnosticConsentState::denied) {
        _discardAll();
        return;
    }
    if (_pending.empty() || !_canSendNow() || _isWithinCooldown()) return;
    PendingEvent event = std::move(_pending.front());
    _pending.erase(_pending.begin());
    _send(std::move(event));
}

void RuleSetFallbackTelemetry::_ensureGateListener() {
    if (_gateListener || !_telemetry) return;
    _gateListener = makeDiagnosticGateListener([this] { _onGateChanged(); });
    _telemetry->addDiagnosticGateListener(_gateListener);
}

void RuleSetFallbackTelemetry::_onGateChanged() {
    try {
        _flushBuffered();
    } catch (const std::exception& e) {
        log::warn(QString("[RuleSetFallbackTelemetry] gate flush failed: ") + QString::fromUtf8(e.what()));
    }
}

void RuleSetFallbackTelemetry::recordTerminal(const OperationRecord& record) {
    try {
        _ensureGateListener();
        _flushBuffered();
        if (!_isEligible(record)) return;
        if (_consent() == DiagnosticConsentState::denied) {
            _discardAll();
            return;
        }
        if (_isWithinCooldown()) {
            ++_suppressedCount;
            return;
        }
        PendingEvent event = _buildEvent(record);
        if (_canSendNow()) _send(std::move(event));
        else _enqueue(std::move(event));
    } catch (const std::exception& e) {
        log::warn(QString("[RuleSetFallbackTelemetry] recordTerminal failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
