// Who may run the TUN-capable core copy: checked by running access() as other users on a real file.
#include "native/linux/core_access.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qn::native::linux_host;

namespace {
// Whether `uid` may execute the file, asked in a child that has become that user.
bool canRun(uid_t uid, const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(uid) != 0) ::_exit(2);
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

TEST(CoreAccess, OnlyTheUsersWhoAuthorisedTheInstallMayRunTheCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    qn::test::TempDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const std::string path = dir.path().toStdString() + "/sing-box";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0755);
    ASSERT_GE(fd, 0);
    const AccessGrant grant = restrictToUsers(fd, {4242, 0, 4242, kNoUser});
    if (grant == AccessGrant::noPrivateAccess) {
        ::close(fd);
        GTEST_SKIP() << "no access lists on this file system";
    }
    ASSERT_EQ(grant, AccessGrant::granted);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    const std::vector<uint32_t> named = usersOf(fd);
    EXPECT_EQ(named, std::vector<uint32_t>{4242});
    EXPECT_TRUE(canRun(4242, path));
    EXPECT_FALSE(canRun(4343, path));

    // A second user's install keeps the first one's entry.
    std::vector<uint32_t> users = usersOf(fd);
    users.push_back(4343);
    ASSERT_EQ(restrictToUsers(fd, users), AccessGrant::granted);
    EXPECT_EQ(usersOf(fd), (std::vector<uint32_t>{4242, 4343}));
    EXPECT_TRUE(canRun(4343, path));
    EXPECT_FALSE(canRun(4444, path));
    ::close(fd);
}

// Without access lists (a ramfs keeps none), only a group that is the user's alone stands in for
// the list; a shared primary group ("users") or several users are refused and the copy stays
// root's. Runs in a child with its own mount namespace, where the account files are the test's.
TEST(CoreAccess, WithoutAccessListsASharedGroupIsNeverWidenedTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    qn::test::TempDir dir;
    const std::string base = dir.path().toStdString();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        const std::string fs = base + "/fs";
        ::mkdir(fs.c_str(), 0755);
        if (::mount("none", fs.c_str(), "ramfs", 0, nullptr) != 0) ::_exit(77);
        auto write = [](const std::string& path, const char* text) {
            FILE* f = std::fopen(path.c_str(), "w");
            if (!f) ::_exit(90);
            std::fputs(text, f);
            std::fclose(f);
        };
        write(fs + "/passwd",
              "root:x:0:0::/root:/bin/sh\nalice:x:4242:4242::/home/alice:/bin/sh\nbob:x:4343:100::/home/bob:/bin/sh\n"
              "erin:x:4444:100::/home/erin:/bin/sh\ncarol:x:4545:4545::/home/carol:/bin/sh\n");
        write(fs + "/group", "root:x:0:\nusers:x:100:\nalice:x:4242:alice\ncarol:x:4545:dave\n");
        if (::mount((fs + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((fs + "/group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        struct Case {
            std::vector<uint32_t> users;
            AccessGrant grant;
            mode_t mode;
            gid_t group;
        };
        const Case cases[] = {
            {{4242}, AccessGrant::granted, 0750, 4242},          // alice's own group
            {{4343}, AccessGrant::noPrivateAccess, 0700, 0},     // "users", erin's too
            {{4545}, AccessGrant::noPrivateAccess, 0700, 0},     // carol's group lists dave
            {{4242, 4545}, AccessGrant::noPrivateAccess, 0700, 0},
            {{4646}, AccessGrant::noPrivateAccess, 0700, 0},     // no account at all
        };
        int failed = 0;
        for (const Case& c : cases) {
            ++failed;
            const std::string path = fs + "/sing-box-" + std::to_string(failed);
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0755);
            if (fd < 0 || ::fchown(fd, 0, 0) != 0) ::_exit(91);
            const AccessGrant grant = restrictToUsers(fd, c.users);
            struct stat st {};
            ::fstat(fd, &st);
            ::close(fd);
            if (grant != c.grant || (st.st_mode & 07777) != c.mode || st.st_gid != c.group) ::_exit(failed);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or ramfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) << " of the table failed";
}
