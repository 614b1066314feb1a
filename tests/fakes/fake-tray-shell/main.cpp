// fake-tray-shell: owns org.kde.StatusNotifierWatcher on the session bus it is started on, the way a
// desktop shell with a tray does. Standard output, one line each: "ready" once the name is owned,
// "item <service>" for every item offered. Standard input, one command a line:
//   layout      -> one JSON line: the menu's entries, depth first, {"id", "label", "enabled", "type", "checked", "depth"}
//   click <id>  -> sends the menu's "clicked" event for that entry, then "clicked <id>"
//   tooltip     -> "tooltip <title>"
#include "services/desktop/status_notifier_types.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace qn;

namespace {

// Plays the desktop side of a tray: applications register their items over D-Bus, and commands on
// stdin inspect or click the registered one. Watcher remembers the service name of the latest
// item, and the input handler in main() addresses its menu and property calls to that name. A
// command therefore needs an earlier "item" line to have a target. Replies are awaited with
// blocking calls, so output lines appear in the order of the commands.
void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Watcher final : public QDBusVirtualObject {
public:
    // Bus name of the last registered item; a later registration replaces it.
    QString item;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == QLatin1String("RegisterStatusNotifierItem")) {
            const QString offered = m.arguments().value(0).toString();
            // A path alone names an item of the sender.
            item = offered.startsWith(QLatin1Char('/')) ? m.service() : offered;
            c.send(m.createReply());
            say("item " + item.toUtf8());
            return true;
        }
        return false;
    }
};

// Blocks for up to 10 seconds without running the event loop, so a registration arriving meanwhile
// is handled only afterwards.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& call) { return bus.call(call, QDBus::Block, 10000); }

// Writes each child before its own children, which gives the depth-first order. The node passed in
// is not written itself: called with the root at depth 0, top-level entries get depth 0 and those
// of a submenu depth 1.
void flatten(const sni::MenuLayoutItem& node, int depth, QJsonArray& out) {
    for (const sni::MenuLayoutItem& child : node.children) {
        out.append(QJsonObject{{"id", child.id},
                               {"label", child.properties.value(QStringLiteral("label")).toString()},
                               {"enabled", child.properties.value(QStringLiteral("enabled"), true).toBool()},
                               {"type", child.properties.value(QStringLiteral("type")).toString()},
                               {"checked", child.properties.value(QStringLiteral("toggle-state")).toInt() == 1},
                               {"depth", depth}});
        flatten(child, depth + 1, out);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The menu and tooltip structures must be known to Qt's D-Bus type system before messages
    // carrying them are exchanged.
    sni::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // Registered ahead of the name, so an application reacting to the watcher's appearance can
    // register at once.
    if (!bus.registerVirtualObject(QString::fromLatin1(sni::kWatcherPath), &watcher) ||
        !bus.registerService(QString::fromLatin1(sni::kWatcherService))) {
        std::fprintf(stderr, "fake-tray-shell: cannot own the watcher name\n");
        return 1;
    }
    say("ready");

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A closed stdin stops the program, tying its life to whoever drives it.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, qsizetype(n));
        qsizetype end;
        // Takes out whole lines only; a command split across two reads stays in pending until its
        // newline arrives.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "layout") {
                QDBusMessage call = QDBusMessage::createMethodCall(watcher.item, sni::kMenuPath, sni::kMenuInterface, "GetLayout");
                call << 0 << -1 << QStringList();
                const QDBusMessage reply = callAndWait(bus, call);
                sni::MenuLayoutItem root;
                // The layout is the second of two reply arguments. A reply of another shape, such
                // as an error, leaves root empty and prints "[]".
                if (reply.arguments().size() == 2) reply.arguments().at(1).value<QDBusArgument>() >> root;
                QJsonArray entries;
                flatten(root, 0, entries);
                say(QJsonDocument(entries).toJson(QJsonDocument::Compact));
            } else if (line.startsWith("click ")) {
                const int id = line.mid(6).toInt();
                QDBusMessage call = QDBusMessage::createMethodCall(watcher.item, sni::kMenuPath, sni::kMenuInterface, "Event");
                // The wrappers fix the argument types as int, string, variant and unsigned int; a
                // bare QString would travel as a string instead of a variant.
                call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
                callAndWait(bus, call);
                // Printed once the call has returned, whatever the reply was.
                say("clicked " + QByteArray::number(id));
            } else if (line == "tooltip") {
                QDBusMessage call = QDBusMessage::createMethodCall(watcher.item, sni::kItemPath, "org.freedesktop.DBus.Properties", "Get");
                call << QString::fromLatin1(sni::kItemInterface) << QStringLiteral("ToolTip");
                const QDBusMessage reply = callAndWait(bus, call);
                sni::ToolTip tip;
                // Properties.Get wraps its result in a variant, so that layer comes off before the
                // tooltip structure can be read.
                if (!reply.arguments().isEmpty()) reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>() >> tip;
                say("tooltip " + tip.title.toUtf8());
            }
        }
    });
    return app.exec();
}
