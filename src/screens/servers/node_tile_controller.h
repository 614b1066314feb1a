#pragma once
// One node tile's latency line: attaches the tile to the shared ping service of its address (and
// home-screen mode), asks it for measurements (40 ms after it is shown, 500 ms after it became the
// selected node while connected, on the list's latency test) and words its value, redrawn at most
// once per 120 ms. Automatic-node tiles have no service: their line follows the connection.
#include "app/view_context.h"
#include "core/async/liveness.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/latency/ping_manager.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class AppStateService;
class ServerListViews;

// The line's text for a value as the service reports it (pure, so the wording is tested apart).
struct LatencyLineInput {
    double value = -2;
    std::optional<PingMeasurementKind> kind;
    bool fromCache = false;
    bool hasService = true;
    bool isAutoNode = false;
    bool isCurrent = false;  // the tile is the node the tunnel runs on, while connected
    std::optional<qint64> urlTestLatency;
    QString statusText;    // "Status: Connected"
    QString autoSelectText;  // "Auto Select"
    QString pingText = QStringLiteral("Ping");         // the label before any measurement and of an ICMP echo
    QString notAvailableText = QStringLiteral("N/A");  // no answer yet
    QString tcpText = QStringLiteral("TCP ping");       // the label of a TCP connect time
    QString urlTestText = QStringLiteral("URL test");   // the label of a URL test through the core
};
QString latencyLineText(const LatencyLineInput& in);
QString formatLatencyValue(double ms);

class NodeTileController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputsChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY inputsChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY inputsChanged)
    Q_PROPERTY(QString protocol READ protocol WRITE setProtocol NOTIFY inputsChanged)
    Q_PROPERTY(bool autoNode READ autoNode WRITE setAutoNode NOTIFY inputsChanged)
    Q_PROPERTY(QString autoNodeId READ autoNodeId WRITE setAutoNodeId NOTIFY inputsChanged)
    Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY inputsChanged)
    Q_PROPERTY(bool deferPing READ deferPing WRITE setDeferPing NOTIFY inputsChanged)
    // The connected automatic node's URL-test latency (home tile); -1: none.
    Q_PROPERTY(int urlTestLatency READ urlTestLatency WRITE setUrlTestLatency NOTIFY inputsChanged)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY latencyTextChanged)

public:
    static constexpr qint64 kFirstPingMs = 40;
    static constexpr qint64 kSelectedPingMs = 500;
    static constexpr qint64 kThrottleMs = 120;

    explicit NodeTileController(QObject* parent = nullptr);
    ~NodeTileController() override;

    void classBegin() override {}
    void componentComplete() override;

    ViewContext* context() const { return _context; }
    void setContext(ViewContext* context);
    QString name() const { return _name; }
    void setName(const QString& name);
    bool autoNode() const { return _isAutoNode; }
    // A tile that turns from an automatic node into a server (or back) is worded and measured anew.
    void setAutoNode(bool autoNode);
    QString autoNodeId() const { return _autoNodeId; }
    void setAutoNodeId(const QString& id);
    QString address() const { return _address; }
    void setAddress(const QString& address);
    int port() const { return _port; }
    void setPort(int port);
    QString protocol() const { return _protocol; }
    void setProtocol(const QString& protocol);
    bool selected() const { return _selected; }
    void setSelected(bool selected);
    bool deferPing() const { return _deferPing; }
    void setDeferPing(bool defer);
    int urlTestLatency() const { return _urlTestLatency; }
    void setUrlTestLatency(int ms);
    QString latencyText() const { return _displayText; }

    // Never fails; one measurement per tile at a time.
    Task<> manualPing(bool forceUpdate = false);
    Q_INVOKABLE void ping() { startPing(false); }

signals:
    void contextChanged();
    void inputsChanged();
    void latencyTextChanged();

private:
    void startPing(bool force);
    void attach();
    void detach();
    bool homePageMode() const;
    bool isCurrentServer() const;
    VpnConnectionState vpnState() const;
    QString computeText() const;
    void updateText(bool throttle = true);
    void onVpnStateChanged();

    QPointer<ViewContext> _context;
    AppStateService* _appState = nullptr;
    Clock* _clock = nullptr;
    ServerListViews* _views = nullptr;
    PingManager* _manager = nullptr;
    std::shared_ptr<PingService> _service;
    PingManager::Callback _callback;
    QString _attachedAddress;
    bool _attachedMode = false;
    QString _name, _address, _protocol, _autoNodeId;
    int _port = 0;
    bool _isAutoNode = false, _selected = false, _deferPing = false;
    int _urlTestLatency = -1;
    bool _complete = false;
    bool _isPinging = false;
    bool _hasPendingPing = false;
    std::optional<VpnConnectionState> _lastVpnState;
    QString _displayText;
    std::optional<qint64> _lastUpdateMs;
    std::optional<QString> _pendingText;
    std::optional<Clock::TimerId> _throttleTimer;
    std::optional<Clock::TimerId> _firstPingTimer;
    std::optional<Clock::TimerId> _selectedPingTimer;
    LivenessGuard _alive;
};

} // namespace qn
