// The Linux TUN rights over the typed native channel answered by a scripted native side, the
// nftables probe over a scripted program runner, and the managed AppImage runtime built from a
// fake mounted image on disk.
#include "fake_native_host.h"
#include "native/native_channels.h"
#include "services/vpn/linux_admin_service.h"
#include "services/vpn/linux_appimage_runtime_service.h"
#include "services/vpn/linux_program_runner.h"
#include "services/vpn/vpn_native_api.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using namespace qn;
using native::FakeNativeHost;

namespace {

// The managed path handed to the service under test. The capability tests compare other paths with
// this one.
constexpr const char* kManagedCore = "/usr/local/lib/quorbixnet/sing-box";

// Programs answer as scripted: an exit code, or -1 for "could not be started". Every run is recorded.
class ScriptedRunner final : public ProgramRunner {
public:
    // A program that is not listed behaves like one scripted with -1.
    std::map<QString, int> exitCodes;
    QStringList ran;
    // The command line is recorded before the lookup, so a program that could not be started still
    // shows up in ran. In that case the result is returned in its default state, with started
    // never set.
    Task<ProgramExit> run(QString program, QStringList args, int) override {
        ran << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
        ProgramExit e;
        const auto it = exitCodes.find(program);
        if (it == exitCodes.end() || it->second < 0) co_return e;
        e.started = true;
        e.normalExit = true;
        e.exitCode = it->second;
        co_return e;
    }
};

// Members are built in this order, and each uses earlier ones: the host and the channels need the
// messenger, the api needs the channels, and admin needs the api and the runner. A new NativeSide
// starts with no recorded calls and no remembered probe.
struct NativeSide {
    native::NativeMessenger messenger;
    FakeNativeHost host{messenger};
    native::MethodChannel vpn{native::kVpnChannel, &messenger};
    native::MethodChannel core{native::kCoreChannel, &messenger};
    VpnNativeApi api{vpn, core};
    ScriptedRunner runner;
    LinuxAdminService admin{api, runner, QString::fromLatin1(kManagedCore)};
};

} // namespace

TEST(LinuxAdminService, NativeAnswersAndFailuresBecomeBooleans) {
    using Reply = FakeNativeHost::Reply;
    struct Case {
        const char* name;
        const char* method;
        Reply reply;
        std::function<Task<bool>(LinuxAdminService&)> ask;
        bool expected;
    };
    auto check = [](LinuxAdminService& a) { return a.checkAdminPrivileges(); };
    // Folds the outcome into a boolean so that the request fits the same table. Which failure it
    // was is lost here and is checked by the next test.
    auto request = [](LinuxAdminService& a) -> Task<bool> {
        const ElevationOutcome outcome = co_await a.requestAdminPrivileges();
        co_return outcome == ElevationOutcome::granted;
    };
    // Reading capabilities works for any path given here; only granting is tied to the managed
    // core.
    auto caps = [](LinuxAdminService& a) { return a.hasNetAdminCapabilityOnPath(QStringLiteral("/opt/x")); };
    // Has to name the managed core, because any other path is turned down before the native side
    // is asked and the call count below would be 0.
    auto grant = [](LinuxAdminService& a) { return a.setCapabilityOnPath(QString::fromLatin1(kManagedCore)); };
    const Case cases[] = {
        {"check true", "checkAdminPrivileges", Reply::of(true), check, true},
        {"check null", "checkAdminPrivileges", Reply::of(nullptr), check, false},
        {"check error", "checkAdminPrivileges", Reply::fail("BOOM", "x"), check, false},
        {"check not implemented", "checkAdminPrivileges", Reply::notImplemented(), check, false},
        {"request granted", "requestAdminPrivileges", Reply::of(true), request, true},
        {"request null", "requestAdminPrivileges", Reply::of(nullptr), request, false},
        {"request cancelled", "requestAdminPrivileges", Reply::fail("USER_CANCELLED", "cancelled"), request, false},
        {"request failed", "requestAdminPrivileges", Reply::fail("ELEVATION_FAILED", "no"), request, false},
        {"caps held", "getExecutableCapabilities", Reply::of(Json::parse(R"({"hasCapNetAdmin":true})")), caps, true},
        {"caps null", "getExecutableCapabilities", Reply::of(nullptr), caps, false},
        {"caps without the key", "getExecutableCapabilities", Reply::of(Json::object()), caps, false},
        {"caps error", "getExecutableCapabilities", Reply::fail("X"), caps, false},
        {"grant on the managed core", "setCapabilityOnPath", Reply::of(true), grant, true},
        {"grant failed", "setCapabilityOnPath", Reply::fail("ELEVATION_FAILED"), grant, false},
    };
    for (const Case& c : cases) {
        // A new side for each case keeps the counts apart. Exactly one call is expected even where
        // the reply is an error, so failures are not retried.
        NativeSide side;
        side.host.script(QString::fromLatin1(c.method), c.reply);
        EXPECT_EQ(test::runLong(c.ask(side.admin)), c.expected) << c.name;
        EXPECT_EQ(side.host.callCount(QString::fromLatin1(c.method)), 1) << c.name;
    }
}

TEST(LinuxAdminService, EachReasonTheCoreCopyWasNotInstalledIsToldApart) {
    using Reply = FakeNativeHost::Reply;
    // Some replies share an outcome: NOT_AUTHORIZED counts as cancelled just as USER_CANCELLED
    // does, and both PKEXEC codes give noPolkit. A plain false and an unknown code both end as
    // refused.
    const struct {
        Reply reply;
        ElevationOutcome expected;
    } cases[] = {
        {Reply::of(true), ElevationOutcome::granted},
        {Reply::of(false), ElevationOutcome::refused},
        {Reply::fail("CORE_ACCESS_NOT_PRIVATE", "shared group"), ElevationOutcome::coreAccessNotPrivate},
        {Reply::fail("USER_CANCELLED", "cancelled"), ElevationOutcome::cancelled},
        {Reply::fail("NOT_AUTHORIZED", "not allowed"), ElevationOutcome::cancelled},
        {Reply::fail("CORE_NOT_FOUND", "no core"), ElevationOutcome::coreNotFound},
        {Reply::fail("CORE_NOT_TRUSTED", "not a release"), ElevationOutcome::coreNotTrusted},
        {Reply::fail("PKEXEC_NOT_FOUND", "no pkexec"), ElevationOutcome::noPolkit},
        {Reply::fail("PKEXEC_NOT_TRUSTED", "writable"), ElevationOutcome::noPolkit},
        {Reply::fail("HELPER_NOT_TRUSTED", "writable"), ElevationOutcome::helperUnsafe},
        {Reply::fail("HASH_MISMATCH", "changed"), ElevationOutcome::coreChanged},
        {Reply::fail("ELEVATION_FAILED", "helper failed"), ElevationOutcome::helperFailed},
        {Reply::fail("SOMETHING_NEW", "?"), ElevationOutcome::refused},
    };
    for (const auto& c : cases) {
        NativeSide side;
        side.host.script("requestAdminPrivileges", c.reply);
        EXPECT_EQ(test::runLong(side.admin.requestAdminPrivileges()), c.expected) << int(c.expected);
    }
}

TEST(LinuxAdminService, TheCapabilityIsGrantedOnlyToTheManagedCoreCopy) {
    NativeSide side;
    // The native side would say yes to any path, so each false below has to come from the service
    // itself.
    side.host.script("setCapabilityOnPath", FakeNativeHost::Reply::of(true));
    // A copy in the user's home, a path that passes through "..", another system program and an
    // empty path. None of them may reach the native side.
    for (const QString& path : {QDir::homePath() + "/.local/share/QuorbixNet/appimage-runtime/1.0+1/quorbixnet",
                                QStringLiteral("/usr/local/lib/quorbixnet/../quorbixnet/x"), QStringLiteral("/usr/bin/sing-box"),
                                QString()})
        EXPECT_FALSE(test::runLong(side.admin.setCapabilityOnPath(path))) << path.toStdString();
    EXPECT_EQ(side.host.callCount("setCapabilityOnPath"), 0);

    // The doubled slash still names the managed core, so the comparison accepts it. The path is
    // then sent on as it was given, not in its cleaned form.
    EXPECT_TRUE(test::runLong(side.admin.setCapabilityOnPath(QStringLiteral("/usr/local/lib/quorbixnet//sing-box"))));
    const auto call = side.host.lastCall("setCapabilityOnPath");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->arguments, Json::parse(R"({"path":"/usr/local/lib/quorbixnet//sing-box"})"));
}

TEST(LinuxAdminService, NftablesIsProbedInOrderOncePerProcess) {
    {
        NativeSide side;
        // The bare name cannot be started, the second candidate exits with 0, and so /sbin/nft is
        // never tried although it would succeed as well.
        side.runner.exitCodes = {{"nft", -1}, {"/usr/sbin/nft", 0}, {"/sbin/nft", 0}};
        EXPECT_TRUE(test::runLong(side.admin.hasNftablesSupport()));
        EXPECT_EQ(side.runner.ran, QStringList({"nft --version", "/usr/sbin/nft --version"}));
        EXPECT_TRUE(test::runLong(side.admin.hasNftablesSupport()));
        EXPECT_EQ(side.runner.ran.size(), 2);  // remembered
    }
    {
        // The new service probes again, so the remembered answer belongs to the service object and
        // is not shared between two of them.
        NativeSide side;
        // Starting is not enough: exit codes 1 and 2 count as failures just as a program that
        // cannot be started does.
        side.runner.exitCodes = {{"nft", 1}, {"/usr/sbin/nft", -1}, {"/sbin/nft", 2}};
        EXPECT_FALSE(test::runLong(side.admin.hasNftablesSupport()));
        EXPECT_EQ(side.runner.ran, QStringList({"nft --version", "/usr/sbin/nft --version", "/sbin/nft --version"}));
        // A negative answer is remembered too: the count stays at 3.
        EXPECT_FALSE(test::runLong(side.admin.hasNftablesSupport()));
        EXPECT_EQ(side.runner.ran.size(), 3);
    }
}

// --- the managed AppImage runtime -------------------------------------------------------------

namespace {

// Creates missing parent folders and replaces an existing file. A failed ASSERT here ends this
// helper but not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Gives an empty array for a missing file as well as for an empty one, so comparing it with real
// content also checks that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class AppImageRuntimeTest : public ::testing::Test {
protected:
    qn::test::TempDir tmp;
    NativeSide side;
    FakeClock clock;
    // The service reads this map at each lookup, so a test can change the environment after
    // building the service.
    std::map<QString, QString> env;
    QString appDir;
    QString dataHome;  // with a space, a backslash and a double quote

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        appDir = tmp.path() + "/mnt";
        // The folder's real name is: data home\with"quote. It makes the desktop entry and the
        // launcher handle characters that need quoting.
        dataHome = tmp.path() + "/data home\\with\"quote";
        // These milliseconds are 2023-11-14T22:13:20.123Z, the time the manifest is expected to
        // show.
        clock.setEpochMs(1'700'000'000'123);
        // The third layout of a mounted image: usr/bin, usr/lib, usr/share/data.
        writeFile(appDir + "/usr/bin/quorbixnet", "ELF-ish executable bytes");
        writeFile(appDir + "/usr/lib/libreal.so.1", "library");
        // A link to the library beside it. The install has to read through it, as the copy must
        // not depend on a mount that goes away.
        QFile::link(appDir + "/usr/lib/libreal.so.1", appDir + "/usr/lib/libreal.so");
        writeFile(appDir + "/usr/share/data/assets/app_icon.png", "png");
        // Only the path of the AppImage is given; no file is created there. The image content
        // comes from APPDIR alone.
        env = {{"APPIMAGE", tmp.path() + "/QuorbixNet.AppImage"}, {"APPDIR", appDir}, {"XDG_DATA_HOME", dataHome}};
        // The answer behind hasNetAdminCapability in the runtime status.
        side.host.script("checkAdminPrivileges", FakeNativeHost::Reply::of(true));
    }
    std::unique_ptr<LinuxAppImageRuntimeService> service() {
        LinuxAppImageRuntimeService::Options o;
        o.version = "2.4.0";
        o.buildNumber = "57";
        // A variable missing from the map gives nullopt, while one set to an empty text gives an
        // empty string; one of the tests below needs that difference.
        o.env = [this](const char* name) -> std::optional<QString> {
            const auto it = env.find(QString::fromLatin1(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        return std::make_unique<LinuxAppImageRuntimeService>(o, side.admin, side.runner, clock);
    }
    QString root() const { return dataHome + "/QuorbixNet/appimage-runtime"; }
    // Version and build number joined by a plus sign: 2.4.0 and 57 give 2.4.0+57.
    QString versionDir() const { return root() + "/2.4.0+57"; }
};

} // namespace

TEST_F(AppImageRuntimeTest, InstallBuildsTheVersionFolderManifestLauncherAndDesktopEntry) {
    auto runtime = service();
    ASSERT_TRUE(runtime->isRunningFromAppImage());
    const auto result = test::runLong(runtime->installFromCurrentAppImage());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->installDir, versionDir());
    EXPECT_EQ(result->executablePath, versionDir() + "/quorbixnet");

    const QFileInfo exe(versionDir() + "/quorbixnet");
    // The mask keeps the owner, group and other bits and drops 0x0700, the bits Qt reports for the
    // current user. The expected value is 0x7055: everything for the owner, read and execute for
    // the rest, which is mode 755.
    EXPECT_EQ(exe.permissions().toInt() & 0x7077, (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther).toInt());
    EXPECT_TRUE(QFileInfo(versionDir() + "/quorbixnet-launch.sh").isExecutable());
    // A link in the library folder became a real file.
    const QFileInfo lib(versionDir() + "/lib/libreal.so");
    EXPECT_TRUE(lib.isFile() && !lib.isSymLink());
    EXPECT_EQ(readFile(lib.filePath()), "library");
    EXPECT_TRUE(QFileInfo(versionDir() + "/data/assets/app_icon.png").isFile());
    // The runtime's root folder is closed to group and others, even though the executable inside
    // has mode 755.
    EXPECT_FALSE(QFileInfo(root()).permissions().testAnyFlags(QFile::ReadOther | QFile::ReadGroup));
    // Only the version folder is left: no staging folder.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"2.4.0+57"}));

    const Json manifest = Json::parse(readFile(versionDir() + "/manifest.json").toStdString());
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    // Compares order as well as names, so the manifest has to be written with its keys in this
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "version", "buildNumber", "binarySha256", "sourceAppImage",
                                              "sourceAppDir", "installedAt"}));
    // The hash is taken over the bytes of the image's executable, so it also ties the installed
    // copy to its source.
    EXPECT_EQ(manifest["binarySha256"],
              QCryptographicHash::hash("ELF-ish executable bytes", QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(manifest["version"], "2.4.0");
    EXPECT_EQ(manifest["sourceAppDir"], appDir.toStdString());
    EXPECT_EQ(manifest["installedAt"], "2023-11-14T22:13:20.123Z");
    EXPECT_TRUE(readFile(versionDir() + "/manifest.json").startsWith("{\n  \"schemaVersion\": 1,"));

    const QString entry = QString::fromUtf8(readFile(dataHome + "/applications/quorbixnet.desktop"));
    const QString launcher = versionDir() + "/quorbixnet-launch.sh";
    // Argument quoting (\, " escaped) and then string escaping (\ doubled).
    QString quoted = launcher;
    // Each backslash ends as four: quoting makes two and string escaping doubles them. A double
    // quote ends as two backslashes and the quote. Backslashes have to be replaced first, or those
    // added for the quotes would be multiplied as well.
    quoted.replace("\\", "\\\\\\\\").replace("\"", "\\\\\"");
    EXPECT_EQ(entry, "[Desktop Entry]\nName=QuorbixNet\nComment=Cross-platform VPN client\nExec=\"" + quoted +
                         "\"\nTerminal=false\nType=Application\nCategories=Network;Security;\nIcon=" + versionDir() +
                         "/data/assets/app_icon.png\n");

    const auto status = test::runLong(runtime->getRuntimeStatus());
    EXPECT_TRUE(status.isInstalled);
    EXPECT_TRUE(status.hasNetAdminCapability);
    EXPECT_EQ(status.installDir, versionDir());
}

TEST_F(AppImageRuntimeTest, ACompleteFolderIsReusedAndACopyFailureLeavesNothing) {
    auto runtime = service();
    ASSERT_TRUE(test::runLong(runtime->installFromCurrentAppImage()));
    // Added to the image after the first install, so it would turn up in the version folder if the
    // second install copied again.
    writeFile(appDir + "/usr/lib/libnew.so", "new");
    QFile::remove(dataHome + "/applications/quorbixnet.desktop");
    // Moves installedAt from 20.123 to 25.123 seconds, which shows that the manifest is written
    // anew even when the folder is reused.
    clock.advance(5000);
    ASSERT_TRUE(test::runLong(runtime->installFromCurrentAppImage()));
    EXPECT_FALSE(QFileInfo::exists(versionDir() + "/lib/libnew.so"));  // nothing copied
    EXPECT_TRUE(QFileInfo::exists(dataHome + "/applications/quorbixnet.desktop"));  // assets written again
    EXPECT_EQ(Json::parse(readFile(versionDir() + "/manifest.json").toStdString())["installedAt"], "2023-11-14T22:13:25.123Z");

    // An incomplete folder is copied again; a link loop in the image fails that copy.
    QFile::remove(versionDir() + "/manifest.json");
    // The link leads back to the folder that holds it, so a copy that follows links would go
    // deeper without end. The install has to notice this and throw.
    QFile::link(appDir + "/usr/lib", appDir + "/usr/lib/loop");
    EXPECT_THROW(test::runLong(runtime->installFromCurrentAppImage()), std::exception);
    // The folder still listed is the incomplete one from before. The failed copy took its staging
    // folder away and did not replace or complete the old one.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"2.4.0+57"}));
    EXPECT_FALSE(LinuxAppImageRuntimeService::isInstallLayoutValid(versionDir()));
    const auto status = test::runLong(runtime->getRuntimeStatus());
    EXPECT_FALSE(status.isInstalled);
    EXPECT_FALSE(status.installDir);
}

TEST_F(AppImageRuntimeTest, NoLayoutNoImageAndNoHome) {
    // APPIMAGE is still set, so the process counts as running from an image, but without a folder
    // there is no layout to copy. The install then returns an empty result and does not throw.
    env["APPDIR"] = "";
    auto runtime = service();
    EXPECT_TRUE(runtime->isRunningFromAppImage());
    EXPECT_FALSE(test::runLong(runtime->installFromCurrentAppImage()));
    env.erase("APPIMAGE");
    env.erase("APPDIR");
    EXPECT_FALSE(runtime->isRunningFromAppImage());
    EXPECT_FALSE(test::runLong(runtime->installFromCurrentAppImage()));
    // With neither XDG_DATA_HOME nor HOME there is no place to look for the runtime, and the
    // status call throws instead of reporting "not installed".
    env = {{"APPDIR", appDir}};
    try {
        test::runLong(runtime->getRuntimeStatus());
        ADD_FAILURE() << "no data home";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "HOME is not set");
    }
    // None of these paths got as far as asking the native side about rights.
    EXPECT_EQ(side.host.callCount("checkAdminPrivileges"), 0);
}

TEST_F(AppImageRuntimeTest, TheLauncherRefusesAMachineItCannotRunOn) {
    auto runtime = service();
    ASSERT_TRUE(test::runLong(runtime->installFromCurrentAppImage()));
    const QString stubs = tmp.path() + "/stubs";
    // Writes a small shell script under the name of a system tool and makes it executable. Later
    // cases overwrite it, so each case sets both tools again.
    auto stub = [&](const char* name, const QByteArray& body) {
        writeFile(stubs + "/" + name, "#!/bin/sh\n" + body);
        QFile::setPermissions(stubs + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // Runs the installed launcher with PATH as its whole environment. The stubs come first, so
    // uname and ldd are the scripted ones, while other tools come from the system. Both output
    // channels are merged, so a message is found whichever one it went to.
    auto launch = [&](QString* output) {
        QProcess p;
        QProcessEnvironment e;
        e.insert("PATH", stubs + ":/usr/bin:/bin");
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("/bin/bash", {versionDir() + "/quorbixnet-launch.sh"});
        EXPECT_TRUE(p.waitForFinished(20000));
        *output = QString::fromUtf8(p.readAll());
        return p.exitCode();
    };
    struct Case {
        const char* name;
        QByteArray uname, ldd;
        QStringList lines;
    };
    // The architecture selects the floor: x86_64 asks for glibc 2.35 and aarch64 for 2.39. The
    // first ldd stub answers --version with 2.31 and any other call with a missing symbol. In the
    // last case ldd succeeds, so the refusal comes from the architecture alone.
    const Case cases[] = {
        {"old C library", "echo x86_64\n",
         "if [ \"$1\" = --version ]; then echo 'ldd (GNU libc) 2.31'; exit 0; fi\n"
         "echo \"$1: version \\`GLIBC_2.99' not found (required by $1)\"\n",
         {"ERROR: QuorbixNet cannot start because required runtime symbols or libraries are unavailable.",
          "C library: ldd (GNU libc) 2.31", "Supported Linux floor: Ubuntu 22.04+ / glibc >= 2.35", "Missing/incompatible entries:",
          "GLIBC_2.99' not found"}},
        {"missing tray library", "echo aarch64\n",
         "echo '\tlibayatana-appindicator3.so.1 => not found'; exit 1\n",
         {"Supported Linux floor: Ubuntu 24.04+ / glibc >= 2.39", "Missing tray dependency: libayatana-appindicator3-1",
          "  Ubuntu/Debian: sudo apt install libayatana-appindicator3-1"}},
        {"unknown architecture", "echo mips64\n", "exit 0\n", {"ERROR: Unsupported Linux architecture: mips64"}},
    };
    for (const Case& c : cases) {
        stub("uname", c.uname);
        stub("ldd", c.ldd);
        QString out;
        EXPECT_EQ(launch(&out), 1) << c.name;
        // Each line only has to occur somewhere in the output; their order is not checked.
        for (const QString& line : c.lines) EXPECT_TRUE(out.contains(line)) << c.name << ": " << out.toStdString();
    }
}
