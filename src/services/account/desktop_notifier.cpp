/*
 * Sends notifications to the desktop's server over D-Bus and routes a click back as the payload it
 * was shown with. show() asks what the server can display, reduces the texts to that, sends Notify
 * and passes the returned id to remember(). The signal handlers look that id up later, so a click
 * or close for an id without an entry has no effect. The id map, the payloads and the order of
 * issue describe the same notifications and have to change together.
 */
#include "services/account/desktop_notifier.h"

#include "core/async/shared_future.h"
#include "exceptions/plain_exception.h"
#include "utils/server_html.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

namespace qn {

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), _bus(std::move(bus)) {
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    // These slots are matched by the text of their signature, so a changed handler parameter must
    // be changed here too; the compiler does not check it.
    _bus.connect(service, path, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint,QString)));
    _bus.connect(service, path, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint,uint)));
}

// Makes a pending call awaitable. An error is not thrown but returned as a message, so callers
// have to check its type.
Task<QDBusMessage> DesktopNotifier::callAsync(QDBusMessage call) {
    // The bus bounds the call (its default reply time-out).
    Completer<QDBusMessage> done;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [done, watcher]() mutable {
        done.complete(watcher->reply());
        // The watcher is still emitting finished here, so its deletion waits for the event loop.
        watcher->deleteLater();
    });
    const SharedFuture<QDBusMessage> future = done.future();
    const QDBusMessage reply = co_await future;
    co_return reply;
}

// An error or an empty reply counts as no markup, and the body is then sent as plain text.
Task<bool> DesktopNotifier::serverTakesBodyMarkup() {
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kInterface,
                                                             QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await callAsync(call);
    co_return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
        reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

Task<> DesktopNotifier::show(qint64 id, QString title, QString body, QString payload) {
    if (!_bus.isConnected()) throw PlainException(QStringLiteral("No session bus for notifications"));
    // Titles and bodies come from the server: a server that reads markup gets only its basic
    // subset, any other one plain text (it shows the body as it stands).
    const bool markup = co_await serverTakesBodyMarkup();
    title = serverHtmlAsPlainText(title, kMaxTitle);
    body = markup ? serverHtmlAsNotificationMarkup(body, kMaxBody) : serverHtmlAsPlainText(body, kMaxBody);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath), kInterface,
                                                       QStringLiteral("Notify"));
    // The second argument names the notification to replace, and 0 asks for a new one. If id 7 is
    // new, 0 is sent; if the server answers 42, the next show of 7 sends 42. The final -1 leaves
    // the expiry to the server.
    call << QStringLiteral("QuorbixNet") << _serverIds.value(id, 0u) << QString() << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << int(-1);
    const QDBusMessage reply = co_await callAsync(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw PlainException(QStringLiteral("Notify failed: ") + reply.errorName() + QLatin1Char(' ') + reply.errorMessage());
    remember(id, reply.arguments().first().toUInt(), payload);
}

void DesktopNotifier::remember(qint64 id, uint serverId, const QString& payload) {
    // The server may answer with another id than the one to be replaced. If 7 was mapped to 42 and
    // 43 comes back, everything kept under 42 goes before 7 is mapped to 43.
    if (const auto old = _serverIds.constFind(id); old != _serverIds.constEnd() && *old != serverId) {
        _payloads.remove(*old);
        _issuedOrder.removeAll(*old);
    }
    _serverIds.insert(id, serverId);
    _payloads.insert(serverId, payload);
    // A reused id moves to the end, so it is listed once and counts as the newest.
    _issuedOrder.removeAll(serverId);
    _issuedOrder.append(serverId);
    while (_issuedOrder.size() > kMaxIssued) {
        const uint oldest = _issuedOrder.takeFirst();
        _payloads.remove(oldest);
        for (auto it = _serverIds.begin(); it != _serverIds.end();) {
            if (*it == oldest) it = _serverIds.erase(it);
            else ++it;
        }
    }
}

bool DesktopNotifier::senderOwnsName() const {
    // message() is valid only while a D-Bus call is being delivered, so this test comes first. The
    // owner and the sender are both unique connection names, which makes them comparable.
    if (!calledFromDBus()) return false;
    const QDBusReply<QString> owner = _bus.interface()->serviceOwner(QString::fromLatin1(kService));
    return owner.isValid() && owner.value() == message().service();
}

void DesktopNotifier::onActionInvoked(uint serverId, const QString& action) {
    // "default" is the action key that show() registers. Comparing it first spares a bus query for
    // other actions.
    if (action != QLatin1String("default") || !senderOwnsName()) return;
    const auto payload = _payloads.constFind(serverId);
    if (payload == _payloads.constEnd()) return;
    if (_tap) _tap(*payload);
}

void DesktopNotifier::onNotificationClosed(uint serverId, uint) {
    if (!senderOwnsName() || !_payloads.contains(serverId)) return;
    // Closed on screen: a later notification with the same id opens a new one.
    _payloads.remove(serverId);
    _issuedOrder.removeAll(serverId);
    for (auto it = _serverIds.begin(); it != _serverIds.end();) {
        if (*it == serverId) it = _serverIds.erase(it);
        else ++it;
    }
}

} // namespace qn
