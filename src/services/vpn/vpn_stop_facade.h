/*
 * Declares the facade that callers use to stop the tunnel and to report what they later learn
 * about it. boundedNativeStop drives the private run, dispatch and join coroutines, while the note
 * methods and queries work on the state those leave behind. That state falls into three
 * independent parts: the stop in flight, the unsettled stop, and the time-out marks made up of the
 * suppression deadline and the write gate. Each part has its own conditions for being cleared.
 */
#pragma once
// The only road to the native stop: one stop in flight at a time (later callers join it), every
// caller answered within its own budget, and the doubtful evidence after a time-out quarantined
// (native disconnected ignored for 3 s, the user's auto-reconnect writes held back).
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "services/vpn/vpn_stop_contract.h"

#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

class VpnNativeApi;

// The coroutines use members after suspension, so the facade must outlive every stop it has
// started.
class VpnStopFacade {
public:
    static constexpr qint64 kSuppressionWindowMs = 3000;

    // Keeps raw pointers without owning them: native and clock must outlive the facade, and a null
    // telemetry turns reporting off.
    VpnStopFacade(VpnNativeApi* native, Clock& clock, Telemetry* telemetry = nullptr)
        : _native(native), _clock(&clock), _telemetry(telemetry) {}

    // budgetMs counts from this call and covers only this caller; entryPoint serves as a label in
    // telemetry and refusals.
    Task<VpnStopOutcome> boundedNativeStop(qint64 budgetMs, QString entryPoint, QString opId);
    std::optional<VpnStopOutcome> pendingSettlementRefusal(const QString& entryPoint, const QString& opId);
    void noteStopSettlement(const QString& opId, const QString& settlement);
    void noteNativeTerminalDisconnected();
    void noteAuthoritativeDown(const std::optional<QString>& observedOpId, const QString& source);
    void noteNewerAcceptedOperation(const QString& reason);
    void noteAdvisoryStopTimeout();
    bool isTimeoutSyntheticSuppressionActive();
    void closeTimeoutSuppressionWindow(const QString& reason);
    void addSettlementListener(std::shared_ptr<std::function<void()>> listener);

    std::optional<QString> inFlightOpId() const;
    // Stays set after the stop ends; a joined or refused request does not change it.
    const std::optional<QString>& lastDispatchedOpId() const { return _lastDispatchedOpId; }
    bool userWriteGateArmed() const { return _userWriteGateArmed; }
    bool hasUnsettledStop() const { return _unsettled.has_value(); }
    // Installed by the service's initialization; answered once and kept.
    void setNativeStopAckProvider(std::function<bool()> provider) {
        // A new provider discards the cached answer, so the next query asks again.
        _ackProvider = std::move(provider);
        _ackCached.reset();
    }
    bool nativeStopAckEnabled();
    // The Linux build never acknowledges stops natively: settlement tracking never arms.
    bool platformHasBoundedNativeStop() { return false; }

private:
    // Shared by the starter and its joiners, so it stays valid for them after _inFlight is reset.
    struct InFlight {
        QString opId;
        SharedFuture<VpnStopOutcome> future;
        bool advisoryTainted = false;
    };
    // A timed-out stop whose teardown has not been confirmed; entryPoint is kept to name the
    // original caller in refusals.
    struct Unsettled {
        QString opId;
        QString entryPoint;
    };

    Task<VpnStopOutcome> run(std::shared_ptr<InFlight> stop, Completer<VpnStopOutcome> completer, qint64 budgetMs,
                             QString entryPoint);
    Task<VpnStopOutcome> dispatch(qint64 budgetMs, QString entryPoint, QString opId);
    Task<VpnStopOutcome> join(std::shared_ptr<InFlight> stop, qint64 budgetMs, QString entryPoint);
    void reportTimeout(qint64 budgetMs, const QString& entryPoint, const QString& opId, const QString& source);
    void openSuppressionWindow(const QString& reason);
    void armUserWriteGate(const QString& opId);
    void clearUserWriteGate(const QString& source);
    void notifyListeners();
    void breadcrumb(const QString& phase, TelemetryLevel level, bool bypass, std::optional<QString> result, Json data,
                    std::optional<qint64> durationMs = std::nullopt);

    VpnNativeApi* _native;
    Clock* _clock;
    Telemetry* _telemetry;
    std::shared_ptr<InFlight> _inFlight;
    std::optional<Unsettled> _unsettled;
    // Ids whose settlement arrived while their stop was still in flight; run removes its own id.
    QSet<QString> _earlySettlements;
    std::vector<std::shared_ptr<std::function<void()>>> _listeners;
    std::optional<QString> _lastDispatchedOpId;
    // Monotonic milliseconds, so wall clock changes do not move it; empty means no window is open.
    std::optional<qint64> _suppressionDeadlineMs;
    bool _userWriteGateArmed = false;
    std::function<bool()> _ackProvider;
    std::optional<bool> _ackCached;
};

} // namespace qn
