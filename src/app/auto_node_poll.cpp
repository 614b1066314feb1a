/*
 * A timer loop asks the VPN service which member the automatic node is using and publishes its
 * name and latency through changed(). Listeners on the tunnel state and the selection start and
 * stop it; start() and resume() arm the timer and spawn poll() at once, and poll() decides when to
 * stop or slow down. An epoch counter, raised by start(), stop() and the switch to the slow
 * interval, makes a poll drop a reply that it awaited across such a change. Callbacks capture
 * this, so the destructor removes them before the members go.
 */
#include "app/auto_node_poll.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/selection/auto_node_health_store.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/current_connected_node.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

// The automatic node's members, from an AutoNode or a stored automatic-node record.
std::optional<QList<ProductNode>> autoMembers(const std::optional<NodeService::SelectedNode>& selected) {
    // Nullopt means that the selection is no automatic node and the poll may not run; an empty
    // list still counts as one.
    if (!selected) return std::nullopt;
    if (const auto* a = std::get_if<AutoNode>(&*selected)) return a->nodes();
    if (const auto* j = std::get_if<Json>(&*selected); j && AutoNode::isAutoNode(*j)) {
        QList<ProductNode> members;
        if (auto it = j->find("availableNodes"); it != j->end() && it->is_array())
            for (const Json& n : *it) {
                // One malformed member is left out and does not cost the rest of the list.
                try {
                    if (n.contains("uuid") && !n.contains("password")) members << ProductNode(UserClassicVmessProduct::fromJson(n));
                    else members << ProductNode(NewSystemProduct::fromJson(n));
                } catch (...) {
                }
            }
        return members;
    }
    return std::nullopt;
}
} // namespace

AutoNodePoll::AutoNodePoll(Deps deps) : _d(deps) {}

AutoNodePoll::~AutoNodePoll() {
    // Listeners go first so that none can start the poll again, then the timers that would spawn
    // work, then the scope that holds it.
    unfollow();
    stop();
    _scope.close();
}

void AutoNodePoll::follow(std::function<bool()> holdNodeStarts) {
    // A second call replaces the earlier listeners instead of doubling them. It also clears the
    // hold callback, so the new one is stored afterwards.
    unfollow();
    _holdNodeStarts = std::move(holdNodeStarts);
    _stateListener = _d.appState.vpnStateNotifier.addListener([this] {
        const VpnConnectionState s = _d.appState.vpnStateNotifier.value();
        if (s == VpnConnectionState::disconnected) {
            // stop() keeps the last member, so a disconnect clears it here and tells the view.
            stop();
            _lastTag.reset();
            _memberName.reset();
            _memberLatency.reset();
            emit changed();
        } else if (s == VpnConnectionState::connected && !running()) {
            start();
        }
    });
    _nodeListener = _d.appState.selectedNodeNotifier.addListener([this] {
        if (_holdNodeStarts && _holdNodeStarts()) return;
        // A running poll is not restarted by a new selection: its next run reads the selection
        // afresh.
        if (canStart() && !running()) start();
    });
    // Covers a tunnel already connected when following begins; the hold callback is not asked
    // here.
    if (canStart() && !running()) start();
}

void AutoNodePoll::unfollow() {
    // An id of -1 means no listener, so a repeated call removes nothing. A running poll goes on.
    if (_stateListener >= 0) _d.appState.vpnStateNotifier.removeListener(_stateListener);
    if (_nodeListener >= 0) _d.appState.selectedNodeNotifier.removeListener(_nodeListener);
    _stateListener = _nodeListener = -1;
    _holdNodeStarts = {};
}

bool AutoNodePoll::canStart() const {
    return _d.vpn.stateOrDisconnected() == VpnConnectionState::connected && autoMembers(_d.appState.selectedNodeNotifier.value()) &&
           _d.vpn.ports().clashApiAvailable;
}

void AutoNodePoll::start() {
    // Raised even when the preconditions fail: a poll still awaiting its reply then discards it,
    // while an armed timer stays.
    ++_epoch;
    if (!canStart()) {
        log::info(QString(kTag) + " 📊 _startAutoSelectorPolling: preconditions not met, skipping");
        return;
    }
    stop();
    _attempts = 0;
    _ongoing = false;
    _lastTag.reset();
    _memberName.reset();
    _memberLatency.reset();
    // Armed first: a poll answered at once moves the timer to the ongoing interval.
    arm(kInitialIntervalMs);
    log::info(QString(kTag) + " 📊 _startAutoSelectorPolling: Polling started with 2s interval");
    _scope.spawn(QStringLiteral("AutoNodePoll.poll"), poll());
}

void AutoNodePoll::stop() {
    // A poll already waiting for its reply is not cancelled; the new epoch makes it discard the
    // answer. The phase and the attempt count stay, because resume() reads them.
    ++_epoch;
    if (_timer) _d.clock.cancelTimer(_timer);
    if (_ipTimer) _d.clock.cancelTimer(_ipTimer);
    _timer = _ipTimer = 0;
}

void AutoNodePoll::resume() {
    if (!canStart()) {
        log::info(QString(kTag) + " 📊 _refreshAutoSelectorOnResume: preconditions not met, leaving the poll as it is");
        return;
    }
    if (_ongoing) {
        // Arming again puts the next tick a full interval after the question asked now.
        arm(kOngoingIntervalMs);
        _scope.spawn(QStringLiteral("AutoNodePoll.poll"), poll());
        return;
    }
    // An initial phase that ran out starts over; one still under way goes on counting.
    if (_attempts >= kInitialLimit) _attempts = 0;
    // Armed first: a poll answered at once moves the timer to the ongoing interval.
    arm(kInitialIntervalMs);
    _scope.spawn(QStringLiteral("AutoNodePoll.poll"), poll());
}

void AutoNodePoll::arm(qint64 intervalMs) {
    if (_timer) _d.clock.cancelTimer(_timer);
    _timer = _d.clock.startTimer(intervalMs, [this, intervalMs] {
        // This timer has fired, so its id is cleared before arm() would try to cancel it.
        _timer = 0;
        arm(intervalMs);  // re-armed first: a poll that stops cancels it
        _scope.spawn(QStringLiteral("AutoNodePoll.poll"), poll());
    });
}

Task<> AutoNodePoll::poll() {
    // Taken before the await, to be compared after it.
    const quint64 epoch = _epoch;
    if (!_ongoing) ++_attempts;
    if (_d.vpn.stateOrDisconnected() != VpnConnectionState::connected) {
        log::info(QString(kTag) + " 📊 _pollAutoSelectorInfo: Not connected or not mounted, stopping");
        stop();
        co_return;
    }
    // With a start at 0 s and a tick every 2 s, the 14th ask falls at 26 s and the 15th run, at 28
    // s, stops here.
    if (!_ongoing && _attempts >= kInitialLimit) {
        log::info(QString(kTag) + " 📊 _pollAutoSelectorInfo: Max initial attempts reached, stopping");
        stop();
        co_return;
    }
    const auto members = autoMembers(_d.appState.selectedNodeNotifier.value());
    if (!members) {
        stop();
        co_return;
    }
    // The VPN service asks the live document's selector (a proxy chain names its own).
    std::optional<Json> answered;
    try {
        std::optional<Json> reply = co_await _d.vpn.getAutoSelectorInfo();
        answered = std::move(reply);
    } catch (const std::exception& e) {
        // The timer stays armed, so the next tick asks again; in the initial phase the failed ask
        // has been counted.
        log::warn(QString(kTag) + " 📊 _pollAutoSelectorInfo: Error: " + QString::fromUtf8(e.what()) + ", will retry...");
        co_return;
    }
    // During the await the tunnel may have dropped, the poll restarted, or an overlapping poll
    // brought the first answer.
    if (epoch != _epoch) {
        log::info(QString(kTag) + QStringLiteral(" 📊 _pollAutoSelectorInfo: epoch changed (%1 -> %2), discarding stale result").arg(epoch).arg(_epoch));
        co_return;
    }
    const Json info = answered.value_or(Json());
    const auto tagIt = info.is_object() ? info.find("selectedTag") : info.end();
    if (!info.is_object() || tagIt == info.end() || !tagIt->is_string() || tagIt->get<std::string>().empty()) {
        log::info(QString(kTag) + " 📊 _pollAutoSelectorInfo: No data yet, will retry...");
        co_return;
    }
    const QString tag = QString::fromStdString(tagIt->get<std::string>());
    std::optional<QString> name;
    if (tag.startsWith(QLatin1String("node_"))) {
        std::optional<ProductNode> member;
        if (const auto& live = _d.vpn.liveUnifiedContext()) {
            for (const auto& [t, node] : live->tagToNode)
                if (t == tag) member = node;
        } else {
            bool ok = false;
            // Without a live context the tag carries the position: "node_3" gives 3, the fourth
            // member.
            const int position = tag.mid(5).toInt(&ok);
            if (ok && position >= 0 && position < members->size()) member = members->at(position);
        }
        if (member) {
            const QString shown = connectedNodeDisplayName(
                std::visit([](const auto& n) { return std::optional<DisplayableNode>(n); }, *member), tag);
            if (!shown.isEmpty() && shown != tag) name = shown;
        }
    }
    const auto latency = info.find("selectedLatency");
    // A missing or non-integer latency becomes 0, which clears the shown latency and is not
    // recorded as health.
    const int ms = latency != info.end() && latency->is_number_integer() ? latency->get<int>() : 0;
    log::info(QString(kTag) + " 📊 Auto-selector selected: " + tag);
    _memberName = name;
    _memberLatency = ms >= 1 ? std::optional<int>(ms) : std::nullopt;
    recordHealth(tag, ms);
    // The first answer after a start counts as a change too. Cancelling the pending timer turns
    // two quick changes into one lookup.
    if (!_lastTag || *_lastTag != tag) {
        // The public address changes with the member.
        if (_ipTimer) _d.clock.cancelTimer(_ipTimer);
        _ipTimer = _d.clock.startTimer(kIpRefreshDelayMs, [this] {
            _ipTimer = 0;
            if (_d.vpn.stateOrDisconnected() != VpnConnectionState::connected) return;
            // The service is passed as a parameter, which the coroutine frame keeps; a capture
            // would go with the temporary lambda at the first suspension.
            _scope.spawn(QStringLiteral("AutoNodePoll.ip"), [](AppStateService* appState) -> Task<> {
                const QString ip = co_await appState->getCurrentIp(true, VpnConnectionState::connected);
                (void)ip;
            }(&_d.appState));
        });
    }
    _lastTag = tag;
    if (!_ongoing) {
        _ongoing = true;
        log::info(QString(kTag) + " 📊 _pollAutoSelectorInfo: Initial data received, switching to ongoing interval");
        // Drops the replies of initial polls still in flight; arm() then replaces the 2 s timer.
        ++_epoch;
        arm(kOngoingIntervalMs);
    }
    emit changed();
}

// The member's canonical outbound key: the one the live connection context lists for its tag, else
// the one the per-node automatic document (the only kind made without a context) gave the tag.
void AutoNodePoll::recordHealth(const QString& tag, int latencyMs) {
    if (!_d.health || latencyMs <= 0 || !tag.startsWith(QLatin1String("node_"))) return;
    std::optional<QString> key;
    if (const auto& live = _d.vpn.liveUnifiedContext()) {
        for (const auto& [k, memberTag] : live->nodeKeyToTag)
            if (memberTag == tag) {
                key = k;
                break;
            }
    } else if (_d.adapter) {
        for (const auto& [memberTag, k] : _d.adapter->pendingAutoNodeKeys())
            if (memberTag == tag) {
                key = k;
                break;
            }
    }
    if (key) _scope.spawn(QStringLiteral("AutoNodePoll.recordHealth"), _d.health->record(*key, latencyMs));
}

} // namespace qn
