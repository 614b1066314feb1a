#pragma once
// The connection as every screen shows it: state, the node the button connects through, whether a
// connect or disconnect is under way, and the mode (TUN or local proxy). Bridges the VPN service's
// state stream and the account's selection once, for all views.
#include "models/vpn_connection_state.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace qn {

class AppStateService;
class VPNService;

class ConnectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.connection")
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)
    Q_PROPERTY(QString nodeName READ nodeName NOTIFY changed)
    // A connect or disconnect is under way.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)

public:
    enum class State { Disconnected, Connecting, Connected, Disconnecting, Failed };
    Q_ENUM(State)
    enum class Mode { Proxy, Tun };
    Q_ENUM(Mode)

    explicit ConnectionModel(QObject* parent = nullptr);
    ~ConnectionModel() override;

    // Follows the services until unbind() or the model's end.
    void bind(VPNService& vpn, AppStateService& appState);
    void unbind();

    State state() const { return stateOf(_vpnState); }
    VpnConnectionState vpnState() const { return _vpnState; }
    bool hasNode() const { return _hasNode; }
    QString nodeName() const { return _nodeName; }
    bool busy() const { return _vpnState == VpnConnectionState::connecting || _vpnState == VpnConnectionState::disconnecting; }
    Mode mode() const { return _mode; }

    // What the bridge sets; previews set them directly to show a state.
    void setVpnState(VpnConnectionState state);
    void setNode(bool hasNode, const QString& name);
    void setMode(Mode mode);

    static State stateOf(VpnConnectionState state);

signals:
    void changed();

private:
    void readSelection();
    struct Subscriptions;
    std::unique_ptr<Subscriptions> _subscriptions;
    VpnConnectionState _vpnState = VpnConnectionState::disconnected;
    bool _hasNode = false;
    QString _nodeName;
    Mode _mode = Mode::Proxy;
};

} // namespace qn
