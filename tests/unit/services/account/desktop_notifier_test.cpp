// Desktop notifications against tests/fakes/fake-notifyd on a private session bus: this program
// runs itself again under dbus-run-session with the fake daemon owning the name; the daemon does not
// end with the bus, so the session's script stops it.
#include "services/account/desktop_notifier.h"
#include "support/child_run.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// The variable is set by runChild(). In the outer run it is normally unset, matches neither mode,
// and the test falls through to the part that starts the children.
bool inChild(const char* mode) { return qEnvironmentVariable("QN_NOTIFYD_CHILD") == QLatin1String(mode); }

// Runs this same binary with the given test filter and returns its output. The exit code goes out
// through exitCode, with -1 standing for a crash.
QString runChild(const QString& mode, const QString& filter, bool withDaemon, int* exitCode) {
    // Declared before the process, so the directory with the daemon's log is removed after the
    // process object is gone.
    qn::test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QN_NOTIFYD_CHILD", mode);
    // A fresh runtime directory keeps the child from picking up the desktop session's bus socket
    // there.
    env.insert("XDG_RUNTIME_DIR", dir.path());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    if (withDaemon) {
        p.setProcessEnvironment(env);
        const QString daemon = QCoreApplication::applicationDirPath() + "/fake-notifyd";
        // The arguments after the script become $0 to $3: this binary, the filter, the daemon and
        // its log. The daemon runs in the background, and the log is polled for "ready" up to 200
        // times at 0.05 s, about 10 s, before giving up with 97. The test's result is kept in r
        // before the daemon is killed and awaited, otherwise their status would replace it.
        const QString script =
            "\"$2\" > \"$3\" 2>&1 & d=$!; i=0; until grep -q ready \"$3\"; do i=$((i+1)); [ $i -gt 200 ] && { kill $d; exit 97; }; sleep 0.05; done; "
            "\"$0\" --gtest_filter=\"$1\"; r=$?; kill $d; wait $d; exit $r";
        p.start("dbus-run-session", {"--", "sh", "-c", script, self, filter, daemon, dir.path() + "/notifyd.log"});
    } else {
        // An address with no socket behind it makes the connection fail, where an unset variable
        // could lead to a real bus by way of the defaults.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus-here");
        p.setProcessEnvironment(env);
        p.start(self, {"--gtest_filter=" + filter});
    }
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Fetches the daemon's record of notifications as JSON text. If the call fails, the reply value is
// an empty string and the result an empty array, so the size checks in the test catch it.
QJsonArray daemonCalls() {
    QDBusInterface control("org.freedesktop.Notifications", "/control", "org.quorbix.FakeNotifyd");
    const QDBusReply<QString> reply = control.call("Calls");
    return QJsonDocument::fromJson(reply.value().toUtf8()).array();
}

// Blocks until the daemon has replied, so a changed setting is in force before the next show().
void control(const char* method, const QVariantList& args) {
    QDBusInterface c("org.freedesktop.Notifications", "/control", "org.quorbix.FakeNotifyd");
    c.callWithArgumentList(QDBus::Block, method, args);
}

// Waits (bounded) until the condition holds; the daemon's signals arrive through the event loop.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checked once more after the loop, so that a signal handled in the last round still counts.
    return condition();
}

} // namespace

// One body plays three parts. The outer run starts two children whose filter leads back to this
// test, and each child takes its own branch by mode and returns before it could start children
// itself.
TEST(DesktopNotifications, ShowReplaceTapAndRefusalOnThePrivateBus) {
    if (inChild("daemon")) {
        DesktopNotifier notifier;
        QStringList taps;
        notifier.setTapHandler([&taps](const QString& payload) { taps << payload; });
        test::runTask(notifier.show(17, "New reply on ticket #17", "VPN drops", R"({"category":"ticketReplies","targetId":"17","grouped":false})"));
        // The same id with new text and a new payload: the daemon must be asked to replace the
        // first notification, and a later tap must deliver the second payload.
        test::runTask(notifier.show(17, "New reply on ticket #17", "Still dropping", "p2"));
        const QJsonArray calls = daemonCalls();
        ASSERT_EQ(calls.size(), 2);
        const QJsonObject first = calls[0].toObject();
        EXPECT_EQ(first["summary"].toString(), "New reply on ticket #17");
        EXPECT_EQ(first["body"].toString(), "VPN drops");
        // In the notification protocol 0 means a new notification, and an expiry of -1 leaves the
        // duration to the server.
        EXPECT_EQ(first["replacesId"].toInt(), 0);
        EXPECT_EQ(first["expire"].toInt(), -1);
        // Actions are a flat list of key and label pairs; "default" is the key for activating the
        // notification itself.
        EXPECT_EQ(first["actions"].toArray(), QJsonArray({"default", "Open"}));
        const int serverId = first["id"].toInt();
        EXPECT_EQ(calls[1].toObject()["replacesId"].toInt(), serverId);  // our id maps to the server's

        // Not counted: a signal from a sender that does not own the name, an id we never issued,
        // and an action other than the default one.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intruder");
        QDBusMessage forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        forged << uint(serverId) << QString("default");
        other.send(forged);
        // The bus handles one connection's messages in order, so once this call is answered the
        // forged signal has already been routed. Without it the forged signal might arrive after
        // the check on the taps.
        other.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping"));
        control("Invoke", {uint(serverId + 100), QString("default")});
        control("Invoke", {uint(serverId), QString("dismiss")});
        // The genuine tap comes last, so wrongly accepted earlier ones would show up beside it in
        // the list.
        control("Invoke", {uint(serverId), QString("default")});
        ASSERT_TRUE(waitUntil([&] { return !taps.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(taps, QStringList({"p2"}));

        // Server text: plain for a server that shows the body as it stands, the basic subset
        // (markup of the server's own escaped) for one that advertises body markup.
        const QString serverText = R"(<b>VPN</b> &amp; <a href="https://x.test">link</a><img src="https://t.test/p.gif"> <u>1 < 2</u>)";
        // Up to here the server has not advertised body markup, so tags are stripped and entities
        // decoded: "&amp;" becomes "&" in both summary and body.
        test::runTask(notifier.show(19, "<i>Tom</i> &amp; Jerry", serverText, "p"));
        // The capabilities change between two calls on the same notifier, so an answer kept from
        // the first show() would fail the next check.
        control("SetCapabilities", {QStringList{"actions", "body", "body-markup"}});
        test::runTask(notifier.show(20, "Plain", serverText, "p"));
        test::runTask(notifier.show(21, "Long", QString(5000, QChar('w')), "p"));
        const QJsonArray marked = daemonCalls();
        ASSERT_EQ(marked.size(), 5);
        EXPECT_EQ(marked[2].toObject()["summary"].toString(), "Tom & Jerry");
        EXPECT_EQ(marked[2].toObject()["body"].toString(), "VPN & link 1 < 2");
        // Even with markup the link loses its tag and the image disappears; bold and underline
        // stay, and the bare "<" is escaped.
        EXPECT_EQ(marked[3].toObject()["body"].toString(), "<b>VPN</b> &amp; link <u>1 &lt; 2</u>");
        // The ellipsis is added after the cut, so a shortened body is one character longer than
        // kMaxBody.
        EXPECT_EQ(marked[4].toObject()["body"].toString(), QString(DesktopNotifier::kMaxBody, QChar('w')) + QChar(0x2026));

        // A refusal by the server has to reach the caller as an exception.
        control("SetRefuse", {true});
        EXPECT_THROW(test::runTask(notifier.show(18, "t", "b", "p")), std::exception);
        return;
    }
    if (inChild("nobus")) {
        DesktopNotifier notifier;
        EXPECT_THROW(test::runTask(notifier.show(1, "t", "b", "p")), std::exception);
        return;
    }
    // A missing dbus-run-session skips the test, but the fake daemon is expected beside this
    // binary and its absence is a failure.
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) GTEST_SKIP() << "dbus-run-session not installed";
    ASSERT_TRUE(QFileInfo::exists(QCoreApplication::applicationDirPath() + "/fake-notifyd"));
    int code = 0;
    QString out = runChild("daemon", "DesktopNotifications.*", true, &code);
    test::expectChildPassed({code, out}, "with the daemon");
    out = runChild("nobus", "DesktopNotifications.*", false, &code);
    test::expectChildPassed({code, out}, "without a bus");
}
