#include "native/linux/core_source.h"
#include "native/linux/linux_native_host.h"
#include "native/linux/managed_core.h"
#include "native/linux/root_owned_path.h"
#include "native/vpn_protocol.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qn;
using namespace qn::native;
using namespace qn::native::linux_host;

namespace {

// The test build pins the hash of these bytes as a core release.
const QByteArray kPinnedCoreBytes = "quorbixnet-test-core\n";

void writeHelperFile(const QString& path, const QByteArray& content, QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    f.setPermissions(perms);
}

std::string sha256Of(const QByteArray& bytes) {
    qn::test::TempDir dir;
    writeHelperFile(dir.path() + "/f", bytes);
    const int fd = ::open(QFile::encodeName(dir.path() + "/f").constData(), O_RDONLY);
    std::string sha;
    EXPECT_TRUE(hashFile(fd, &sha, nullptr));
    ::close(fd);
    return sha;
}

// A tree owned by this user under a private directory: the checks below it run with this user as
// the expected owner, so no root is needed to see each refusal.
class OwnedTreeTest : public ::testing::Test {
protected:
    qn::test::TempDir tmp;
    QString root() const { return tmp.path() + "/tree"; }
    void SetUp() override {
        QDir().mkpath(root() + "/bin");
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0700);
        ::chmod(QFile::encodeName(root()).constData(), 0755);
        ::chmod(QFile::encodeName(root() + "/bin").constData(), 0755);
        writeHelperFile(root() + "/bin/helper", "#!/bin/true\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    PathVerdict check(const QString& relative, int flags = O_PATH) {
        const int anchor = ::open(QFile::encodeName(root()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const TrustedFile t = openOwnedBelow(anchor, relative.toStdString(), flags, ::getuid());
        ::close(anchor);
        if (t.fd >= 0) ::close(t.fd);
        EXPECT_EQ(t.fd >= 0, t.verdict == PathVerdict::trusted);
        return t.verdict;
    }
};

TEST_F(OwnedTreeTest, EveryComponentIsCheckedByDescriptor) {
    EXPECT_EQ(check("bin/helper"), PathVerdict::trusted);
    EXPECT_EQ(check("bin/helper", O_RDONLY), PathVerdict::trusted);
    EXPECT_EQ(check("bin/../bin/helper"), PathVerdict::invalidPath);
    EXPECT_EQ(check(""), PathVerdict::invalidPath);
    EXPECT_EQ(check("bin/missing"), PathVerdict::missing);

    QFile::link(root() + "/bin/helper", root() + "/bin/link");
    EXPECT_EQ(check("bin/link"), PathVerdict::symlink);
    EXPECT_EQ(check("bin/link", O_RDONLY), PathVerdict::symlink);
    QFile::link(root() + "/bin", root() + "/linked-bin");
    EXPECT_EQ(check("linked-bin/helper"), PathVerdict::symlink);

    ASSERT_EQ(::mkfifo(QFile::encodeName(root() + "/bin/fifo").constData(), 0600), 0);
    EXPECT_EQ(check("bin/fifo", O_RDONLY), PathVerdict::notRegular);  // and the open did not block
    EXPECT_EQ(check("bin"), PathVerdict::notRegular);
    EXPECT_EQ(check("bin", O_PATH | O_DIRECTORY), PathVerdict::trusted);
    EXPECT_EQ(check("bin/helper", O_PATH | O_DIRECTORY), PathVerdict::notDirectory);
    EXPECT_EQ(check("bin/helper/x"), PathVerdict::notDirectory);

    ::chmod(QFile::encodeName(root() + "/bin/helper").constData(), 0775);
    EXPECT_EQ(check("bin/helper"), PathVerdict::writableByOthers);
    ::chmod(QFile::encodeName(root() + "/bin/helper").constData(), 0755);
    ::chmod(QFile::encodeName(root() + "/bin").constData(), 0757);
    EXPECT_EQ(check("bin/helper"), PathVerdict::writableByOthers);
    ::chmod(QFile::encodeName(root() + "/bin").constData(), 0755);
    ::chmod(QFile::encodeName(root()).constData(), 0777);
    EXPECT_EQ(check("bin/helper"), PathVerdict::writableByOthers);  // the anchor counts too
    ::chmod(QFile::encodeName(root()).constData(), 0755);

    // Another owner (root can make one; others already are one).
    const int anchor = ::open(QFile::encodeName(root()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const TrustedFile other = openOwnedBelow(anchor, "bin/helper", O_PATH, ::getuid() + 1);
    ::close(anchor);
    EXPECT_EQ(other.verdict, PathVerdict::wrongOwner);
    EXPECT_EQ(other.fd, -1);
}

TEST(RootOwnedPath, SystemProgramsPassAndTemporaryFilesDoNot) {
    const TrustedFile env = openRootOwned("/usr/bin/env", O_PATH);
    EXPECT_EQ(env.verdict, PathVerdict::trusted) << env.component;
    if (env.fd >= 0) ::close(env.fd);
    qn::test::TempDir tmp;  // under a directory everybody may write to
    writeHelperFile(tmp.path() + "/helper", "x");
    const TrustedFile t = openRootOwned((tmp.path() + "/helper").toStdString(), O_PATH);
    EXPECT_NE(t.verdict, PathVerdict::trusted);
    EXPECT_EQ(t.fd, -1);
    EXPECT_EQ(openRootOwned("relative/path", O_PATH).verdict, PathVerdict::invalidPath);
}

TEST(CoreSource, OnlyAPinnedReleaseFromAnywhere) {
    qn::test::TempDir tmp;
    const std::vector<std::string> pinned = pinnedCoreHashes();
    const std::string pinnedSha = sha256Of(kPinnedCoreBytes);
    ASSERT_NE(std::find(pinned.begin(), pinned.end(), pinnedSha), pinned.end()) << "the test build pins the test core";

    writeHelperFile(tmp.path() + "/pinned", kPinnedCoreBytes);
    writeHelperFile(tmp.path() + "/other", "some other program\n");
    QFile::link(tmp.path() + "/pinned", tmp.path() + "/link");
    ::mkfifo(QFile::encodeName(tmp.path() + "/fifo").constData(), 0600);

    const auto pinnedSource = readCoreSource((tmp.path() + "/pinned").toStdString(), pinned, true, pinnedSha);
    EXPECT_EQ(pinnedSource.verdict, SourceVerdict::ok);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pinnedSource.bytes.data()), int(pinnedSource.bytes.size())), kPinnedCoreBytes);

    const struct {
        const char* name;
        std::string expected;
        SourceVerdict verdict;
    } cases[] = {
        {"other", sha256Of("some other program\n"), SourceVerdict::untrusted},  // the caller's hash is no trust
        {"pinned", std::string(64, 'a'), SourceVerdict::hashMismatch},
        {"link", pinnedSha, SourceVerdict::notRegular},
        {"fifo", pinnedSha, SourceVerdict::notRegular},
        {"missing", pinnedSha, SourceVerdict::unreadable},
    };
    for (const auto& c : cases) {
        const auto r = readCoreSource((tmp.path() + "/" + c.name).toStdString(), pinned, true, c.expected);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        EXPECT_TRUE(r.bytes.empty()) << c.name;
    }
}

// Never as root: a helper that wrongly accepted a source would install it on this machine. As
// another user it stops at its root check instead, which the expected exit codes catch.
// The build tree may sit below a directory only root can enter (/root): the unprivileged run
// uses a world-readable copy of the helper.
QString helperForUnprivilegedRun() {
    static qn::test::TempDir dir;
    static const QString path = [] {
        const QString copy = dir.path() + "/quorbixnet-core-helper";
        QFile::copy(qEnvironmentVariable("QN_BIN_DIR") + "/quorbixnet-core-helper", copy);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(copy).constData(), 0755);
        return copy;
    }();
    return path;
}

int runHelper(const QStringList& args, QByteArray* err = nullptr) {
    QProcess p;
    const bool dropPrivileges = ::geteuid() == 0;
    if (dropPrivileges)
        p.setChildProcessModifier([]() {
            const gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) ::_exit(125);
        });
    p.start(dropPrivileges ? helperForUnprivilegedRun() : qEnvironmentVariable("QN_BIN_DIR") + "/quorbixnet-core-helper",
            args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err) *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// The helper refuses before it touches anything, whoever runs it.
TEST(CoreHelper, RefusesBadArgumentsAndUntrustedSources) {
    qn::test::TempDir tmp;
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);  // readable by the unprivileged helper
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    writeHelperFile(tmp.path() + "/core", "not a release\n", readable);
    const QString sha = QString::fromStdString(sha256Of("not a release\n"));
    const QString core = tmp.path() + "/core";
    const QStringList usage[] = {
        {},
        {"install", core},
        {"install", core, sha, "extra"},
        {"remove", core, sha},
        {"install", "relative/core", sha},
        {"install", core, sha.toUpper()},
        {"install", core, sha.left(63)},
    };
    for (const auto& args : usage) EXPECT_EQ(runHelper(args), kHelperUsage) << args.join(' ').toStdString();

    QByteArray err;
    EXPECT_EQ(runHelper({"install", core, sha}, &err), kHelperUntrustedSource);
    EXPECT_TRUE(err.contains("pinned")) << err.toStdString();
    ::mkfifo(QFile::encodeName(tmp.path() + "/fifo").constData(), 0644);
    EXPECT_EQ(runHelper({"install", tmp.path() + "/fifo", sha}), kHelperUntrustedSource);  // returns, never blocks
    writeHelperFile(tmp.path() + "/pinned", kPinnedCoreBytes, readable);
    EXPECT_EQ(runHelper({"install", tmp.path() + "/pinned", sha}), kHelperHashMismatch);
}

// The install itself, below a directory of the test's (the test build's seam moves the managed
// path and setcap there): a copy replaced between its rename and the capability fails the second
// hash, is removed and never gets the capability.
TEST(CoreHelper, ACopyReplacedAfterItsRenameGetsNoCapability) {
    if (::geteuid() != 0) GTEST_SKIP() << "the install chowns to root";
    // The helper runs in a mount namespace of its own with an empty /usr/local/lib: a helper
    // without the seam could not reach this machine's managed path either.
    const QStringList isolated{"--mount", "--propagation", "private", "--", "sh", "-c",
                               "mount -t tmpfs tmpfs /usr/local/lib && exec \"$@\"", "sh"};
    QProcess probe;
    probe.start("unshare", QStringList(isolated) << "true");
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private mount namespace here";
    qn::test::TempDir tmp;
    const QString root = tmp.path();
    ::chmod(QFile::encodeName(root).constData(), 0755);
    for (const char* dir : {"/usr", "/usr/local", "/usr/local/lib", "/usr/sbin"}) {
        QDir().mkpath(root + dir);
        ::chmod(QFile::encodeName(root + dir).constData(), 0755);
    }
    writeHelperFile(root + "/usr/sbin/setcap", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../../setcap-ran\"\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeHelperFile(root + "/pinned", kPinnedCoreBytes);
    const QString sha = QString::fromStdString(sha256Of(kPinnedCoreBytes));
    const QString installed = root + kManagedCorePath;
    const auto run = [&](const QString& swapIn) {
        QProcess p;
        QProcessEnvironment env;
        env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
        env.insert("QN_TEST_HELPER_ROOT", root);
        if (!swapIn.isEmpty()) env.insert("QN_TEST_HELPER_SWAP_IN", swapIn);
        p.setProcessEnvironment(env);
        p.start("unshare", QStringList(isolated) << qEnvironmentVariable("QN_BIN_DIR") + "/quorbixnet-core-helper"
                                                  << "install" << root + "/pinned" << sha);
        EXPECT_TRUE(p.waitForFinished(10000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    writeHelperFile(root + "/swap", "#!/bin/sh\necho planted\n");
    EXPECT_EQ(run(root + "/swap"), kHelperHashMismatch);
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_FALSE(QFileInfo::exists(root + "/setcap-ran"));

    // Without the swap the same install goes through to the capability.
    EXPECT_EQ(run({}), kHelperOk);
    QFile copy(installed);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), kPinnedCoreBytes);
    QFile ran(root + "/setcap-ran");
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll().trimmed(), ("cap_net_admin+ep " + installed).toUtf8());
}

// The host never hands an untrusted helper or an untrusted core to pkexec, and runs only the
// system's own pkexec, never one planted on PATH.
TEST(CoreHelper, HostRefusesBeforePkexec) {
    qn::test::TempDir tmp;
    QDir().mkpath(tmp.path() + "/bin");
    const QString planted = tmp.path() + "/bin/pkexec";
    writeHelperFile(planted, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/pkexec-ran\"\nexit 1\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tmp.path() + "/bin:") + oldPath);
    writeHelperFile(tmp.path() + "/pinned-core", kPinnedCoreBytes, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeHelperFile(tmp.path() + "/other-core", "not a release\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeHelperFile(tmp.path() + "/quorbixnet-core-helper", "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const bool systemPkexec = QFileInfo("/usr/bin/pkexec").isFile();
    const struct {
        QString core;
        QString pkexec;  // empty: the default
        QString code;
    } cases[] = {
        {tmp.path() + "/other-core", {}, "CORE_NOT_TRUSTED"},
        // The one on PATH is never looked at.
        {tmp.path() + "/pinned-core", {}, systemPkexec ? "HELPER_NOT_TRUSTED" : "PKEXEC_NOT_FOUND"},
        {tmp.path() + "/pinned-core", planted, "PKEXEC_NOT_TRUSTED"},  // not root's alone
        {tmp.path() + "/pinned-core", "/usr/bin/qn-no-such-pkexec", "PKEXEC_NOT_FOUND"},
        // Trusted core and pkexec, helper in a user-writable place.
        {tmp.path() + "/pinned-core", "/usr/bin/true", "HELPER_NOT_TRUSTED"},
    };
    for (const auto& c : cases) {
        NativeMessenger messenger;
        linux_host::LinuxNativeHost::Options o;
        o.clock = &Clock::system();  // the host runs real processes
        o.runtimeDir = tmp.path() + "/run";
        o.stateDir = tmp.path() + "/state";
        o.managedCorePath = tmp.path() + "/managed/sing-box";
        o.helperPath = tmp.path() + "/quorbixnet-core-helper";
        o.pkexecPath = c.pkexec;
        o.allowRoot = true;
        linux_host::LinuxNativeHost host(messenger, o);
        qputenv("QUORBIXNET_CORE", c.core.toUtf8());
        QString code;
        try {
            test::runTask(MethodChannel(kVpnChannel, &messenger).invokeMethod(vpn_methods::requestAdminPrivileges));
        } catch (const PlatformException& e) {
            code = e.code;
        }
        EXPECT_EQ(code, c.code) << c.core.toStdString() << " " << c.pkexec.toStdString();
    }
    EXPECT_FALSE(QFile::exists(tmp.path() + "/bin/pkexec-ran"));
    qunsetenv("QUORBIXNET_CORE");
    qputenv("PATH", oldPath);
}

} // namespace
