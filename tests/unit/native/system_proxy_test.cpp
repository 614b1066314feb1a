/*
 * Applies and restores the desktop proxy through fake desktop tools, so the real settings of the
 * machine stay untouched. Applying saves the previous values in a journal and then points the
 * desktop at a local port; restoring plays the journal back and drops it once every key is
 * settled. The journal file is the only link between two managers, which is how a later one can
 * clean up after an earlier one. Tests read the results from the fake's stored keys and its log of
 * launched commands.
 */
#include "fake_desktop_tools.h"
#include "native/linux/system_proxy.h"
#include "support/run_task.h"

#include <QFileInfo>
#include <QPair>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::native::linux_host;

namespace {
// Parent schema; the per-protocol schemas are formed by appending ".http", ".https" or ".socks".
const QString kGnomeProxy = "org.gnome.system.proxy";

class SystemProxyTest : public ::testing::Test {
protected:
    test::FakeDesktopTools tools;
    int kdeNotified = 0;

    // Every manager made in one test uses the same journal path, so a second one finds what the
    // first left behind. The notify callback captures the fixture, which therefore has to outlive
    // the manager.
    SystemProxyManager make(const QString& desktop, const QString& kdeVersion = "") {
        SystemProxyManager::Options o;
        o.journalPath = tools.path("journal.json");
        o.currentDesktop = desktop;
        o.kdeSessionVersion = kdeVersion;
        o.notifyKde = [this]() { ++kdeNotified; };
        return SystemProxyManager(o);
    }
};

TEST_F(SystemProxyTest, GnomeApplyJournalsThenRestores) {
    // Values are in the tool's text form: strings keep their inner single quotes, while numbers
    // such as a port are bare.
    tools.setGnome(kGnomeProxy, "mode", "'auto'");
    auto m = make("ubuntu:GNOME");
    const auto result = test::runTask(m.apply(10081));
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'manual'");
    for (const char* child : {".http", ".https", ".socks"}) {
        EXPECT_EQ(tools.gnome(kGnomeProxy + child, "host"), "'127.0.0.1'");
        EXPECT_EQ(tools.gnome(kGnomeProxy + child, "port"), "10081");
    }
    const QString ignore = tools.gnome(kGnomeProxy, "ignore-hosts");
    // Loopback and private ranges must bypass the proxy. Only their presence is checked, so the
    // list may hold more entries and in another order.
    for (const char* range : {"'127.0.0.0/8'", "'::1'", "'10.0.0.0/8'", "'172.16.0.0/12'", "'192.168.0.0/16'"})
        EXPECT_TRUE(ignore.contains(range)) << range;
    // The journal holds the user's settings, privately.
    ASSERT_TRUE(m.hasJournal());
    // Compared for equality, so any group or other bit fails the test. Qt reports the owner bits a
    // second time as user bits when the file belongs to the current user, hence both pairs.
    EXPECT_EQ(QFileInfo(m.journalPath()).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Spawned tools never see the AppImage's library path.
    EXPECT_FALSE(tools.envLog().contains("LD=/"));

    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'auto'");
    // The test never set this key or the ignore list, so the values expected here are the ones the
    // fake starts with.
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".http", "port"), "0");
    EXPECT_EQ(tools.gnome(kGnomeProxy, "ignore-hosts"), "['localhost', '127.0.0.0/8', '::1']");
    EXPECT_FALSE(m.hasJournal());
}

// Restore goes key by key: the key the user changed keeps the user's value, every other key goes
// back, so the desktop is never left pointing at the dead proxy port.
TEST_F(SystemProxyTest, UserChangeToOneKeyIsKeptAndEveryOtherKeyRestored) {
    const struct {
        QString schema, key, userValue;
    } cases[] = {
        {kGnomeProxy, "mode", "'auto'"},
        {kGnomeProxy, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', 'intranet.example']"},
        {kGnomeProxy + ".socks", "port", "1080"},
    };
    // Each entry is a schema and a key joined by one space, split again at that space below;
    // neither part may contain a space itself.
    const QList<QPair<QString, QString>> userSettings{
        {kGnomeProxy + " mode", "'auto'"},          {kGnomeProxy + " ignore-hosts", "['localhost']"},
        {kGnomeProxy + ".http host", "'proxy.lan'"}, {kGnomeProxy + ".http port", "3128"},
        {kGnomeProxy + ".https port", "3128"},       {kGnomeProxy + ".socks port", "0"},
    };
    // One manager serves all rounds. Each round must end without a journal, or the next apply
    // would keep the older saved values instead of reading the fresh ones.
    auto m = make("GNOME");
    for (const auto& c : cases) {
        for (const auto& [k, v] : userSettings) tools.setGnome(k.section(' ', 0, 0), k.section(' ', 1), v);
        ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
        // Proves the apply really replaced 3128, so the restore below has something to undo.
        ASSERT_EQ(tools.gnome(kGnomeProxy + ".http", "port"), "2080");
        tools.setGnome(c.schema, c.key, c.userValue);  // the user changed one key meanwhile
        // Leaving a key alone because the user changed it counts as success, not as a failed
        // restore.
        EXPECT_TRUE(test::runTask(m.restore())) << c.key.toStdString();
        for (const auto& [k, v] : userSettings) {
            const QString schema = k.section(' ', 0, 0), key = k.section(' ', 1);
            // In the third round the socks port held 0, was applied as 2080 and then set to 1080
            // by the user: 1080 is expected there, while the http port goes back from 2080 to
            // 3128.
            const QString expected = schema == c.schema && key == c.key ? c.userValue : v;
            EXPECT_EQ(tools.gnome(schema, key), expected) << c.key.toStdString() << ": " << k.toStdString();
        }
        EXPECT_FALSE(m.hasJournal());
    }
}

TEST_F(SystemProxyTest, KeyThatCannotBeRestoredKeepsTheJournalAndFails) {
    auto m = make("GNOME");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    // Writes to this one key now fail, while every other key can still be written.
    tools.failSet(kGnomeProxy + ".http", "port", true);
    EXPECT_FALSE(test::runTask(m.restore()));
    // The journal is the only record of the old port, so it has to survive until a later restore
    // succeeds.
    EXPECT_TRUE(m.hasJournal());
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'none'");  // the rest went back already
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".http", "port"), "2080");

    tools.failSet(kGnomeProxy + ".http", "port", false);
    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".http", "port"), "0");
    // The second restore must leave the keys that went back in the first one at their restored
    // values.
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'none'");
    EXPECT_FALSE(m.hasJournal());
}

TEST_F(SystemProxyTest, PartlyAppliedProxyIsFullyRestored) {
    tools.setGnome(kGnomeProxy, "mode", "'auto'");
    tools.setGnome(kGnomeProxy + ".socks", "port", "1080");
    tools.failSet(kGnomeProxy + ".socks", "port", true);
    auto m = make("GNOME");
    const auto result = test::runTask(m.apply(2080));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "SYSTEM_PROXY_FAILED");
    // A failed apply does not roll back by itself: the mode already points at the proxy, so the
    // caller still has to restore.
    ASSERT_EQ(tools.gnome(kGnomeProxy, "mode"), "'manual'");
    tools.failSet(kGnomeProxy + ".socks", "port", false);
    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'auto'");
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".http", "port"), "0");
    // The write of 2080 to this key failed, so it held 1080 throughout, and the restore has to
    // cope with a key that never took the applied value.
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".socks", "port"), "1080");
    EXPECT_FALSE(m.hasJournal());
}

TEST_F(SystemProxyTest, JournalLeftByACrashIsReconciledAtTheNextStart) {
    {
        // Leaving the scope destroys the manager without restoring, so destruction alone must not
        // undo the proxy or remove the journal.
        auto crashed = make("GNOME");
        ASSERT_TRUE(test::runTask(crashed.apply(7890)).ok);
    }  // no restore: the process died
    ASSERT_EQ(tools.gnome(kGnomeProxy, "mode"), "'manual'");
    auto next = make("GNOME");
    ASSERT_TRUE(next.hasJournal());
    EXPECT_TRUE(test::runTask(next.reconcileJournal()));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'none'");
    EXPECT_FALSE(next.hasJournal());
}

TEST_F(SystemProxyTest, ReapplyKeepsTheUsersOriginalSettings) {
    tools.setGnome(kGnomeProxy, "mode", "'auto'");
    auto m = make("GNOME");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    // At this point the desktop already reads 'manual' and 2080. Saving those as the user's values
    // would make the restore bring back the proxy itself, so the first journal entries have to
    // win.
    ASSERT_TRUE(test::runTask(m.apply(2081)).ok);  // a replaced core on another port
    EXPECT_EQ(tools.gnome(kGnomeProxy + ".socks", "port"), "2081");
    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'auto'");
}

TEST_F(SystemProxyTest, KdeUsesItsToolsAndAlsoGnomeKeys) {
    auto m = make("KDE", "6");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    EXPECT_EQ(tools.kde("ProxyType"), "1");
    // KDE stores the address and the port separated by a space, not by a colon.
    EXPECT_EQ(tools.kde("httpProxy"), "http://127.0.0.1 2080");
    EXPECT_EQ(tools.kde("socksProxy"), "socks://127.0.0.1 2080");
    EXPECT_TRUE(tools.kde("NoProxyFor").contains("192.168.0.0/16"));
    EXPECT_TRUE(tools.argvLog().contains("kwriteconfig6 --file kioslaverc --group Proxy Settings --key ProxyType 1"));
    EXPECT_FALSE(tools.argvLog().contains("kwriteconfig5"));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'manual'");
    // One notification for the whole apply, not one per key; the restore adds the second.
    EXPECT_EQ(kdeNotified, 1);

    EXPECT_TRUE(test::runTask(m.restore()));
    // A key that did not exist is recorded as absent and deleted on restore, which differs from
    // writing an empty value.
    EXPECT_FALSE(tools.kdeHas("ProxyType"));  // absent before: removed again
    EXPECT_FALSE(tools.kdeHas("httpProxy"));
    EXPECT_EQ(tools.gnome(kGnomeProxy, "mode"), "'none'");
    EXPECT_EQ(kdeNotified, 2);
}

TEST_F(SystemProxyTest, Kde5IsTheDefault) {
    auto m = make("KDE");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    // No session version was given, so the empty default selects the version 5 tool.
    EXPECT_TRUE(tools.argvLog().contains("kwriteconfig5 "));
}

TEST_F(SystemProxyTest, DesktopWithNeitherIsReportedNotFaked) {
    auto m = make("XFCE");
    const auto result = test::runTask(m.apply(2080));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "SYSTEM_PROXY_UNSUPPORTED");
    EXPECT_TRUE(result.message.contains("127.0.0.1 port 2080"));
    // What the application words the notice from: why, the desktop's own name and the port.
    EXPECT_EQ(result.reason, "unsupportedDesktop");
    EXPECT_EQ(result.desktop, "XFCE");
    EXPECT_EQ(result.port, 2080);
    // The refusal comes before any tool is launched or any journal written, so there is nothing to
    // restore afterwards.
    EXPECT_TRUE(tools.argvLog().isEmpty());
    EXPECT_FALSE(m.hasJournal());
    // A desktop that names nothing is reported as unnamed, not as a name.
    const auto unnamed = test::runTask(make("").apply(2080));
    EXPECT_EQ(unnamed.reason, "unsupportedDesktop");
    EXPECT_TRUE(unnamed.desktop.isEmpty());
}

TEST(SystemProxyDesktop, DetectionSplitsOnColons) {
    using D = SystemProxyManager::Desktop;
    EXPECT_EQ(SystemProxyManager::detectDesktop("ubuntu:GNOME"), D::gnome);
    EXPECT_EQ(SystemProxyManager::detectDesktop("KDE"), D::kde);
    // Cinnamon is handled through the GNOME keys although its name does not contain GNOME; MATE is
    // not.
    EXPECT_EQ(SystemProxyManager::detectDesktop("X-Cinnamon"), D::gnome);
    EXPECT_EQ(SystemProxyManager::detectDesktop("MATE"), D::unsupported);
    EXPECT_EQ(SystemProxyManager::detectDesktop(""), D::unsupported);
    // Entries between colons are compared whole: "ubuntu:GNOME" has a matching entry, while a name
    // that merely contains GNOME does not match.
    EXPECT_EQ(SystemProxyManager::detectDesktop("XGNOMEX"), D::unsupported);
}
} // namespace
