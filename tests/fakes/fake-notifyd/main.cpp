// fake-notifyd: owns org.freedesktop.Notifications on the session bus it is started on.
// Control (object /control, interface org.quorbix.FakeNotifyd): Calls() answers the Notify calls
// as a JSON array, SetRefuse(bool) makes Notify answer an error, Invoke(id, action) emits
// ActionInvoked, Close(id) emits NotificationClosed, SetCapabilities(list) sets what GetCapabilities
// answers.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <cstdio>

// Answers desktop notification calls on the session bus and records the accepted ones for a test
// to read back. Notifications holds the recorded calls and the switches that shape its replies;
// Control has a reference to it and reads or changes that state from a second bus object. Signals
// that Control emits go out through Notifications, so a client sees them come from the
// notification object.
class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QJsonArray calls;
    bool refuse = false;
    uint nextId = 1;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

public slots:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expire) {
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        // A refused call leaves no trace: it is neither recorded nor given an id. The returned 0
        // is not sent, because the error reply has already answered the call.
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused on command"));
            return 0;
        }
        // Counting starts at 1 because a replacesId of 0 means a new notification. With nextId at
        // 4, replacesId 0 yields 4 and moves nextId to 5, while replacesId 2 yields 2 and leaves
        // nextId alone.
        const uint id = replacesId ? replacesId : nextId++;
        calls.append(QJsonObject{{"app", app}, {"replacesId", qint64(replacesId)}, {"id", qint64(id)}, {"summary", summary},
                                 {"body", body}, {"actions", QJsonArray::fromStringList(actions)}, {"expire", expire}});
        return id;
    }
    // Uses reason 3 where Control::Close uses 2, so a client can tell its own request from a close
    // ordered by the test.
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }
    QStringList GetCapabilities() { return capabilities; }
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifyd");
    }

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorbix.FakeNotifyd")
public:
    explicit Control(Notifications& n) : _n(n) {}

public slots:
    QString Calls() { return QString::fromUtf8(QJsonDocument(_n.calls).toJson(QJsonDocument::Compact)); }
    void SetRefuse(bool refuse) { _n.refuse = refuse; }
    void SetCapabilities(const QStringList& capabilities) { _n.capabilities = capabilities; }
    void Invoke(uint id, const QString& action) { emit _n.ActionInvoked(id, action); }
    void Close(uint id) { emit _n.NotificationClosed(id, 2); }

private:
    Notifications& _n;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications;
    Control control(notifications);
    // Both objects are exported before the name is claimed, so a client that sees the name appear
    // can call them at once.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake-notifyd: cannot own org.freedesktop.Notifications\n");
        return 2;
    }
    // Flushed because stdout is buffered when it is a pipe, and a waiting parent would not see the
    // line.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "main.moc"
