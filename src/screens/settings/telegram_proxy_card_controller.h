#pragma once
// The Telegram proxy card (proxy mode): hands Telegram Desktop a SOCKS5 link to the local proxy
// on the port it really listens on, or opens the client.
#include "screens/settings/settings_card_controller.h"
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qn {

class SettingsController;

class TelegramProxyCardController : public SettingsCardController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)

public:
    explicit TelegramProxyCardController(QObject* parent = nullptr);
    ~TelegramProxyCardController() override;
    // The runtime fallback port while the tunnel uses one, else the stored port.
    int port() const;
    bool connected() const;
    QUrl proxyLink() const;

    // Both answer whether the desktop took the link.
    Q_INVOKABLE bool enableProxy();
    Q_INVOKABLE bool openApp();

private:
    bool open(const QUrl& link);
};

} // namespace qn
