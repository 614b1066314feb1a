#pragma once
// The connection state, in the index order screens compare.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qn {

enum class VpnConnectionState { disconnected = 0, connected = 1, genericError = 2, connecting = 3, disconnecting = 4 };

inline QString vpnStateName(VpnConnectionState s) {
    switch (s) {
    case VpnConnectionState::disconnected: return QStringLiteral("disconnected");
    case VpnConnectionState::connected: return QStringLiteral("connected");
    case VpnConnectionState::genericError: return QStringLiteral("genericError");
    case VpnConnectionState::connecting: return QStringLiteral("connecting");
    case VpnConnectionState::disconnecting: return QStringLiteral("disconnecting");
    }
    return QStringLiteral("disconnected");
}

// Unknown (none published yet) reads as disconnected.
inline QString vpnStateName(std::optional<VpnConnectionState> s) {
    return vpnStateName(s.value_or(VpnConnectionState::disconnected));
}

inline bool isTerminalVpnState(VpnConnectionState s) {
    return s == VpnConnectionState::connected || s == VpnConnectionState::disconnected ||
           s == VpnConnectionState::genericError;
}

// A broadcast of state changes: a listener hears only what is added after it subscribed.
class VpnStateStream {
    struct Listeners {
        quint64 next = 1;
        std::map<quint64, std::function<void(VpnConnectionState)>> map;
    };

public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<Listeners> l, quint64 id) : _l(std::move(l)), _id(id) {}
        Subscription(Subscription&& o) noexcept : _l(std::move(o._l)), _id(std::exchange(o._id, 0)) {}
        Subscription& operator=(Subscription&& o) noexcept {
            if (this != &o) {
                cancel();
                _l = std::move(o._l);
                _id = std::exchange(o._id, 0);
            }
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel() {
            if (auto l = _l.lock()) l->map.erase(_id);
            _l.reset();
        }

    private:
        std::weak_ptr<Listeners> _l;
        quint64 _id = 0;
    };

    [[nodiscard]] Subscription listen(std::function<void(VpnConnectionState)> listener) {
        const quint64 id = _listeners->next++;
        _listeners->map.emplace(id, std::move(listener));
        return Subscription(_listeners, id);
    }
    void add(VpnConnectionState state) {
        const auto keep = _listeners;
        std::vector<quint64> ids;
        for (const auto& [id, _] : keep->map) ids.push_back(id);
        for (quint64 id : ids) {
            const auto it = keep->map.find(id);
            if (it == keep->map.end()) continue;
            auto listener = it->second;  // a listener may cancel itself
            listener(state);
        }
    }
    size_t listenerCount() const { return _listeners->map.size(); }

private:
    std::shared_ptr<Listeners> _listeners = std::make_shared<Listeners>();
};

} // namespace qn
