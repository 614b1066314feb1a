#pragma once
// The Telegram proxy card (proxy mode): hands Telegram Desktop a SOCKS5 link to the local proxy
// on the port it really listens on, or opens the client.
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace qn {

class SettingsController;

class TelegramProxyCardController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::SettingsController* screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)

public:
    explicit TelegramProxyCardController(QObject* parent = nullptr);
    ~TelegramProxyCardController() override;

    SettingsController* screen() const { return _screen; }
    void setScreen(SettingsController* screen);
    // The runtime fallback port while the tunnel uses one, else the stored port.
    int port() const;
    bool connected() const;
    QUrl proxyLink() const;

    // Both answer whether the desktop took the link.
    Q_INVOKABLE bool enableProxy();
    Q_INVOKABLE bool openApp();

signals:
    void changed();
    void screenChanged();

private:
    bool open(const QUrl& link);

    QPointer<SettingsController> _screen;
    QMetaObject::Connection _screenRevision;
};

} // namespace qn
