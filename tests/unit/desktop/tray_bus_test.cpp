// The tray on a private session bus, read and clicked the way a desktop shell does: a fake
// status notifier watcher takes the item, the test reads its properties and menu layout over
// D-Bus and sends the menu's "clicked" events. This program runs itself again under
// dbus-run-session.
#include "support/recording_telemetry.h"
#include "app_localizations.h"
#include "models/remote_config.h"
#include "services/account/app_state_service.h"
#include "services/desktop/status_notifier_host.h"
#include "services/desktop/status_notifier_types.h"
#include "services/desktop/tray_service.h"
#include "services/desktop/window_manager_service.h"
#include "support/child_run.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// In the parent run the variable is normally unset and reads as an empty string, which matches
// neither mode.
bool inChild(const char* mode) { return qEnvironmentVariable("QN_TRAY_CHILD") == QLatin1String(mode); }

// The child gets a runtime directory of its own and is started through dbus-run-session, so the
// fake watcher can claim its name without meeting the real desktop's.
test::ChildRun runChild(const QString& mode, const QString& filter) {
    qn::test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QN_TRAY_CHILD", mode);
    env.insert("XDG_RUNTIME_DIR", dir.path());
    return test::runThisProgram(filter, env, {"dbus-run-session", "--"});
}

// The desktop shell's side: owns the watcher name and records the items offered to it.
class FakeWatcher final : public QDBusVirtualObject {
public:
    QStringList items;
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the message has been answered, so the reply must be sent here;
    // after false Qt itself answers the caller with an error.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == "RegisterStatusNotifierItem") {
            items << m.arguments().value(0).toString();
            c.send(m.createReply());
            return true;
        }
        return false;
    }
};

// The tray answers from this same thread, so a blocking call would keep it from replying. Pumping
// the event loop lets both sides run. The call gives up after 10 s, before the pump's 15 s, so a
// silent peer ends in an error reply.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& call) {
    QDBusPendingCall pending = bus.asyncCall(call, 10000);
    test::pumpUntil([&] { return pending.isFinished(); }, 15000);
    return pending.reply();
}

// Has no value for any key, so no remote setting can sway what the tray shows.
class NoRemote final : public RemoteConfigLookup {
public:
    std::optional<bool> getBool(const QString&) const override { return std::nullopt; }
    std::optional<qint64> getInt(const QString&) const override { return std::nullopt; }
    std::optional<QString> getString(const QString&) const override { return std::nullopt; }
    bool isForceOverrideActive(const QString&) const override { return false; }
};

// The action lambdas call these functions and are not coroutines themselves. A coroutine's
// parameters are copied into its frame, whereas a lambda's captures stay in the lambda object,
// which may be gone when a suspended body resumes.
Task<> count(int* n) {
    ++*n;
    co_return;
}
// Finishes when the given clock has moved on by this many milliseconds; with a fake clock that
// takes an explicit advance.
Task<> hangFor(Clock* clock, qint64 ms) { co_await clock->delay(ms); }
Task<> remember(QString* out, QString reason) {
    *out = reason;
    co_return;
}
// Stands in for a save that succeeds: it records the settings, then publishes them through the
// notifier, so the bound tray sees the new mode.
Task<SettingsWriteResult> land(AppStateService* app, SavedSettings settings, QList<SavedSettings>* saved) {
    saved->append(settings);
    app->savedSettingsNotifier.setValue(settings);
    co_return SettingsWriteResult::applied;
}
// Publishes the choice as well as recording it; without that the menu would go on showing the
// former node.
Task<> select(AppStateService* app, TrayNodePayload node, QList<TrayNodePayload>* picked) {
    picked->append(node);
    app->selectedNodeNotifier.setValue(node);
    co_return;
}

// One node of each kind, Tokyo in the new system and Osaka in the classic one. A fresh value is
// returned on each call, so a test can alter its copy without touching the others.
UserProductsResponse product() {
    UserProductsResponse p;
    p.uuid = "pkg-1";
    NewSystemProduct tokyo;
    tokyo.name = "Tokyo";
    tokyo.uuid = "n1";
    tokyo.address = "jp.example";
    tokyo.port = 443;
    tokyo.protocolType = NewProtocolType::vless;
    UserClassicVmessProduct osaka;
    osaka.name = "Osaka";
    osaka.uuid = "c1";
    osaka.address = "os.example";
    osaka.port = 80;
    p.newSystem = QList<NewSystemProduct>{tokyo};
    p.classic = QList<UserClassicVmessProduct>{osaka};
    return p;
}

// Calls go out on a separate connection named "shell", so they cross the bus although the tray
// lives in the same process. The item must be filled with the name the watcher received before a
// method is used, since it is the destination of each call.
struct Shell {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shell");
    QString item;

    // The standard Get call wraps its result in a variant, which is unwrapped here. A reply that
    // holds none gives an invalid QVariant.
    QVariant property(const char* path, const char* iface, const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(item, path, "org.freedesktop.DBus.Properties", "Get");
        call << QString::fromLatin1(iface) << QString::fromLatin1(name);
        const QDBusMessage reply = callAndWait(bus, call);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    sni::MenuLayoutItem layout() {
        QDBusMessage call = QDBusMessage::createMethodCall(item, sni::kMenuPath, sni::kMenuInterface, "GetLayout");
        // Asks for the tree from the root (0), to any depth (-1), with an empty name list, which
        // means all properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = callAndWait(bus, call);
        sni::MenuLayoutItem root;
        // A good reply holds a revision number and then the layout. Anything else leaves the root
        // empty, and the label checks fail on an empty list.
        if (reply.arguments().size() == 2) reply.arguments().at(1).value<QDBusArgument>() >> root;
        return root;
    }
    // Hands back the whole reply, because the tests need the error name as well as the value.
    QDBusMessage menuProperty(int id, const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(item, sni::kMenuPath, sni::kMenuInterface, "GetProperty");
        call << id << name;
        return callAndWait(bus, call);
    }
    // Waits for the reply to the event, not for what the click sets off, so callers pump the loop
    // until the effect shows.
    void click(int id) {
        QDBusMessage call = QDBusMessage::createMethodCall(item, sni::kMenuPath, sni::kMenuInterface, "Event");
        call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
        callAndWait(bus, call);
    }
    // The desktop opens the menu.
    void open() {
        QDBusMessage call = QDBusMessage::createMethodCall(item, sni::kMenuPath, sni::kMenuInterface, "AboutToShow");
        // Id 0 is the root of the menu, the reason no item below it may use that number.
        call << 0;
        callAndWait(bus, call);
    }
};

// Looks at the top level alone; a submenu is compared by passing its own item.
QStringList labels(const sni::MenuLayoutItem& menu) {
    QStringList out;
    for (const auto& i : menu.children)
        out << (i.properties.value("type").toString() == "separator" ? QStringLiteral("-") : i.properties.value("label").toString());
    return out;
}

// Searches depth first, an item before its children, and compares whole labels, so "Tokyo" passes
// over "Node: Tokyo" and finds the row inside it. The pointer leads into the given menu and dies
// when that menu is reassigned, so ids needed later are copied out.
const sni::MenuLayoutItem* byLabel(const sni::MenuLayoutItem& menu, const QString& label) {
    for (const auto& i : menu.children) {
        if (i.properties.value("label").toString() == label) return &i;
        if (const auto* c = byLabel(i, label)) return c;
    }
    return nullptr;
}

// The ids of every item below the root, separators included.
QList<int> allIds(const sni::MenuLayoutItem& menu) {
    QList<int> out;
    for (const auto& i : menu.children) {
        out << i.id;
        out << allIds(i);
    }
    return out;
}

} // namespace

// One test plays three parts. The parent run starts this program once for each mode, and the
// child, seeing its mode in the environment, runs the matching branch and returns before it could
// start children of its own.
TEST(TrayOnTheBus, RegistersShowsTheStateAndActsOnClicks) {
    if (inChild("watcher")) {
        sni::registerTypes();
        Shell shell;
        FakeWatcher watcher;
        // The object is in place before the name is claimed, and both before the tray starts, so a
        // tray that sees the name also finds something to register with.
        ASSERT_TRUE(shell.bus.registerVirtualObject(sni::kWatcherPath, &watcher));
        ASSERT_TRUE(shell.bus.registerService(sni::kWatcherService));

        FakeClock clock;
        NoRemote remote;
        AppStateService app(clock);
        WindowManagerService window;
        TrayService tray;
        // The exit code starts at -1 so that a later 0 can only come from the exit action.
        int connects = 0, disconnects = 0, restarts = 0, proxyClears = 0, exitCode = -1;
        QList<SavedSettings> saved;
        QList<TrayNodePayload> picked;
        QString cleanExitReason;
        TrayActionDeps a;
        a.connect = [&connects](std::function<bool()>) { return count(&connects); };
        // Counts at once and then hangs for an hour of fake time, so the test sees that the stop
        // was asked for while it is still unfinished.
        a.disconnect = [&clock, &disconnects] {
            ++disconnects;
            return hangFor(&clock, 3'600'000);  // a stop that hangs
        };
        a.restartConnection = [&restarts](std::function<bool()>) { return count(&restarts); };
        a.clearSystemProxy = [&proxyClears] { return count(&proxyClears); };
        a.markCleanExit = [&cleanExitReason](QString reason) { return remember(&cleanExitReason, std::move(reason)); };
        a.saveSettings = [&app, &saved](SavedSettings s) { return land(&app, std::move(s), &saved); };
        a.selectNode = [&app, &picked](TrayNodePayload node, std::optional<UserProductsResponse>) { return select(&app, std::move(node), &picked); };
        a.exit = [&exitCode](int code) { exitCode = code; };
        tray.setUp(clock, nullptr, &remote, a);
        tray.initialize(window);
        ASSERT_TRUE(test::pumpUntil([&] { return tray.isShown(); }, 15000));
        ASSERT_EQ(watcher.items.size(), 1);
        shell.item = watcher.items[0];

        // Structures arrive over D-Bus as a raw argument and have to be cast to their registered
        // type.
        const auto tip = qdbus_cast<sni::ToolTip>(shell.property(sni::kItemPath, sni::kItemInterface, "ToolTip").value<QDBusArgument>());
        EXPECT_EQ(tip.title, "QuorbixNet VPN");
        EXPECT_EQ(shell.property(sni::kItemPath, sni::kItemInterface, "Menu").value<QDBusObjectPath>().path(), sni::kMenuPath);
        EXPECT_FALSE(qdbus_cast<sni::PixmapList>(shell.property(sni::kItemPath, sni::kItemInterface, "IconPixmap").value<QDBusArgument>()).isEmpty());
        test::drainEvents();
        // Before the application state is bound, the menu has no connect action and no nodes.
        EXPECT_EQ(labels(shell.layout()), QStringList({"○ Disconnected", "-", "Open Main Window", "-", "Quit"}));

        // Signed in with a package: the full menu.
        app.userStateNotifier.setValue(UserState::loginNormal);
        app.productsNotifier().setValue({product()});
        app.selectedProductNotifier.setValue(product());
        app.selectedNodeNotifier.setValue(TrayNodePayload(ProductNode(product().newSystem->first())));
        SavedSettings ruleMode;
        ruleMode.proxyTypeIndex = 0;
        app.savedSettingsNotifier.setValue(ruleMode);
        tray.bindAppStateService(&app);
        test::drainEvents();
        sni::MenuLayoutItem menu = shell.layout();
        ASSERT_TRUE(byLabel(menu, "Connect • Disconnected"));
        // The id is kept, since the menu is read anew several times below and the same action must
        // still answer to it.
        const int actionId = byLabel(menu, "Connect • Disconnected")->id;
        EXPECT_GE(actionId, 50000);
        ASSERT_TRUE(byLabel(menu, "Node: Tokyo"));
        EXPECT_EQ(labels(*byLabel(menu, "Node: Tokyo")), QStringList({"Tokyo", "Osaka"}));
        EXPECT_EQ(byLabel(menu, "Tokyo")->properties.value("toggle-state").toInt(), 1);
        const int tokyoId = byLabel(menu, "Tokyo")->id, osakaId = byLabel(menu, "Osaka")->id;
        EXPECT_NE(tokyoId, osakaId);

        // Single properties: a known one is its value; an unknown id or property is answered at
        // once with the menu protocol's error, never left to the caller's time-out.
        const QDBusMessage label = shell.menuProperty(actionId, "label");
        ASSERT_EQ(label.type(), QDBusMessage::ReplyMessage) << label.errorMessage().toStdString();
        EXPECT_EQ(label.arguments().value(0).value<QDBusVariant>().variant().toString(), "Connect • Disconnected");
        EXPECT_EQ(shell.menuProperty(987654, "label").errorName(), "com.canonical.dbusmenu.InvalidMenuItemID");
        EXPECT_EQ(shell.menuProperty(actionId, "no-such-property").errorName(), "com.canonical.dbusmenu.InvalidPropertyName");

        shell.click(actionId);
        ASSERT_TRUE(test::pumpUntil([&] { return connects == 1; }));

        // A node of the menu becomes the selection; a mode row saves the settings.
        shell.click(byLabel(menu, "Osaka")->id);
        ASSERT_TRUE(test::pumpUntil([&] { return picked.size() == 1; }));
        // The text is made of kind, uuid, address and port: classic, c1, os.example and 80.
        EXPECT_EQ(trayNodeIdFor(picked[0]), "classic_c1_os.example_80");
        shell.click(byLabel(menu, "Global Mode")->id);
        ASSERT_TRUE(test::pumpUntil([&] { return saved.size() == 1; }));
        // Nothing is connected yet, so the new mode is saved without a restart; the same kind of
        // click restarts the tunnel further down.
        EXPECT_EQ(restarts, 0);
        test::drainEvents();
        menu = shell.layout();
        EXPECT_TRUE(byLabel(menu, "Node: Osaka"));
        EXPECT_EQ(labels(menu).at(2), "Global Mode");
        // Ids stay with their items across rebuilds, nodes too (now in another order).
        EXPECT_EQ(byLabel(menu, "Connect • Disconnected")->id, actionId);
        // The selected node is listed first, so the order flips while the ids stay.
        EXPECT_EQ(labels(*byLabel(menu, "Node: Osaka")), QStringList({"Osaka", "Tokyo"}));
        EXPECT_EQ(byLabel(*byLabel(menu, "Node: Osaka"), "Tokyo")->id, tokyoId);
        EXPECT_EQ(byLabel(*byLabel(menu, "Node: Osaka"), "Osaka")->id, osakaId);
        EXPECT_EQ(byLabel(*byLabel(menu, "Node: Osaka"), "Osaka")->properties.value("toggle-state").toInt(), 1);

        // A package that lists a node twice: the node is offered once and no two items share an id.
        UserProductsResponse twice = product();
        twice.newSystem->append(twice.newSystem->first());
        twice.classic->append(twice.classic->first());
        app.productsNotifier().setValue({twice});
        // Moves the fake clock past the debounce so that the waiting rebuild runs; without this
        // the layout read next would be the former one.
        clock.advance(TrayService::kDebounceMs);
        test::drainEvents();
        menu = shell.layout();
        EXPECT_EQ(labels(*byLabel(menu, "Node: Osaka")), QStringList({"Osaka", "Tokyo"}));
        const QList<int> ids = allIds(menu);
        // A set drops repeats, so equal sizes mean that no id occurs twice.
        EXPECT_EQ(QSet<int>(ids.begin(), ids.end()).size(), ids.size()) << ids.size();
        EXPECT_FALSE(ids.contains(0));
        // Node keys whose hashes collide: each item still has an id of its own, and a click on the
        // second chooses that node, not the first.
        tray.setNodeKeyHashForTests([](const QString&) -> size_t { return 7; });
        app.productsNotifier().setValue({product()});
        clock.advance(TrayService::kDebounceMs);
        test::drainEvents();
        menu = shell.layout();
        const QList<int> collided = allIds(menu);
        EXPECT_EQ(QSet<int>(collided.begin(), collided.end()).size(), collided.size());
        ASSERT_TRUE(byLabel(menu, "Tokyo") && byLabel(menu, "Osaka"));
        shell.click(byLabel(menu, "Tokyo")->id);
        ASSERT_TRUE(test::pumpUntil([&] { return picked.size() == 2; }));
        EXPECT_EQ(trayNodeIdFor(picked[1]), trayNodeIdFor(TrayNodePayload(ProductNode(product().newSystem->first()))));
        // Puts back the normal hash and the Osaka selection and lets that rebuild finish, so the
        // count taken next starts from a quiet tray.
        tray.setNodeKeyHashForTests(nullptr);
        app.selectedNodeNotifier.setValue(picked[0]);
        clock.advance(TrayService::kDebounceMs);
        test::drainEvents();

        // Bursts of changes become one rebuild, 300 ms after the last.
        const int builds = tray.buildCount();
        // The second change comes at 100 ms and restarts the wait. At 399 ms, 299 after that
        // change, nothing has been built; one millisecond later a single rebuild covers both.
        app.vpnStateNotifier.setValue(VpnConnectionState::connecting);
        clock.advance(100);
        app.vpnStateNotifier.setValue(VpnConnectionState::connected);
        clock.advance(299);
        test::drainEvents();
        EXPECT_EQ(tray.buildCount(), builds);
        clock.advance(1);
        test::drainEvents();
        EXPECT_EQ(tray.buildCount(), builds + 1);
        // The desktop still shows the "Connect" it read before the tunnel came up (another control
        // connected): its click asks for the tunnel, which is up, and disconnects nothing.
        shell.click(actionId);
        // Leaves time for a wrong disconnect to show up before the counters are checked.
        clock.advance(1000);
        test::drainEvents();
        EXPECT_EQ(disconnects, 0);
        EXPECT_EQ(connects, 1);
        menu = shell.layout();
        ASSERT_TRUE(byLabel(menu, "Disconnect • Connected"));
        EXPECT_EQ(byLabel(menu, "Disconnect • Connected")->id, actionId);

        // While connected, a mode change rebuilds the tunnel.
        shell.click(byLabel(menu, "PAC Mode")->id);
        ASSERT_TRUE(test::pumpUntil([&] { return restarts == 1; }));

        // A menu replaced within 15 s of the desktop opening it, with no click yet, leaves a
        // breadcrumb; 15.001 s after, nothing.
        test::RecordingTelemetry telemetry;
        tray.setTelemetry(&telemetry);
        clock.advance(1000);  // the rebuilds the clicks above asked for are done
        test::drainEvents();
        shell.open();
        test::drainEvents();
        clock.advance(15000);
        // The clock does not move after this call, so the rebuild runs without waiting for the
        // debounce and the age in the breadcrumb is exactly 15000.
        tray.scheduleRebuild(true);
        test::drainEvents();
        ASSERT_EQ(telemetry.breadcrumbs.size(), 1u);
        EXPECT_EQ(telemetry.breadcrumbs[0].category, "tray");
        EXPECT_EQ(telemetry.breadcrumbs[0].message, "tray_menu_replacement_attempted_while_open ms=15000");
        EXPECT_EQ(telemetry.breadcrumbs[0].data.value("since_popup_ms", Json()), Json(15000));
        EXPECT_EQ(telemetry.breadcrumbs[0].data.value("platform", Json()), Json("linux"));
        shell.open();
        test::drainEvents();
        clock.advance(15001);
        tray.scheduleRebuild(true);
        test::drainEvents();
        EXPECT_EQ(telemetry.breadcrumbs.size(), 1u) << telemetry.breadcrumbs.back().message.toStdString();
        // The recorder was declared after the tray and is destroyed before it, so the tray must
        // let go of the pointer here.
        tray.setTelemetry(nullptr);

        // The menu follows the application's language.
        tray.setLanguage("ru");
        test::drainEvents();
        // The expected label comes from the same translations, so a reworded text does not break
        // the test.
        const auto ru = lookupAppLocalizations(QStringLiteral("ru"));
        menu = shell.layout();
        EXPECT_TRUE(byLabel(menu, ru->trayQuit()));

        // Quit while connected: a stop that hangs is given its budget, then the proxy is cleared,
        // the clean exit marked and the process ended with 0.
        shell.click(byLabel(menu, ru->trayQuit())->id);
        ASSERT_TRUE(test::pumpUntil([&] { return disconnects == 1; }));
        // The stop is still pending, and the proxy must not be cleared ahead of it.
        EXPECT_EQ(proxyClears, 0);
        // 20 s is more than the budget for the stop but far less than its hour, so the exit that
        // follows can't be due to the stop finishing.
        clock.advance(20000);
        ASSERT_TRUE(test::pumpUntil([&] { return exitCode == 0; }));
        EXPECT_EQ(proxyClears, 1);
        EXPECT_EQ(cleanExitReason, "tray_force_exit");
        EXPECT_FALSE(tray.isShown());
        // Also lets the suspended coroutine finish before the clock it waits on is destroyed.
        clock.advance(3'600'000);  // the hanging stop ends too
        test::drainEvents();
        return;
    }
    if (inChild("nowatcher")) {
        FakeClock clock;
        WindowManagerService window;
        TrayService tray;
        tray.setUp(clock, nullptr, nullptr, {});
        tray.initialize(window);
        ASSERT_TRUE(tray.isInitialized());
        // Waits until the registration attempt has ended; before that, a tray that is not shown
        // would prove nothing. A missing watcher must leave the tray initialised but hidden.
        ASSERT_TRUE(test::pumpUntil([&] { return !tray.host()->registrationPending(); }));
        EXPECT_FALSE(tray.isShown());
        return;
    }
    // Reached in the parent run, which needs the tool to give the children their bus.
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) GTEST_SKIP() << "dbus-run-session not installed";
    for (const char* mode : {"watcher", "nowatcher"}) {
        // The filter names this very suite, so renaming the suite without it would leave the
        // children with no test to run.
        test::expectChildPassed(runChild(mode, "TrayOnTheBus.*"), mode);
    }
}
