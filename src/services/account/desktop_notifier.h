#pragma once
// Desktop notifications over org.freedesktop.Notifications on the session bus. Our stable ids map
// to the server's ids so that a repeated id replaces the notification on screen. Taps count only
// when they come from the current owner of the name and name a notification we issued.
#include "services/account/notification_poll_service.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QObject>

namespace qn {

class DesktopNotifier final : public QObject, public LocalNotifier, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    // At most this many issued ids are remembered (oldest forgotten first).
    static constexpr int kMaxIssued = 256;
    // What a notification shows of the server's texts at most.
    static constexpr qsizetype kMaxTitle = 200;
    static constexpr qsizetype kMaxBody = 1000;

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    Task<> show(qint64 id, QString title, QString body, QString payload) override;
    void setTapHandler(std::function<void(const QString& payload)> handler) override { _tap = std::move(handler); }

private slots:
    void onActionInvoked(uint serverId, const QString& action);
    void onNotificationClosed(uint serverId, uint reason);

private:
    Task<QDBusMessage> callAsync(QDBusMessage call);
    Task<bool> serverTakesBodyMarkup();
    bool senderOwnsName() const;
    void remember(qint64 id, uint serverId, const QString& payload);

    QDBusConnection _bus;
    QHash<qint64, uint> _serverIds;   // our id -> the server's id
    QHash<uint, QString> _payloads;   // the server's id -> tap payload
    QList<uint> _issuedOrder;
    std::function<void(const QString&)> _tap;
};

} // namespace qn
