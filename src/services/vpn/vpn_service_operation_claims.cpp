// Operation claims, adopted native windows, quiescence and the settings-apply lease: a settings
// apply writes only while no tunnel operation claims the configuration and the tunnel is down.
#include "core/async/resume.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
// Prefixes the log lines written below, so claim, window and lease messages can be filtered
// together.
constexpr const char* kVpnServiceOperationClaimsTag = "[VPNService.claims]";
// Caps _settledWindowIds. When a 17th distinct id is remembered the oldest one drops out, and from
// then on only the terminal floor can keep that window from being adopted again.
constexpr int kSettledWindowMemory = 16;

// Resumes on a later turn of the event loop.
struct NextTurn {
    // Answering false forces a suspension even when nothing is pending, so code after the co_await
    // never runs inside the caller's stack.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { resumeLater(h); }
    void await_resume() const noexcept {}
};

VpnApplyRefusal refusal(VpnApplyRefusalReason reason, const char* detail, QString message) {
    return VpnApplyRefusal{reason, QString::fromLatin1(detail), std::move(message)};
}

QString reasonName(VpnApplyRefusalReason r) {
    switch (r) {
    case VpnApplyRefusalReason::vpnActive: return "vpnActive";
    case VpnApplyRefusalReason::operationInFlight: return "operationInFlight";
    case VpnApplyRefusalReason::stateUnknown: return "stateUnknown";
    case VpnApplyRefusalReason::stateError: return "stateError";
    }
    return {};
}

// Accepts integers and floating-point numbers, the latter cut toward zero, so 7.9 reads as 7. A
// missing key, a string, a boolean or null gives nullopt, which callers treat as "not reported"
// and not as zero.
std::optional<qint64> looseInt(const Json& p, const char* key) {
    const auto it = p.find(key);
    if (it == p.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number()) return qint64(it->get<double>());
    return std::nullopt;
}
std::optional<QString> text(const Json& p, const char* key) {
    const auto it = p.find(key);
    return it != p.end() && it->is_string() ? std::optional<QString>(toQString(it->get<std::string>())) : std::nullopt;
}
} // namespace

QString VpnApplyRefusal::toString() const { return reasonName(reason) + "/" + detail + ": " + message; }

// Repeated calls do nothing. The flag is set and the callback moved out before it runs, so a
// nested release() returns at once and the closure is gone afterwards.
void VpnOperationClaim::release() {
    if (_released) return;
    _released = true;
    if (_onRelease) std::exchange(_onRelease, {})(*this);
}

// Registers an operation even while a settings apply is writing. The claim is never refused here;
// the holder has to wait on `ready` before touching the configuration. The generation counter
// moves with each claim and does not fall on release, which lets a lease notice a claim that came
// and went.
VpnClaimHandle VPNService::claim(const QString& label, bool isNativeWindow) {
    ++_claimGeneration;
    if (_commitBarrier) ++_claimsParkedBehindApply;
    auto c = std::make_shared<VpnOperationClaim>();
    c->label = label;
    c->id = ++_lastClaimId;
    c->isNativeWindow = isNativeWindow;
    if (_commitBarrier) {
        // Completes when closeLease opens the barrier. Without a barrier the future below is
        // already complete, so holders can wait the same way in both cases.
        c->ready = _commitBarrier->future();
    } else {
        Completer<void> done;
        done.complete();
        c->ready = done.future();
    }
    // A claim handle can outlive the service, so the callback checks the watch before using
    // `this`.
    const Liveness alive = _scope.watch();
    c->_onRelease = [this, alive](VpnOperationClaim& claim) {
        if (alive) releaseClaim(claim);
    };
    // The map holds its own reference, so dropping the returned handle does not end the claim;
    // only an explicit release() takes it out and lets quiescence be reached.
    _active.emplace(c->id, c);
    // An admitted lease that has not committed yet loses to the new operation. The first such
    // claim fixes the refusal that beginCommit will return, and later claims leave it as it is.
    if (_openLease && !_openLease->committed && !_openLease->pendingRefusal)
        _openLease->pendingRefusal = refusal(VpnApplyRefusalReason::operationInFlight, "claimArrivedBeforeCommit",
                                             "claim \"" + label + "\" registered before commit");
    if (_commitBarrier && _openLease)
        log::info(QString(kVpnServiceOperationClaimsTag) + " ⏸️ operation claim \"" + label + "\" parked: settings apply \"" + _openLease->label + "\" is mid-write");
    return c;
}

QStringList VPNService::activeClaimLabels() const {
    QStringList labels;
    for (const auto& [id, c] : _active) labels << c->label;
    return labels;
}

// The caller must keep its own handle during this call: the erase drops the map's reference while
// the lines after it still read the claim. An id that is already gone ends here, so the hook is
// not fired twice for one claim.
void VPNService::releaseClaim(VpnOperationClaim& claim) {
    if (_active.erase(claim.id) == 0) return;
    // Releasing a native claim directly must also drop its window entry, or a later report with
    // the same id would be handed a claim that has already been released.
    if (claim.isNativeWindow)
        std::erase_if(_nativeWindows, [&](const auto& w) { return w.second.claim.get() == &claim; });
    if (_active.empty()) fireQuiescenceHook();
}

// Covers startup, when the first confirmed state is already disconnected and no claim release
// would trigger the hook. A later connected to disconnected change does not fire from here; the
// release of the last claim does that. _currentState must already hold the new state, because
// fireQuiescenceHook checks it.
void VPNService::onAuthoritativeStateChanged(std::optional<VpnConnectionState> previous, VpnConnectionState next) {
    if (!previous && next == VpnConnectionState::disconnected && _active.empty()) fireQuiescenceHook();
}

void VPNService::fireQuiescenceHook() {
    // An unconfirmed state compares unequal to disconnected, so it stops here too.
    if (_currentState != VpnConnectionState::disconnected || !_quiescenceHook) return;
    _scope.spawn("VPNService.quiescence", runQuiescenceHook());
}

Task<> VPNService::runQuiescenceHook() {
    // Taken before the suspension, since the service may be destroyed while waiting. No member may
    // be read after the co_await until this has been checked.
    const Liveness alive = _scope.watch();
    NextTurn turn;
    co_await turn;  // after the releasing code has finished
    if (!alive) co_return;
    try {
        // Looked up again because the hook may have been cleared during the wait. A standard
        // exception from it is logged and goes no further, so the code that released the claim is
        // unaffected.
        if (_quiescenceHook) co_await _quiescenceHook();
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceOperationClaimsTag) + " ⚠️ VPN quiescence callback failed: " + QString::fromUtf8(e.what()));
    }
}

// --- native operation windows (reported by platforms whose native side runs operations alone)

VpnClaimHandle VPNService::adoptNativeWindow(const QString& source, std::optional<qint64> sequence, const QString& windowId,
                                             const std::optional<QString>& session) {
    // Events and snapshots can report the same window more than once. A repeat returns the
    // existing claim, so one native operation never counts twice.
    for (const auto& [id, w] : _nativeWindows)
        if (id == windowId) return w.claim;
    // Stops a late or reordered opening report from reviving a window whose terminal was already
    // seen. Such a claim might never be released and would block settings applies.
    if (_settledWindowIds.contains(windowId)) {
        log::info(QString(kVpnServiceOperationClaimsTag) + " ℹ️ native window " + windowId + " already terminal — not adopting (" + source + ")");
        return nullptr;
    }
    // Sequence numbers compare only within one session. When both sessions are known and differ
    // the floor is skipped; when either is unknown the comparison still applies. With a floor of
    // 7, sequence 7 is rejected and 8 is adopted. A window without a sequence passes.
    if (session && _terminalFloorSession && *session != *_terminalFloorSession) {
        log::info(QString(kVpnServiceOperationClaimsTag) + " ℹ️ native window " + windowId + " belongs to session " + *session + ", the terminal floor to " +
                  *_terminalFloorSession + " — different clocks, so the floor does not apply (" + source + ")");
    } else if (sequence && _terminalFloorSequence && *_terminalFloorSequence >= *sequence) {
        log::info(QString(kVpnServiceOperationClaimsTag) + QString(" ℹ️ native window %1 is older than the last terminal (%2 <= %3) — not adopting (%4)")
                                      .arg(windowId)
                                      .arg(*sequence)
                                      .arg(*_terminalFloorSequence)
                                      .arg(source));
        return nullptr;
    }
    auto c = claim("native_window:" + source + ":" + windowId, true);
    _nativeWindows.push_back({windowId, NativeWindow{c, sequence, session}});
    log::info(QString(kVpnServiceOperationClaimsTag) + " 🤝 adopted native operation window " + windowId + " (" + source + ", sequence=" +
              (sequence ? QString::number(*sequence) : "none") + ")");
    return c;
}

// No terminal can name these windows by id, so they are matched by prefix and settled together at
// any terminal signal.
void VPNService::settleUnnamedWindows(const QString& reason) {
    std::vector<VpnClaimHandle> settled;
    std::erase_if(_nativeWindows, [&](const auto& w) {
        if (!w.first.startsWith("unknown#")) return false;
        log::info(QString(kVpnServiceOperationClaimsTag) + " 🏁 unnamed native operation window " + w.first + " settled — " + reason);
        settled.push_back(w.second.claim);
        return true;
    });
    // Released after the erase has finished, because release() leads to releaseClaim, which erases
    // from _nativeWindows itself and would disturb a running erase_if. The other settling paths
    // follow the same order.
    for (auto& c : settled) c->release();
}

void VPNService::settleFromStateEvent(const Json& payload, const QString& status) {
    if (status == "vpn_operation_window") {
        if (payload.is_object()) reconcileWindowReport(payload);
        return;
    }
    // Being connected also counts as terminal, since a window stands for a running operation and
    // not for the tunnel. Windows with real ids stay open here and wait for their own terminal or
    // a snapshot.
    if (status == "vpn_connected" || status == "vpn_disconnected" || status == "vpn_error") {
        std::vector<VpnClaimHandle> settled;
        std::erase_if(_nativeWindows, [&](const auto& w) {
            if (w.first != "android-native-start") return false;
            settled.push_back(w.second.claim);
            return true;
        });
        for (auto& c : settled) c->release();
        settleUnnamedWindows("terminal state " + status);
    }
}

void VPNService::raiseTerminalFloor(const std::optional<QString>& session, std::optional<qint64> seq) {
    if (!seq) return;
    // Within one session the floor only rises: at 9, a report of 4 changes nothing. A different
    // session replaces it even with a lower number. Two absent sessions compare equal and so share
    // a floor.
    if (session == _terminalFloorSession) {
        if (!_terminalFloorSequence || *_terminalFloorSequence < *seq) _terminalFloorSequence = seq;
    } else {
        _terminalFloorSession = session;
        _terminalFloorSequence = seq;
    }
}

void VPNService::rememberSettled(const QString& windowId) {
    // Removing the id first keeps one entry per window and moves a repeated id to the newest end,
    // so it is evicted last.
    _settledWindowIds.removeAll(windowId);
    _settledWindowIds.append(windowId);
    while (_settledWindowIds.size() > kSettledWindowMemory) _settledWindowIds.removeFirst();
}

void VPNService::settleObservedWindows(std::optional<qint64> latest, const QString& reason, const std::optional<QString>& session,
                                       const std::optional<QString>& except) {
    std::vector<VpnClaimHandle> settled;
    std::erase_if(_nativeWindows, [&](const auto& entry) {
        const auto& [id, w] = entry;
        if (except && id == *except) return false;
        const bool otherEmitter = w.session && session && *w.session != *session;
        // A window is settled if it belongs to another session, if either number is unknown, or if
        // the snapshot is at least as recent. With latest 12, a window at 12 is settled, while one
        // at 13 opened after the snapshot and keeps its claim.
        if (otherEmitter || !latest || !w.sequence || *latest >= *w.sequence) {
            log::info(QString(kVpnServiceOperationClaimsTag) + " 🏁 native operation window " + id + " settled — " + reason);
            settled.push_back(w.claim);
            return true;
        }
        // Both optionals hold values here, since the condition above has already taken the empty
        // cases.
        log::info(QString(kVpnServiceOperationClaimsTag) + QString(" ℹ️ native operation window %1 (sequence %2) is NEWER than the snapshot that reports on "
                                          "it (latest %3) — keeping the claim")
                                      .arg(id)
                                      .arg(*w.sequence)
                                      .arg(*latest));
        return false;
    });
    for (auto& c : settled) c->release();
}

void VPNService::reconcileWindowReport(const Json& p) {
    const auto busy = p.find("nativeBusy");
    // Without a boolean nativeBusy the report cannot be classed as open or terminal, so it is
    // ignored and existing claims stay.
    if (busy == p.end() || !busy->is_boolean()) return;
    const bool nativeBusy = busy->get<bool>();
    const auto event = text(p, "windowEvent");
    auto windowId = text(p, "windowId");
    // An empty id counts as no id, so it is never adopted or remembered as a window.
    if (windowId && windowId->isEmpty()) windowId.reset();
    const auto sequence = looseInt(p, "sequence");
    const auto latest = looseInt(p, "latestSequence");
    const auto session = text(p, "stateSession");
    if (event == QStringLiteral("snapshot")) {
        if (!nativeBusy) {
            // Raised before settling, so an opening report that arrives late with a sequence at or
            // below `latest` in this session is not adopted again.
            raiseTerminalFloor(session, latest);
            settleObservedWindows(latest, "native window snapshot reports none open", session, std::nullopt);
        } else if (windowId) {
            // The named window is exempt so that its existing claim survives and the adoption
            // below finds it. A busy snapshot without an id changes nothing.
            settleObservedWindows(latest, "the snapshot names " + *windowId + " instead", session, windowId);
            adoptNativeWindow("window_snapshot", sequence, *windowId, session);
        }
        return;
    }
    if (!nativeBusy) {
        raiseTerminalFloor(session, sequence);
        if (windowId) {
            // Remembered even when no claim is held, so a terminal that overtakes its own opening
            // report still blocks the adoption.
            rememberSettled(*windowId);
            VpnClaimHandle claim;
            std::erase_if(_nativeWindows, [&](const auto& w) {
                if (w.first != *windowId) return false;
                claim = w.second.claim;
                return true;
            });
            if (claim) {
                log::info(QString(kVpnServiceOperationClaimsTag) + " 🏁 native operation window " + *windowId + " settled by " + event.value_or("terminal"));
                claim->release();
            }
        }
        settleUnnamedWindows("window terminal " + event.value_or("unnamed"));
        return;
    }
    if (windowId) adoptNativeWindow("window_event:" + event.value_or("opened"), sequence, *windowId, session);
}

// Turns the differing shapes of a native start result into one handoff. Shapes without a usable
// snapshot keep the default kind and only set a note; a plain false is the exception and is marked
// as not dispatched.
VpnStartHandoff VPNService::parseStartResult(const Json& r) {
    VpnStartHandoff h;
    if (r.is_boolean()) {
        if (r.get<bool>()) {
            h.note = "legacy bool true — no window snapshot";
        } else {
            h.kind = VpnStartHandoffKind::dispatchedFalse;
            h.dispatched = false;
            h.note = "legacy bool false — native started nothing";
        }
        return h;
    }
    if (r.is_null()) {
        h.note = "nil result — no window snapshot";
        return h;
    }
    if (!r.is_object()) {
        h.note = "result type " + QString(r.type_name()) + " is not a snapshot";
        return h;
    }
    const auto dispatched = r.find("dispatched");
    const auto busy = r.find("nativeBusy");
    // Both flags must be present and boolean; a partial map is not trusted for either of them.
    if (dispatched == r.end() || !dispatched->is_boolean() || busy == r.end() || !busy->is_boolean()) {
        h.note = "map without dispatched/nativeBusy flags";
        return h;
    }
    h.kind = VpnStartHandoffKind::windowSnapshot;
    h.dispatched = dispatched->get<bool>();
    h.nativeBusy = busy->get<bool>();
    h.window = text(r, "windowId");
    h.seq = looseInt(r, "sequence");
    h.note = "native window snapshot";
    return h;
}

// --- settings-apply lease

std::optional<VpnApplyRefusal> VPNService::refuseOnState() const {
    if (!_currentState)
        return refusal(VpnApplyRefusalReason::stateUnknown, "stateNeverConfirmed", "no VPN state has been confirmed yet");
    // Disconnected is the one listed state that admits an apply. A new enumerator needs its own
    // case, because falling out of the switch also returns "no refusal".
    switch (*_currentState) {
    case VpnConnectionState::genericError:
        return refusal(VpnApplyRefusalReason::stateError, "stateGenericError",
                       "authoritative state is genericError — a failed stop lands here, so the tunnel is not known to be down");
    case VpnConnectionState::connected: return refusal(VpnApplyRefusalReason::vpnActive, "stateConnected", "tunnel is connected");
    case VpnConnectionState::connecting: return refusal(VpnApplyRefusalReason::vpnActive, "stateConnecting", "tunnel is connecting");
    case VpnConnectionState::disconnecting:
        return refusal(VpnApplyRefusalReason::vpnActive, "stateDisconnecting", "tunnel is disconnecting");
    case VpnConnectionState::disconnected: return std::nullopt;
    }
    return std::nullopt;
}

// Yields either a refusal or an open lease. Admission does not permit writing yet: the holder must
// call beginCommit, and must call release() in the end even if that refuses.
Task<VpnSettingsApplyAdmission> VPNService::admitSettingsApply(QString label) {
    auto refuse = [&](VpnApplyRefusal r) -> VpnSettingsApplyAdmission {
        log::info(QString(kVpnServiceOperationClaimsTag) + " 🚧 settings apply \"" + label + "\" refused — " + r.toString());
        return r;
    };
    if (_openLease) {
        log::warn(QString(kVpnServiceOperationClaimsTag) + " ⛔ settings apply \"" + label + "\" admitted while \"" + _openLease->label +
                  "\" still holds a lease — two applies are no longer serialized");
        co_return refuse(refusal(VpnApplyRefusalReason::operationInFlight, "applyLeaseAlreadyOpen",
                                 "settings apply \"" + _openLease->label + "\" already holds a lease"));
    }
    if (auto r = refuseOnState()) co_return refuse(*r);
    QStringList velmClaims;
    // Native windows are left out of this first pass and caught by the check of the whole map
    // further down, so either kind of claim refuses the apply.
    for (const auto& [id, c] : _active)
        if (!c->isNativeWindow) velmClaims << c->label;
    if (!velmClaims.isEmpty())
        co_return refuse(refusal(VpnApplyRefusalReason::operationInFlight, "velmOperationClaimActive", "claims active: " + velmClaims.join(",")));
    // The native quiescence query answers notApplicable on this platform, at once.
    if (auto r = refuseOnState()) co_return refuse(*r);
    if (!_active.empty())
        co_return refuse(refusal(VpnApplyRefusalReason::operationInFlight, "velmOperationClaimActive",
                                 "claims active after native query: " + activeClaimLabels().join(",")));
    if (_openLease)
        co_return refuse(refusal(VpnApplyRefusalReason::operationInFlight, "applyLeaseAlreadyOpen",
                                 "settings apply \"" + _openLease->label + "\" took a lease during the native query"));
    auto lease = std::make_shared<VpnSettingsApplyLease>();
    lease->label = label;
    // Both counters are recorded so that beginCommit can detect activity between admission and
    // commit, even if state and claims look the same again by then.
    lease->revisionAtAdmission = _stateRevision;
    lease->claimGenerationAtAdmission = _claimGeneration;
    // beginCommit and release dereference this without a liveness check, so the lease must not be
    // used once the service is gone.
    lease->_service = this;
    // The service shares ownership, so dropping the handle does not close the lease, and later
    // applies are refused until release() runs.
    _openLease = lease;
    log::info(QString(kVpnServiceOperationClaimsTag) + QString(" ✅ settings apply \"%1\" admitted (revision %2, claim generation %3)")
                                  .arg(label)
                                  .arg(_stateRevision)
                                  .arg(_claimGeneration));
    co_return lease;
}

Task<std::optional<VpnApplyRefusal>> VPNService::refuseBeforeCommitOnNativeOperation(QString label) {
    Q_UNUSED(label);
    co_return std::nullopt;  // the quiescence answer on this platform is always notApplicable
}

// Misuse throws, while a lost race is returned as a refusal. A refusal leaves the lease open and
// uncommitted. There is no suspension between the checks and the barrier, so nothing on this
// thread can slip in between.
std::optional<VpnApplyRefusal> VpnSettingsApplyLease::beginCommit() {
    if (released) throw std::logic_error(("VpnSettingsApplyLease(" + label + ").beginCommit after release").toStdString());
    if (committed) throw std::logic_error(("VpnSettingsApplyLease(" + label + ").beginCommit called twice").toStdString());
    if (pendingRefusal) return pendingRefusal;
    VPNService& s = *_service;
    if (!s._active.empty())
        return refusal(VpnApplyRefusalReason::operationInFlight, "claimArrivedBeforeCommit",
                       "claims active at commit: " + s.activeClaimLabels().join(","));
    // Admitted at generation 5, a claim taken and released since then leaves _active empty but the
    // generation at 6. The pending refusal normally reports this first.
    if (s._claimGeneration != claimGenerationAtAdmission)
        return refusal(VpnApplyRefusalReason::operationInFlight, "claimCameAndWentBeforeCommit",
                       QString("claim generation moved %1 → %2").arg(claimGenerationAtAdmission).arg(s._claimGeneration));
    if (auto r = s.refuseOnState()) return r;
    // Catches a round trip such as disconnected, connecting, disconnected, where the state alone
    // looks unchanged.
    if (s._stateRevision != revisionAtAdmission)
        return refusal(VpnApplyRefusalReason::operationInFlight, "stateRevisionMovedBeforeCommit",
                       QString("state revision moved %1 → %2").arg(revisionAtAdmission).arg(s._stateRevision));
    committed = true;
    claimGenerationAtCommit = s._claimGeneration;
    // From here until closeLease, new claims receive this barrier's future as `ready` and wait for
    // the write to end.
    s._commitBarrier.emplace();
    return std::nullopt;
}

VpnApplyReleaseOutcome VpnSettingsApplyLease::release() {
    // A second release returns the stored outcome and does not touch the service again.
    if (_releaseOutcome) return *_releaseOutcome;
    released = true;
    VPNService& s = *_service;
    VpnApplyReleaseOutcome o;
    o.label = label;
    o.committed = committed;
    o.revisionAtAdmission = revisionAtAdmission;
    o.revisionAtRelease = s._stateRevision;
    o.claimGenerationAtCommit = claimGenerationAtCommit;
    o.claimGenerationAtRelease = s._claimGeneration;
    o.stateRevisionMoved = committed && o.revisionAtRelease != revisionAtAdmission;
    // A claim parked behind the barrier counts as well: commit at generation 8 and one claim
    // during the write gives 9 at release, so this becomes true.
    o.claimedDuringCommit = committed && claimGenerationAtCommit && *claimGenerationAtCommit != o.claimGenerationAtRelease;
    _releaseOutcome = o;
    // The outcome is captured and stored first, so it describes the commit and not what parked
    // operations do once the barrier opens. The caller must hold its own handle, since this drops
    // the service's reference and `label` is read afterwards.
    s.closeLease(*this);
    if (o.quiescenceLostDuringCommit()) {
        QStringList what;
        if (o.stateRevisionMoved) what << QString("state revision moved (%1 → %2)").arg(o.revisionAtAdmission).arg(o.revisionAtRelease);
        if (o.claimedDuringCommit)
            what << QString("a VPN operation claimed the configuration (claim generation %1 → %2)")
                        .arg(*o.claimGenerationAtCommit)
                        .arg(o.claimGenerationAtRelease);
        log::warn(QString(kVpnServiceOperationClaimsTag) + " ⛔ settings-apply lease \"" + label + "\": quiescence LOST during the commit — " +
                  what.join(" and ") + " — the apply is NOT quiescent and must re-arm its pending marker");
    }
    return o;
}

void VPNService::closeLease(VpnSettingsApplyLease& lease) {
    // A lease that is not the open one must not clear another apply's lease or open its barrier.
    if (_openLease.get() != &lease) return;
    _openLease.reset();
    if (_commitBarrier) {
        // Wakes the claims parked during the write. The lease is cleared before this, so resumed
        // operations no longer find it open.
        _commitBarrier->complete();
        _commitBarrier.reset();
    }
    _claimsParkedBehindApply = 0;
}

} // namespace qn
