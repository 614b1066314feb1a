#include "fake_desktop_tools.h"
#include "native/linux/system_proxy.h"
#include "support/run_task.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::native::linux_host;

namespace {
const QString kProxy = "org.gnome.system.proxy";

class SystemProxyTest : public ::testing::Test {
protected:
    test::FakeDesktopTools tools;
    int kdeNotified = 0;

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
    tools.setGnome(kProxy, "mode", "'auto'");
    auto m = make("ubuntu:GNOME");
    const auto result = test::runTask(m.apply(10081));
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    for (const char* child : {".http", ".https", ".socks"}) {
        EXPECT_EQ(tools.gnome(kProxy + child, "host"), "'127.0.0.1'");
        EXPECT_EQ(tools.gnome(kProxy + child, "port"), "10081");
    }
    const QString ignore = tools.gnome(kProxy, "ignore-hosts");
    for (const char* range : {"'127.0.0.0/8'", "'::1'", "'10.0.0.0/8'", "'172.16.0.0/12'", "'192.168.0.0/16'"})
        EXPECT_TRUE(ignore.contains(range)) << range;
    // The journal holds the user's settings, privately.
    ASSERT_TRUE(m.hasJournal());
    EXPECT_EQ(QFileInfo(m.journalPath()).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Spawned tools never see the AppImage's library path.
    EXPECT_FALSE(tools.envLog().contains("LD=/"));

    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), "0");
    EXPECT_EQ(tools.gnome(kProxy, "ignore-hosts"), "['localhost', '127.0.0.0/8', '::1']");
    EXPECT_FALSE(m.hasJournal());
}

TEST_F(SystemProxyTest, UserChangeInBetweenIsLeftAlone) {
    auto m = make("GNOME");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    tools.setGnome(kProxy, "mode", "'auto'");  // the user switched the proxy meanwhile
    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
    EXPECT_EQ(tools.gnome(kProxy + ".http", "port"), "2080");
    EXPECT_FALSE(m.hasJournal());
}

TEST_F(SystemProxyTest, JournalLeftByACrashIsReconciledAtTheNextStart) {
    {
        auto crashed = make("GNOME");
        ASSERT_TRUE(test::runTask(crashed.apply(7890)).ok);
    }  // no restore: the process died
    ASSERT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    auto next = make("GNOME");
    ASSERT_TRUE(next.hasJournal());
    EXPECT_TRUE(test::runTask(next.reconcileJournal()));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'none'");
    EXPECT_FALSE(next.hasJournal());
}

TEST_F(SystemProxyTest, ReapplyKeepsTheUsersOriginalSettings) {
    tools.setGnome(kProxy, "mode", "'auto'");
    auto m = make("GNOME");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    ASSERT_TRUE(test::runTask(m.apply(2081)).ok);  // a replaced core on another port
    EXPECT_EQ(tools.gnome(kProxy + ".socks", "port"), "2081");
    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'auto'");
}

TEST_F(SystemProxyTest, KdeUsesItsToolsAndAlsoGnomeKeys) {
    auto m = make("KDE", "6");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    EXPECT_EQ(tools.kde("ProxyType"), "1");
    EXPECT_EQ(tools.kde("httpProxy"), "http://127.0.0.1 2080");
    EXPECT_EQ(tools.kde("socksProxy"), "socks://127.0.0.1 2080");
    EXPECT_TRUE(tools.kde("NoProxyFor").contains("192.168.0.0/16"));
    EXPECT_TRUE(tools.argvLog().contains("kwriteconfig6 --file kioslaverc --group Proxy Settings --key ProxyType 1"));
    EXPECT_FALSE(tools.argvLog().contains("kwriteconfig5"));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'manual'");
    EXPECT_EQ(kdeNotified, 1);

    EXPECT_TRUE(test::runTask(m.restore()));
    EXPECT_FALSE(tools.kdeHas("ProxyType"));  // absent before: removed again
    EXPECT_FALSE(tools.kdeHas("httpProxy"));
    EXPECT_EQ(tools.gnome(kProxy, "mode"), "'none'");
    EXPECT_EQ(kdeNotified, 2);
}

TEST_F(SystemProxyTest, Kde5IsTheDefault) {
    auto m = make("KDE");
    ASSERT_TRUE(test::runTask(m.apply(2080)).ok);
    EXPECT_TRUE(tools.argvLog().contains("kwriteconfig5 "));
}

TEST_F(SystemProxyTest, DesktopWithNeitherIsReportedNotFaked) {
    auto m = make("XFCE");
    const auto result = test::runTask(m.apply(2080));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "SYSTEM_PROXY_UNSUPPORTED");
    EXPECT_TRUE(result.message.contains("127.0.0.1 port 2080"));
    EXPECT_TRUE(tools.argvLog().isEmpty());
    EXPECT_FALSE(m.hasJournal());
}

TEST(SystemProxyDesktop, DetectionSplitsOnColons) {
    using D = SystemProxyManager::Desktop;
    EXPECT_EQ(SystemProxyManager::detectDesktop("ubuntu:GNOME"), D::gnome);
    EXPECT_EQ(SystemProxyManager::detectDesktop("KDE"), D::kde);
    EXPECT_EQ(SystemProxyManager::detectDesktop("X-Cinnamon"), D::gnome);
    EXPECT_EQ(SystemProxyManager::detectDesktop("MATE"), D::unsupported);
    EXPECT_EQ(SystemProxyManager::detectDesktop(""), D::unsupported);
    EXPECT_EQ(SystemProxyManager::detectDesktop("XGNOMEX"), D::unsupported);
}
} // namespace
