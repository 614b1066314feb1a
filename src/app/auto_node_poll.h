#pragma once
// While the tunnel runs on an automatic node, asks the core's selector which member carries the
// traffic: every 2 s until the first answer (at most 14 asks), then every 3 minutes. The member's
// name shows under the selected-server tile; a changed member refreshes the public IP 500 ms later;
// a member answering with a latency is remembered as the automatic node's last-known-good one.
#ifndef Q_MOC_RUN
#include "core/async/task.h"
#include "core/async/task_scope.h"
#endif
#include "core/time/clock.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class AppStateService;
class AutoNodeHealthStore;
class ConfigAdapterService;
class VPNService;
class VpnNativeApi;

class AutoNodePoll : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kInitialIntervalMs = 2000;
    static constexpr int kInitialLimit = 15;  // the tick that reaches it stops instead of asking
    static constexpr qint64 kOngoingIntervalMs = 180000;
    static constexpr qint64 kIpRefreshDelayMs = 500;

    struct Deps {
        AppStateService& appState;
        VPNService& vpn;
        VpnNativeApi& native;
        Clock& clock;
        // Remembers the member seen with a positive latency (the last-known-good one).
        AutoNodeHealthStore* health = nullptr;
        // Without a unified context: the member tags of the per-node automatic document and their keys.
        const ConfigAdapterService* adapter = nullptr;
    };
    explicit AutoNodePoll(Deps deps);
    ~AutoNodePoll() override;

    // Follows the tunnel's state and the selection: starts when connected on an automatic node,
    // stops when disconnected. While `holdNodeStarts` answers true (the home screen's connecting
    // flag) a change of the selection starts nothing: the connect's own end decides.
    void follow(std::function<bool()> holdNodeStarts = {});
    void unfollow();

    // The member in use and its latency; none until the core has answered.
    std::optional<QString> memberName() const { return _memberName; }
    std::optional<int> memberLatency() const { return _memberLatency; }
    bool running() const { return _timer != 0; }
    bool ongoing() const { return _ongoing; }

    bool canStart() const;
    void start();
    void stop();
    // Back in the foreground: picks the poll up by its phase (an ongoing poll asks at once, an
    // initial phase that ran out starts over); nothing when it may not run.
    void resume();

signals:
    void changed();

private:
    void arm(qint64 intervalMs);
    Task<> poll();
    void recordHealth(const QString& tag, int latencyMs);

    Deps _d;
    Clock::TimerId _timer = 0;
    Clock::TimerId _ipTimer = 0;
    int _attempts = 0;
    bool _ongoing = false;
    quint64 _epoch = 0;
    std::optional<QString> _lastTag;
    std::optional<QString> _memberName;
    std::optional<int> _memberLatency;
    int _stateListener = -1;
    int _nodeListener = -1;
    std::function<bool()> _holdNodeStarts;
    // Last: its work ends before the rest goes.
    TaskScope _scope{QStringLiteral("AutoNodePoll")};
};

} // namespace qn
