// Who may run the TUN-capable core copy: checked by running access() as other users on a real file.
#include "native/linux/core_access.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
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
    ASSERT_TRUE(restrictToUsers(fd, {4242, 0, 4242, kNoUser}));
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    const std::vector<uint32_t> named = usersOf(fd);
    if (named.empty()) {
        ::close(fd);
        GTEST_SKIP() << "no access lists on this file system";
    }
    EXPECT_EQ(named, std::vector<uint32_t>{4242});
    EXPECT_TRUE(canRun(4242, path));
    EXPECT_FALSE(canRun(4343, path));

    // A second user's install keeps the first one's entry.
    std::vector<uint32_t> users = usersOf(fd);
    users.push_back(4343);
    ASSERT_TRUE(restrictToUsers(fd, users));
    EXPECT_EQ(usersOf(fd), (std::vector<uint32_t>{4242, 4343}));
    EXPECT_TRUE(canRun(4343, path));
    EXPECT_FALSE(canRun(4444, path));
    ::close(fd);
}
