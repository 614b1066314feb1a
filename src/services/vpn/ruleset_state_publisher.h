#pragma once
// Every connect is one rule-set operation: what it expects of its rule sets, the attempts it made,
// what the dispatched configuration defines; a connected report that echoes the dispatched
// fingerprint at a current connection-mode epoch makes that operation's rule sets the live ones.
// Closed operations that needed a fallback become one diagnostic event (at most one per 10 min).
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "models/promoted_routing_mode.h"
#include "models/routing_mode.h"
#include "services/vpn/config/rule_set.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qn {

enum class RuleSetFallbackStage { initialAttempt, retryAttempt, detourFlip, bundledFallback };
enum class TerminalOutcome { connected, exhausted, superseded, deferred, cancelled, abandonedTimeout };
enum class RuleSetSource { remote, localPath, embedded, sysextBundleResource, unknown };
enum class PromotionSuppressionReason { newerConnectionOwnsSlot, rejectedByPromotionEpochFloor };

QString ruleSetStageName(RuleSetFallbackStage s);
QString terminalOutcomeName(TerminalOutcome o);
QString ruleSetSourceName(RuleSetSource s);

struct RuleSetGenerationSnapshot {
    RuleSetMode requestedMode = RuleSetMode::none;
    RuleSetMode expectedEffectiveMode = RuleSetMode::none;
    RuleSetMode appliedMode = RuleSetMode::none;
    std::vector<std::pair<QString, RuleSetSource>> sources;
    QStringList expectedTags;
    QStringList absentTags;
    QStringList unexpectedTags;
    bool matchesExpectation() const;
    QString toString() const;
};

RuleSetGenerationSnapshot deriveRuleSetGenerationSnapshot(const QString& config, const RuleSetExpectation& expectation);

struct RuleSetAttempt {
    RuleSetFallbackStage stage;
    RuleSetMode candidateMode;
    std::optional<QString> failureCode;
    qint64 atMs = 0;
};

struct OperationRecord {
    qint64 operationId = 0;
    qint64 startedAtMs = 0;
    std::optional<RoutingModeResolution> routingMode;
    std::vector<RuleSetAttempt> attempts;
    RuleSetExpectation expectation;
    std::optional<RuleSetGenerationSnapshot> snapshot;
    std::optional<QString> dispatchFingerprint;
    std::optional<qint64> connectionModeEpoch;
    std::optional<TerminalOutcome> outcome;
    std::optional<QString> terminalFailureCode;
    bool promoted = false;
    std::optional<PromotionSuppressionReason> suppressionReason;
    std::optional<Clock::TimerId> ttlTimer;
    bool hasFallbackStage() const;
};

// The fallback event for the crash reporter. It goes out only with the crash reporter ready and
// consent granted, at most one per cooldown; while that is not possible one event waits (the
// newest wins, the others are counted), and a denial drops it. The gate listener sends it.
class RuleSetFallbackTelemetry {
public:
    static constexpr qint64 kCooldownMs = 10 * 60 * 1000;
    static constexpr size_t kMaxStageTexts = 12;

    using Sender = std::function<void(const QString& message, TelemetryLevel level, Json context, std::map<QString, QString> tags)>;
    struct PendingEvent {
        std::map<QString, QString> tags;
        Json context;
        TelemetryLevel level = TelemetryLevel::warning;
    };

    explicit RuleSetFallbackTelemetry(Clock* clock, Telemetry* telemetry = nullptr, Sender sender = {})
        : _clock(clock), _telemetry(telemetry), _sender(std::move(sender)) {}
    ~RuleSetFallbackTelemetry();
    RuleSetFallbackTelemetry(const RuleSetFallbackTelemetry&) = delete;
    RuleSetFallbackTelemetry& operator=(const RuleSetFallbackTelemetry&) = delete;

    // Called with every closed operation; never throws.
    void recordTerminal(const OperationRecord& record);
    int suppressedCount() const { return _suppressedCount; }
    const std::vector<PendingEvent>& pending() const { return _pending; }

private:
    static bool _isEligible(const OperationRecord& record);
    bool _isWithinCooldown() const;
    bool _transportReady() const;
    bool _canSendNow() const;
    DiagnosticConsentState _consent() const;
    PendingEvent _buildEvent(const OperationRecord& record) const;
    void _enqueue(PendingEvent event);
    void _send(PendingEvent event);
    void _flushBuffered();
    void _discardAll();
    void _ensureGateListener();
    void _onGateChanged();
    qint64 _nowMs() const { return _clock->monotonicMs(); }

    Clock* _clock;
    Telemetry* _telemetry;
    Sender _sender;
    std::optional<qint64> _lastSentAtMs;
    int _suppressedCount = 0;
    std::vector<PendingEvent> _pending;  // never more than one
    DiagnosticGateListener _gateListener;
};

class RuleSetStatePublisher {
public:
    static constexpr int kMaxOpenRecords = 8;
    static constexpr qint64 kTtlMs = 600000;

    explicit RuleSetStatePublisher(Clock& clock, RuleSetFallbackTelemetry* telemetry = nullptr)
        : _clock(&clock), _telemetry(telemetry) {}
    ~RuleSetStatePublisher();

    qint64 beginOperation(RuleSetExpectation expectation, std::optional<RoutingModeResolution> routingMode);
    void stageAttempt(qint64 opId, RuleSetMode candidate, RuleSetFallbackStage stage, std::optional<QString> failureCode = std::nullopt);
    std::optional<RuleSetExpectation> expectationFor(qint64 opId) const;
    void stageDispatch(qint64 opId, qint64 connectionModeEpoch, const QString& fingerprint, RuleSetGenerationSnapshot snapshot);
    void invalidateDispatch(qint64 opId);
    std::optional<OperationRecord> promoteOnConnected(std::optional<qint64> opId, const std::optional<QString>& fingerprint);
    std::optional<OperationRecord> finishOnNativeTerminal(qint64 opId, const QString& fingerprint, const QString& failureCode);
    std::optional<OperationRecord> finish(qint64 opId, TerminalOutcome outcome, std::optional<QString> terminalFailureCode = std::nullopt);
    void clearLiveSnapshot();

    const std::map<qint64, OperationRecord>& liveOperations() const { return _records; }
    const std::optional<RuleSetGenerationSnapshot>& liveSnapshot() const { return _liveSnapshot; }
    const std::optional<PromotedRoutingMode>& promotedRoutingMode() const { return _promotedRoutingMode; }
    qint64 promotionEpochFloor() const { return _floor; }
    // The last closed records, newest last (for diagnostics and tests).
    const std::vector<OperationRecord>& closedRecords() const { return _closed; }

private:
    void abandon(qint64 opId, const char* reason);

    Clock* _clock;
    RuleSetFallbackTelemetry* _telemetry;
    qint64 _nextOperationId = 1;
    std::map<qint64, OperationRecord> _records;
    std::optional<RuleSetGenerationSnapshot> _liveSnapshot;
    std::optional<qint64> _promotedOperationId;
    std::optional<qint64> _promotedEpoch;
    std::optional<PromotedRoutingMode> _promotedRoutingMode;
    qint64 _floor = 0;
    std::vector<OperationRecord> _closed;
};

} // namespace qn
