#pragma once
// The local proxy card: the address of the local mixed proxy, sharing it on the LAN and its port.
// The switch saves at once; the port is checked while typing and saved when editing ends.
#include "screens/settings/settings_card_controller.h"
#include "core/async/task.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class SavedSettings;
class SettingsController;
class VPNService;

// One host interface as the address detection sees it, in the platform's order.
struct HostInterface {
    QString name;
    QList<QHostAddress> addresses;
};

class NetworkSharingCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool proxyMode READ proxyMode NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(int localPort READ localPort NOTIFY changed)
    Q_PROPERTY(QString deviceAddress READ deviceAddress NOTIFY changed)
    Q_PROPERTY(bool deviceAddressCopyable READ deviceAddressCopyable NOTIFY changed)

public:
    static constexpr int kReservedFirst = 9090;
    static constexpr int kReservedLast = 9099;
    static constexpr int kFallbackSpan = 9;

    explicit NetworkSharingCardController(QObject* parent = nullptr);
    ~NetworkSharingCardController() override;
    bool proxyMode() const;
    bool sharing() const;
    int port() const;
    // The port the local proxy answers on: the runtime fallback while sharing is off and the
    // tunnel reports one, else the configured port.
    int localPort() const;
    QString deviceAddress() const { return _deviceAddress; }
    bool deviceAddressCopyable() const { return isValidIpAddress(_deviceAddress); }

    Q_INVOKABLE QVariantMap lock(const QString& key) const;  // "sharing" or "port"
    Q_INVOKABLE void setSharing(bool on);
    Task<bool> changeSharing(bool on);
    // The message of the port check, empty when the text is a valid port.
    Q_INVOKABLE QString portError(const QString& text) const;
    // Editing ended: a valid, changed port is saved; answers the error to show.
    Q_INVOKABLE QString commitPort(const QString& text);
    Task<bool> savePort(int port);
    Q_INVOKABLE void copy(const QString& text);
    // Runs the LAN address detection once per card.
    Q_INVOKABLE void detectAddress();

    static QString validatePortText(const QString& text);
    static bool isValidIpAddress(const QString& text);
    static bool isTypicalLanAddress(const QString& address);
    static bool isVirtualInterface(const QString& name);
    // The three passes over the listed interfaces; none when no address qualifies.
    static std::optional<QString> pickDeviceAddress(const QList<HostInterface>& interfaces);
    static QList<HostInterface> hostInterfaces();

private:
    VPNService* vpn() const;
    QString _deviceAddress;
    bool _detectionStarted = false;
};

} // namespace qn
