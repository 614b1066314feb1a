// The keyring wrapper against a real Secret Service: a private D-Bus session with gnome-keyring,
// started by re-running this test program under dbus-run-session.
#include "core/time/clock.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

bool inChild(const char* mode) { return qEnvironmentVariable("QN_KEYRING_CHILD") == QLatin1String(mode); }

// Runs this program again with the given filter inside a fresh session bus.
QString runChild(const QString& mode, const QString& filter, bool withKeyring, int* exitCode) {
    qn::test::TempDir home;
    QDir().mkpath(home.path() + "/.local/share/keyrings");
    {
        // An unencrypted default keyring, so that no prompt is needed to create one.
        QFile login(home.path() + "/.local/share/keyrings/login.keyring");
        login.open(QIODevice::WriteOnly);
        login.write("[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n");
        QFile def(home.path() + "/.local/share/keyrings/default");
        def.open(QIODevice::WriteOnly);
        def.write("login");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QN_KEYRING_CHILD", mode);
    env.remove("DISPLAY");
    // A KDE session keeps QtKeychain's entries in KWallet.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION"}) env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    if (withKeyring) {
        const QString script =
            "printf '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97; exec \"$0\" --gtest_filter=\"$1\"";
        p.start("dbus-run-session", {"--", "sh", "-c", script, self, filter});
    } else {
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus-here");
        p.setProcessEnvironment(env);
        p.start(self, {"--gtest_filter=" + filter});
    }
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Whether a library of that name is mapped into this process.
bool mapped(const QString& library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    return QString::fromLatin1(maps.readAll()).contains(library);
}

} // namespace

// A start of a signed-out user reads entries that are not there: the answer comes without the
// keyring library (libsecret and GIO), with or without a Secret Service, as QtKeychain would give it.
TEST(KeyringIntegration, AbsentEntriesAreToldWithoutTheKeyringLibrary) {
    if (inChild("absent-with-service") || inChild("absent-without-bus")) {
        const bool withService = inChild("absent-with-service");
        SecureStorageService service{Clock::system()};
        EXPECT_EQ(test::runTask(service.readValueOrThrow("secure_email"), 30000), std::nullopt);
        EXPECT_FALSE(test::runTask(service.hasStoredCredentials(), 30000));
        EXPECT_FALSE(mapped("libsecret")) << "the keyring library was loaded for entries that are not there";
        if (!withService) return;
        // A stored entry is still read, through the keyring library.
        test::runTask(service.saveCredentials("ann@example.com", "pw"), 30000);
        SecureStorageService fresh{Clock::system()};
        EXPECT_TRUE(test::runTask(fresh.hasStoredCredentials(), 30000));
        EXPECT_EQ(test::runTask(fresh.readValueOrThrow("secure_password"), 30000), QString("pw"));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    int code = 0;
    const QString filter = QStringLiteral("KeyringIntegration.AbsentEntriesAreToldWithoutTheKeyringLibrary");
    QString out = runChild("absent-without-bus", filter, false, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    out = runChild("absent-with-service", filter, true, &code);
    ASSERT_NE(code, 97) << "gnome-keyring-daemon could not be unlocked:\n" << out.toStdString();
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(KeyringIntegration, StoresAndReadsThroughTheSecretService) {
    if (inChild("secret-service")) {
        SecureStorageService service{Clock::system()};
        test::runTask(service.writeValue("cache_blob_aes_key_v1", "c2VjcmV0"), 30000);
        EXPECT_FALSE(service.heldInSessionOnly("cache_blob_aes_key_v1"));
        SecureStorageService fresh{Clock::system()};  // nothing in its session memory: the value must come from the keyring
        EXPECT_EQ(test::runTask(fresh.readValueOrThrow("cache_blob_aes_key_v1"), 30000), QString("c2VjcmV0"));
        EXPECT_EQ(test::runTask(fresh.readValueOrThrow("absent_entry"), 30000), std::nullopt);
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("secret-service", "KeyringIntegration.StoresAndReadsThroughTheSecretService", true, &code);
    ASSERT_NE(code, 97) << "gnome-keyring-daemon could not be unlocked:\n" << out.toStdString();
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(KeyringIntegration, WithoutASecretServiceTheSessionFallbackAnswers) {
    if (inChild("no-service")) {
        SecureStorageService service(Clock::system(), std::make_shared<QtKeychainBackend>(QStringLiteral("com.zelquist.quorbixnet"), 10000));
        test::runTask(service.writeValue("cache_blob_aes_key_v1", "c2VjcmV0"), 30000);
        EXPECT_TRUE(service.heldInSessionOnly("cache_blob_aes_key_v1"));
        EXPECT_EQ(test::runTask(service.readValueOrThrow("cache_blob_aes_key_v1"), 30000), QString("c2VjcmV0"));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    int code = 0;
    const QString out = runChild("no-service", "KeyringIntegration.WithoutASecretServiceTheSessionFallbackAnswers", false, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(KeyringIntegration, CredentialsAreSavedAndClearedInTheSecretService) {
    if (inChild("credentials")) {
        SecureStorageService service{Clock::system()};
        test::runTask(service.writeValue("saved_credentials_v1", "[]"), 30000);
        const auto saved = test::runTask(service.saveCredentials("Ann@Example.com", "pass word"), 30000);
        EXPECT_EQ(saved.outcome, CredentialSaveOutcome::saved);
        EXPECT_TRUE(saved.persisted);
        SecureStorageService reader{Clock::system()};
        EXPECT_EQ(test::runTask(reader.readValueOrThrow("secure_email"), 30000), QString("Ann@Example.com"));
        EXPECT_EQ(test::runTask(reader.readValueOrThrow("secure_password"), 30000), QString("pass word"));

        EXPECT_TRUE(test::runTask(service.clearCredentials(), 30000));
        SecureStorageService after{Clock::system()};
        EXPECT_EQ(test::runTask(after.readValueOrThrow("secure_email"), 30000), std::nullopt);
        EXPECT_EQ(test::runTask(after.readValueOrThrow("secure_password"), 30000), std::nullopt);
        EXPECT_EQ(test::runTask(after.readValueOrThrow("saved_credentials_v1"), 30000), QString("[]"));
        EXPECT_FALSE(test::runTask(after.hasStoredCredentials(), 30000));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("credentials", "KeyringIntegration.CredentialsAreSavedAndClearedInTheSecretService", true, &code);
    ASSERT_NE(code, 97) << "gnome-keyring-daemon could not be unlocked:\n" << out.toStdString();
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// A hysteria2 exit proxy with salamander obfuscation: both passwords go to the Secret Service, the
// store row holds neither, and a fresh keyring reader merges both back.
TEST(KeyringIntegration, ProxyChainSecretsLiveInTheSecretService) {
    if (inChild("proxy-chain")) {
        qn::test::TempDir dir;
        FakeClock clock;
        KeyValueStore kv{dir.path(), clock};
        test::runTask(kv.initialize(), 30000);
        SafeStorageService safe([&kv] { return &kv; }, clock);
        StorageInitService init;
        safe.initialize(init);
        init.markInitialized();
        SecureStorageService keyring{clock};
        ProxyChainStorageService storage{safe, keyring};
        const Json exit = Json::parse(R"({"type":"hysteria2","server":"h.example","server_port":443,"password":"exit-pass",)"
                                      R"("obfs":{"type":"salamander","password":"obfs-pass"}})");
        const QString id = test::runTask(storage.storeProxyConfig(exit), 30000);
        EXPECT_FALSE(keyring.heldInSessionOnly("proxy_chain_" + id + "_password"));
        SecureStorageService reader{Clock::system()};
        EXPECT_EQ(test::runTask(reader.readValueOrThrow("proxy_chain_" + id + "_password"), 30000), QString("exit-pass"));
        EXPECT_EQ(test::runTask(reader.readValueOrThrow("proxy_chain_" + id + "_obfs_password"), 30000), QString("obfs-pass"));
        const auto row = safe.read(ProxyChainStorageService::configKey(id));
        ASSERT_TRUE(row);
        EXPECT_EQ(dumpJson(*row), R"({"type":"hysteria2","server":"h.example","server_port":443,"obfs":{"type":"salamander"}})");
        ProxyChainStorageService fresh{safe, reader};
        const auto back = test::runTask(fresh.getProxyConfig(id), 30000);
        ASSERT_TRUE(back);
        EXPECT_EQ(dumpJson(*back), R"({"type":"hysteria2","server":"h.example","server_port":443,)"
                                   R"("obfs":{"type":"salamander","password":"obfs-pass"},"password":"exit-pass"})");
        test::runTask(fresh.deleteProxyConfig(id), 30000);
        SecureStorageService after{Clock::system()};
        EXPECT_EQ(test::runTask(after.readValueOrThrow("proxy_chain_" + id + "_password"), 30000), std::nullopt);
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("proxy-chain", "KeyringIntegration.ProxyChainSecretsLiveInTheSecretService", true, &code);
    ASSERT_NE(code, 97) << "gnome-keyring-daemon could not be unlocked:\n" << out.toStdString();
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
