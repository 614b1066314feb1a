// The keyring wrapper against a real Secret Service: a private D-Bus session with gnome-keyring,
// started by re-running this test program under dbus-run-session.
#include "core/time/clock.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "storage/key_value_store.h"
#include "storage/keyring_notice.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/child_run.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMessageAuthenticationCode>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <qt6keychain/keychain.h>

using namespace qn;

namespace {

bool inChild(const char* mode) { return qEnvironmentVariable("QN_KEYRING_CHILD") == QLatin1String(mode); }

// A child's verdict; it exits with 97 when the test's keyring could not be unlocked.
void expectChildPassed(const QString& out, int code) {
    ASSERT_NE(code, 97) << "gnome-keyring-daemon could not be unlocked:\n" << out.toStdString();
    test::expectChildPassed({code, out});
}

// Runs this program again with the given filter inside a fresh session bus.
// A keyring password makes the daemon create its login keyring locked by it.
QString runChild(const QString& mode, const QString& filter, bool withKeyring, int* exitCode, const QString& keyringPassword = {},
                 const QString& desktop = {}) {
    qn::test::TempDir home;
    QDir().mkpath(home.path() + "/.local/share/keyrings");
    if (keyringPassword.isEmpty()) {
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
    if (!desktop.isEmpty()) env.insert("XDG_CURRENT_DESKTOP", desktop);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    if (withKeyring) {
        const QString script =
            "printf '%s' \"$2\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97; exec \"$0\" --gtest_filter=\"$1\"";
        p.start("dbus-run-session", {"--", "sh", "-c", script, self, filter, keyringPassword});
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
        // A stored entry is read too, and neither the sign-in's save nor the sign-out's removal loads it.
        test::runTask(service.saveCredentials("ann@example.com", "pw"), 30000);
        SecureStorageService fresh{Clock::system()};
        EXPECT_TRUE(test::runTask(fresh.hasStoredCredentials(), 30000));
        EXPECT_EQ(test::runTask(fresh.readValueOrThrow("secure_password"), 30000), QString("pw"));
        EXPECT_TRUE(test::runTask(fresh.clearCredentials(), 30000));
        SecureStorageService afterSignOut{Clock::system()};
        EXPECT_FALSE(test::runTask(afterSignOut.hasStoredCredentials(), 30000));
        EXPECT_FALSE(mapped("libsecret")) << "the keyring library was loaded for a stored entry";
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    int code = 0;
    const QString filter = QStringLiteral("KeyringIntegration.AbsentEntriesAreToldWithoutTheKeyringLibrary");
    QString out = runChild("absent-without-bus", filter, false, &code);
    expectChildPassed(out, code);
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    out = runChild("absent-with-service", filter, true, &code);
    expectChildPassed(out, code);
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
    expectChildPassed(out, code);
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
    expectChildPassed(out, code);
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
    expectChildPassed(out, code);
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
    expectChildPassed(out, code);
}

namespace {

QDBusMessage secretsCall(const QString& path, const QString& interface, const QString& method, const QVariantList& args = {}) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.secrets", path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

QList<QDBusObjectPath> itemsOf(const QString& user) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QMap<QString, QString> attributes{{"user", user}, {"server", "com.zelquist.quorbixnet"}};
    const auto reply = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                                   {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return {};
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)) + qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
}

QVariant itemProperty(const QDBusObjectPath& item, const QString& name) {
    const auto reply = secretsCall(item.path(), "org.freedesktop.DBus.Properties", "Get", {"org.freedesktop.Secret.Item", name});
    return reply.arguments().isEmpty() ? QVariant() : qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
}

// What a peer of the service reads of an item: attributes (the entry's own name left out), label,
// type, content type and the stored bytes, the last through a session of the test's own.
struct StoredItem {
    QMap<QString, QString> attributes;
    QString label;
    QString type;
    QString contentType;
    QByteArray bytes;
};

StoredItem storedItem(const QDBusObjectPath& item) {
    StoredItem out;
    QDBusArgument attributes = qvariant_cast<QDBusArgument>(itemProperty(item, "Attributes"));
    attributes >> out.attributes;
    out.attributes.remove("user");
    out.label = itemProperty(item, "Label").toString();
    out.type = itemProperty(item, "Type").toString();
    const auto opened = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                                    {QString("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.arguments().size() != 2) return out;
    const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
    const auto secret = secretsCall(item.path(), "org.freedesktop.Secret.Item", "GetSecret", {QVariant::fromValue(session)});
    if (secret.arguments().size() == 1) {
        const QDBusArgument value = qvariant_cast<QDBusArgument>(secret.arguments().at(0));
        QDBusObjectPath sessionPath;
        QByteArray parameters;
        value.beginStructure();
        value >> sessionPath >> parameters >> out.bytes >> out.contentType;
        value.endStructure();
    }
    secretsCall(session.path(), "org.freedesktop.Secret.Session", "Close");
    return out;
}

void finish(QKeychain::Job* job) {
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->setAutoDelete(false);
    job->start();
    loop.exec();
}

QString libraryRead(const QString& key) {
    QKeychain::ReadPasswordJob job("com.zelquist.quorbixnet");
    job.setKey(key);
    finish(&job);
    return job.error() == QKeychain::NoError ? job.textData() : QStringLiteral("<error %1>").arg(int(job.error()));
}

} // namespace

// Entries go over the session bus without the keyring library, encrypted on the way, as items the
// library itself reads and replaces (and whose items this path reads and replaces).
TEST(KeyringIntegration, EntriesTravelEncryptedWithoutTheKeyringLibrary) {
    if (inChild("direct")) {
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        monitor.start("dbus-monitor", {"--session"});
        ASSERT_TRUE(monitor.waitForStarted(10000));
        ASSERT_TRUE(monitor.waitForReadyRead(10000));  // listening

        QtKeychainBackend backend;
        // A block's worth (padding a whole block), text beyond ASCII, nothing at all.
        const QStringList values{"first-secret-3f9a", "sixteen-bytes-42", QString::fromUtf8("p\u00e4ss w\u00f6rd \u2713 7c1e"), ""};
        for (const QString& value : values) {
            test::runTask(backend.write("entry", value), 30000);
            EXPECT_EQ(test::runTask(backend.read("entry"), 30000), value);
            EXPECT_FALSE(mapped("libsecret")) << "after storing " << value.toStdString();
        }
        EXPECT_EQ(itemsOf("entry").size(), 1) << "a store added an item instead of replacing the entry's";
        test::runTask(backend.remove("entry"), 30000);
        EXPECT_TRUE(itemsOf("entry").isEmpty());
        EXPECT_EQ(test::runTask(backend.read("entry"), 30000), std::nullopt);
        test::runTask(backend.remove("entry"), 30000);  // an absent entry: no error
        test::runTask(backend.write("ours", "ours-secret-5d2b"), 30000);
        EXPECT_FALSE(mapped("libsecret")) << "the keyring library was loaded";

        monitor.terminate();
        monitor.waitForFinished(10000);
        const QByteArray seen = monitor.readAll();
        EXPECT_TRUE(seen.contains("dh-ietf1024-sha256-aes128-cbc-pkcs7")) << seen.left(4000).toStdString();
        for (const char* secret : {"first-secret-3f9a", "sixteen-bytes-42", "7c1e", "ours-secret-5d2b"})
            EXPECT_FALSE(seen.contains(secret)) << secret << " crossed the bus in the clear";

        // The library's own entry is read and replaced by this path; it reads this path's.
        QKeychain::WritePasswordJob job("com.zelquist.quorbixnet");
        job.setKey("library");
        job.setTextData("library-secret-8e4d");
        finish(&job);
        ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
        EXPECT_EQ(test::runTask(backend.read("library"), 30000), QString("library-secret-8e4d"));
        EXPECT_EQ(libraryRead("ours"), QString("ours-secret-5d2b"));
        const auto ours = itemsOf("ours");
        const auto theirs = itemsOf("library");
        ASSERT_EQ(ours.size(), 1);
        ASSERT_EQ(theirs.size(), 1);
        const StoredItem a = storedItem(ours.first());
        const StoredItem b = storedItem(theirs.first());
        EXPECT_EQ(a.attributes, b.attributes);
        EXPECT_EQ(a.label, b.label);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.contentType, b.contentType);
        EXPECT_EQ(a.bytes, QByteArray("ours-secret-5d2b"));
        EXPECT_EQ(b.bytes, QByteArray("library-secret-8e4d"));
        test::runTask(backend.write("library", "replaced-9a7f"), 30000);
        EXPECT_EQ(itemsOf("library").size(), 1);
        EXPECT_EQ(libraryRead("library"), QString("replaced-9a7f"));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() ||
        QStandardPaths::findExecutable("dbus-monitor").isEmpty())
        GTEST_SKIP() << "dbus-run-session, dbus-monitor or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("direct", "KeyringIntegration.EntriesTravelEncryptedWithoutTheKeyringLibrary", true, &code);
    expectChildPassed(out, code);
}

// A locked keyring asks to be unlocked through a prompt; with no one to answer it (no prompter on
// this bus) that fails: an error of the keyring, not its absence, and no library loaded for it.
TEST(KeyringIntegration, ALockedKeyringThatCannotBeUnlockedIsAnError) {
    if (inChild("locked")) {
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 5000);
        test::runTask(backend.write("entry", "locked-away"), 30000);
        const auto alias = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias", {QString("default")});
        ASSERT_EQ(alias.arguments().size(), 1);
        const QList<QDBusObjectPath> collection{qvariant_cast<QDBusObjectPath>(alias.arguments().at(0))};
        const auto locked = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", {QVariant::fromValue(collection)});
        ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
        ASSERT_TRUE(itemProperty(itemsOf("entry").value(0), "Locked").toBool());
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            try {
                if (step == 0) test::runTask(backend.read("entry"), 30000);
                if (step == 1) test::runTask(backend.write("entry", "other"), 30000);
                if (step == 2) test::runTask(backend.remove("entry"), 30000);
                ADD_FAILURE() << "a locked keyring answered";
            } catch (const KeyringError& e) {
                EXPECT_FALSE(e.backendUnavailable()) << e.what();
                EXPECT_TRUE(QString(e.what()).contains("dismissed")) << e.what();
            }
        }
        EXPECT_EQ(itemsOf("entry").size(), 1);
        EXPECT_FALSE(mapped("libsecret"));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("locked", "KeyringIntegration.ALockedKeyringThatCannotBeUnlockedIsAnError", true, &code, "keyring-pw");
    expectChildPassed(out, code);
}

// Where the keyring library answers (a KDE session), a removal it reports as "not found" while the
// entry is still there (locked, and its unlock prompt could not be shown) is no success.
TEST(KeyringIntegration, ALibraryRemovalThatLeavesTheEntryIsAFailure) {
    if (inChild("library-locked")) {
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 10000);
        test::runTask(backend.write("entry", "stays-behind"), 30000);
        const auto alias = secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias", {QString("default")});
        ASSERT_EQ(alias.arguments().size(), 1);
        const QList<QDBusObjectPath> collection{qvariant_cast<QDBusObjectPath>(alias.arguments().at(0))};
        secretsCall("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", {QVariant::fromValue(collection)});
        ASSERT_EQ(itemsOf("entry").size(), 1);
        EXPECT_THROW(test::runTask(backend.remove("entry"), 60000), KeyringError);
        EXPECT_EQ(itemsOf("entry").size(), 1);
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty() || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed (scripts/setup installs them)";
    int code = 0;
    const QString out = runChild("library-locked", "KeyringIntegration.ALibraryRemovalThatLeavesTheEntryIsAFailure", true, &code,
                                 "keyring-pw", "KDE");
    expectChildPassed(out, code);
}

namespace {

// A Secret Service of the test's own, on a connection of its own: it speaks only the encrypted
// transfer (its own key agreement, so that the backend's is checked against an independent one),
// and answers the first calls that carry a session with "no such session", as a restarted service
// would.
class FakeSecretService final : public QDBusVirtualObject {
public:
    int noSessionAnswersLeft = 0;
    bool refuseEncrypted = false;
    QStringList algorithms;
    int sessionsOpened = 0;
    int sessionsClosed = 0;
    QList<QByteArray> stored;  // every value CreateItem received, decrypted
    QList<QByteArray> ivs;     // and the IV each came with
    std::optional<QByteArray> value;
    // Answered in OpenSession in place of the service's own public value.
    std::optional<QByteArray> peerOverride;
    // No default collection: the keyring library would have to make one.
    bool noDefaultCollection = false;
    // The collection and its item are locked: an Unlock answers with a prompt.
    bool locked = false;
    int promptCalls = 0;
    int dismissCalls = 0;
    QStringList members;  // every method called, in order
    // Each answer goes out this long after its call; a silent service answers nothing.
    int replyDelayMs = 0;
    bool silent = false;

    // Ends the prompt as the person would: unlocked, or cancelled.
    void completePrompt(bool dismissed) {
        if (!dismissed) locked = false;
        auto signal = QDBusMessage::createSignal(kPrompt, "org.freedesktop.Secret.Prompt", "Completed");
        signal << dismissed << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
        _connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        _connection = connection;
        const QString member = message.member();
        const QVariantList args = message.arguments();
        members << member;
        if (silent) return true;
        auto send = [this, connection](const QDBusMessage& out) {
            if (replyDelayMs <= 0) {
                QDBusConnection(connection).send(out);
                return;
            }
            QTimer::singleShot(replyDelayMs, [connection, out] { QDBusConnection(connection).send(out); });
        };
        auto reply = [&](const QVariantList& out) { send(message.createReply(out)); return true; };
        auto error = [&](const char* name) { send(message.createErrorReply(name, "fake")); return true; };
        if (member == "SearchItems") {
            QList<QDBusObjectPath> found;
            if (value) found << QDBusObjectPath(kItem);
            const QList<QDBusObjectPath> none;
            return locked ? reply({QVariant::fromValue(none), QVariant::fromValue(found)})
                          : reply({QVariant::fromValue(found), QVariant::fromValue(none)});
        }
        if (member == "OpenSession") {
            algorithms << args.value(0).toString();
            if (refuseEncrypted || args.value(0).toString() != "dh-ietf1024-sha256-aes128-cbc-pkcs7")
                return error("org.freedesktop.DBus.Error.NotSupported");
            const QByteArray peer = qvariant_cast<QDBusVariant>(args.value(1)).variant().toByteArray();
            QByteArray ours;
            _key = agree(peer, &ours);
            if (peerOverride) ours = *peerOverride;
            const QString path = QStringLiteral("/org/freedesktop/secrets/session/s%1").arg(++sessionsOpened);
            _session = path;
            return reply({QVariant::fromValue(QDBusVariant(ours)), QVariant::fromValue(QDBusObjectPath(path))});
        }
        if (member == "Close") {
            ++sessionsClosed;
            return reply({});
        }
        if (member == "Unlock") {
            const QList<QDBusObjectPath> none;
            return reply({QVariant::fromValue(none), QVariant::fromValue(QDBusObjectPath(locked ? kPrompt : "/"))});
        }
        if (member == "Prompt") {
            ++promptCalls;
            return reply({});
        }
        if (member == "Dismiss") {
            ++dismissCalls;
            return reply({});
        }
        if (member == "ReadAlias") return reply({QVariant::fromValue(QDBusObjectPath(noDefaultCollection ? "/" : kCollection))});
        if (member == "Get") return reply({QVariant::fromValue(QDBusVariant(locked))});
        if (member == "CreateItem" || member == "GetSecret") {
            if (noSessionAnswersLeft > 0) {
                --noSessionAnswersLeft;
                return error("org.freedesktop.Secret.Error.NoSession");
            }
            if (member == "CreateItem") {
                const QDBusArgument secret = qvariant_cast<QDBusArgument>(args.value(1));
                QDBusObjectPath session;
                QByteArray iv, sealed;
                QString type;
                secret.beginStructure();
                secret >> session >> iv >> sealed >> type;
                secret.endStructure();
                if (session.path() != _session) return error("org.freedesktop.Secret.Error.NoSession");
                value = cipher(false, iv, sealed);
                stored << *value;
                ivs << iv;
                return reply({QVariant::fromValue(QDBusObjectPath(kItem)), QVariant::fromValue(QDBusObjectPath("/"))});
            }
            if (qvariant_cast<QDBusObjectPath>(args.value(0)).path() != _session) return error("org.freedesktop.Secret.Error.NoSession");
            const QByteArray iv(16, '\x5a');
            QDBusArgument out;
            out.beginStructure();
            out << QDBusObjectPath(_session) << iv << cipher(true, iv, value.value_or(QByteArray())) << QString("text/plain");
            out.endStructure();
            return reply({QVariant::fromValue(out)});
        }
        return error("org.freedesktop.DBus.Error.UnknownMethod");
    }

private:
    static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/c";
    static constexpr const char* kItem = "/org/freedesktop/secrets/collection/c/1";
    static constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p1";
    QDBusConnection _connection{QString()};
    QString _session;
    QByteArray _key;

    static QByteArray agree(const QByteArray& peer, QByteArray* ours) {
        BN_CTX* ctx = BN_CTX_new();
        BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
        BIGNUM* x = BN_new();
        BIGNUM* g = BN_new();
        BIGNUM* y = BN_new();
        BIGNUM* s = BN_new();
        BIGNUM* other = BN_bin2bn(reinterpret_cast<const unsigned char*>(peer.constData()), int(peer.size()), nullptr);
        BN_set_word(g, 2);
        BN_rand(x, 512, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(y, g, x, p, ctx);
        BN_mod_exp(s, other, x, p, ctx);
        ours->resize(BN_num_bytes(y));  // unpadded, as some services send it
        BN_bn2bin(y, reinterpret_cast<unsigned char*>(ours->data()));
        QByteArray shared(128, '\0');
        BN_bn2binpad(s, reinterpret_cast<unsigned char*>(shared.data()), 128);
        for (BIGNUM* n : {p, x, g, y, s, other}) BN_free(n);
        BN_CTX_free(ctx);
        // HKDF-SHA256 without salt or info, by its definition: PRK = HMAC(zeros, IKM), T1 = HMAC(PRK, 0x01).
        const QByteArray prk = QMessageAuthenticationCode::hash(shared, QByteArray(32, '\0'), QCryptographicHash::Sha256);
        return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256).left(16);
    }

    QByteArray cipher(bool encrypt, const QByteArray& iv, const QByteArray& in) const {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        QByteArray out(in.size() + 16, '\0');
        int len = 0, total = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(_key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
        total = len;
        const bool ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) == 1;
        EVP_CIPHER_CTX_free(ctx);
        out.resize(total + len);
        return ok ? out : QByteArray("<not decryptable>");
    }
};

} // namespace

namespace {

// Runs one test again in a child on a private session bus of its own, where it plays the Secret
// Service itself.
void runWithFakeService(const char* test) {
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) GTEST_SKIP() << "dbus-run-session not installed";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QN_KEYRING_CHILD", "fake");
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION"}) env.remove(name);
    test::expectChildPassed(test::runThisProgram(QStringLiteral("KeyringIntegration.") + QLatin1String(test), env,
                                                 {"dbus-run-session", "--"}, 60000));
}

// The fake, serving on a connection of its own as org.freedesktop.secrets while it lives.
struct FakeServiceOnBus {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-secret-service");
    FakeSecretService fake;
    bool up = bus.registerVirtualObject("/org/freedesktop/secrets", &fake, QDBusConnection::SubPath) &&
              bus.registerService("org.freedesktop.secrets");
    ~FakeServiceOnBus() {
        bus.unregisterService("org.freedesktop.secrets");
        bus.unregisterObject("/org/freedesktop/secrets", QDBusConnection::UnregisterTree);
    }
};

// The failure a task ends with, or none.
template <typename T>
std::optional<KeyringFailure> failureOf(Task<T> task) {
    try {
        test::runTask(std::move(task), 30000);
    } catch (const KeyringError& e) {
        return e.kind();
    }
    return std::nullopt;
}

} // namespace

// A session the service no longer knows is opened again once, and only once; every session is
// closed, and only the encrypted transfer is asked for.
TEST(KeyringIntegration, ASessionIsReopenedOnceAndEverySessionIsClosed) {
    if (inChild("fake")) {
        FakeServiceOnBus service;
        ASSERT_TRUE(service.up);
        FakeSecretService& fake = service.fake;
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 5000);

        fake.noSessionAnswersLeft = 1;
        test::runTask(backend.write("entry", QString::fromUtf8("forgotten \u2713 session")), 30000);
        EXPECT_EQ(fake.stored, QList<QByteArray>{QString::fromUtf8("forgotten \u2713 session").toUtf8()});
        fake.noSessionAnswersLeft = 1;
        EXPECT_EQ(test::runTask(backend.read("entry"), 30000), QString::fromUtf8("forgotten \u2713 session"));
        EXPECT_EQ(fake.sessionsOpened, 4);

        fake.noSessionAnswersLeft = 2;
        EXPECT_THROW(test::runTask(backend.read("entry"), 30000), KeyringError);
        fake.noSessionAnswersLeft = 2;
        EXPECT_THROW(test::runTask(backend.write("entry", "other"), 30000), KeyringError);
        EXPECT_EQ(fake.sessionsOpened, 8);
        EXPECT_EQ(fake.stored.size(), 1);
        QCoreApplication::processEvents();  // the last Close on its way
        QTest::qWait(200);
        EXPECT_EQ(fake.sessionsClosed, fake.sessionsOpened);
        EXPECT_EQ(fake.algorithms, QStringList(8, "dh-ietf1024-sha256-aes128-cbc-pkcs7"));
        EXPECT_FALSE(mapped("libsecret"));
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    runWithFakeService("ASessionIsReopenedOnceAndEverySessionIsClosed");
}

// A service that refuses the encrypted transfer is sent no secret, and nothing is handed to the
// keyring library (which would fall back to a session in the clear): the pair is kept for this
// session only, as without a keyring, and the person is told why.
TEST(KeyringIntegration, AServiceThatRefusesTheEncryptedTransferIsSentNoSecret) {
    if (inChild("fake")) {
        FakeServiceOnBus service;
        ASSERT_TRUE(service.up);
        FakeSecretService& fake = service.fake;
        fake.refuseEncrypted = true;
        fake.value = QByteArray("stored-before");
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 5000);
        EXPECT_EQ(failureOf(backend.write("entry", "never-sent-4b1c")), KeyringFailure::noEncryption);
        EXPECT_EQ(failureOf(backend.read("entry")), KeyringFailure::noEncryption);
        fake.noDefaultCollection = true;  // the case the library would otherwise take over
        EXPECT_EQ(failureOf(backend.write("entry", "never-sent-4b1c")), KeyringFailure::noEncryption);

        KeyringNotice::instance().resetForTests();
        SecureStorageService storage(Clock::system(), std::make_shared<QtKeychainBackend>(QStringLiteral("com.zelquist.quorbixnet"), 5000));
        const CredentialSaveResult saved = test::runTask(storage.saveCredentials("ann@example.com", "never-sent-pw"), 30000);
        EXPECT_EQ(saved.outcome, CredentialSaveOutcome::saved);
        EXPECT_FALSE(saved.persisted);
        EXPECT_EQ(test::runTask(storage.getCredentials(), 30000)[QStringLiteral("password")], QString("never-sent-pw"));
        EXPECT_TRUE(KeyringNotice::instance().hasReported(KeyringNoticeKind::sessionOnlyUnencrypted));

        EXPECT_TRUE(fake.stored.isEmpty());
        EXPECT_FALSE(fake.members.contains("CreateItem"));
        EXPECT_FALSE(fake.members.contains("GetSecret"));
        EXPECT_FALSE(fake.algorithms.isEmpty());
        for (const QString& algorithm : fake.algorithms) EXPECT_EQ(algorithm, "dh-ietf1024-sha256-aes128-cbc-pkcs7");
        EXPECT_FALSE(mapped("libsecret")) << "a secret was handed to the keyring library";
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    runWithFakeService("AServiceThatRefusesTheEncryptedTransferIsSentNoSecret");
}

// A public value that gives the transfer key away (0, 1, p - 1, p and above, or too long) ends the
// exchange before any secret is sent; every secret goes with an IV of its own, never all zeros.
TEST(KeyringIntegration, ADegenerateTransferKeyIsRefusedAndNoIvIsRepeated) {
    if (inChild("fake")) {
        FakeServiceOnBus service;
        ASSERT_TRUE(service.up);
        FakeSecretService& fake = service.fake;
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 5000);
        BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
        auto bytesOf = [](const BIGNUM* n, int width) {
            QByteArray out(width, '\0');
            BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), width);
            return out;
        };
        BIGNUM* n = BN_new();
        BN_copy(n, p);
        BN_sub_word(n, 1);
        const QByteArray pMinusOne = bytesOf(n, 128);
        const QByteArray prime = bytesOf(p, 128);
        BN_copy(n, p);
        BN_add_word(n, 1);
        const QByteArray pPlusOne = bytesOf(n, 128);
        BN_free(n);
        BN_free(p);
        const struct {
            const char* name;
            QByteArray value;
        } cases[] = {
            {"0", QByteArray(1, '\0')},
            {"0 padded", QByteArray(128, '\0')},
            {"1", QByteArray(1, '\1')},
            {"1 padded", QByteArray(127, '\0') + QByteArray(1, '\1')},
            {"p - 1", pMinusOne},
            {"p", prime},
            {"p + 1", pPlusOne},
            {"all ones", QByteArray(128, '\xff')},
            {"longer than the group", QByteArray(1, '\1') + QByteArray(128, '\0')},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            fake.peerOverride = c.value;
            EXPECT_EQ(failureOf(backend.write("entry", "kept-back-91ae")), KeyringFailure::noEncryption);
            fake.value = QByteArray("x");
            EXPECT_EQ(failureOf(backend.read("entry")), KeyringFailure::noEncryption);
            fake.value.reset();
        }
        EXPECT_TRUE(fake.stored.isEmpty());
        EXPECT_FALSE(fake.members.contains("CreateItem"));
        EXPECT_FALSE(fake.members.contains("GetSecret"));

        fake.peerOverride.reset();
        for (int i = 0; i < 8; ++i) test::runTask(backend.write("entry", QString("same-secret")), 30000);
        ASSERT_EQ(fake.ivs.size(), 8);
        EXPECT_EQ(fake.stored, QList<QByteArray>(8, "same-secret"));
        for (const QByteArray& iv : fake.ivs) {
            EXPECT_EQ(iv.size(), 16);
            EXPECT_NE(iv, QByteArray(16, '\0'));
            EXPECT_EQ(fake.ivs.count(iv), 1) << "an IV was used twice";
        }
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    runWithFakeService("ADegenerateTransferKeyIsRefusedAndNoIvIsRepeated");
}

// A locked keyring's prompt waits for the person however long they take (it is never withdrawn,
// far past the exchange's bound), the window is told that the keyring waits to be unlocked, and
// exchanges that need it meanwhile share that one prompt. After a Cancel, reads do not ask again;
// a write (a person's own action) does.
TEST(KeyringIntegration, APromptWaitsForThePersonAndIsRaisedOncePerNeed) {
    if (inChild("fake")) {
        FakeServiceOnBus service;
        ASSERT_TRUE(service.up);
        FakeSecretService& fake = service.fake;
        fake.value = QByteArray("behind-the-lock");
        fake.locked = true;
        KeyringNotice::instance().resetForTests();
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 300);

        const SharedFuture<std::optional<QString>> first = share(backend.read("entry"));
        const SharedFuture<std::optional<QString>> second = share(backend.read("entry"));
        test::pumpUntil([&] { return fake.promptCalls == 1; }, 10000);
        EXPECT_EQ(KeyringNotice::instance().wait(), KeyringWait::unlock);
        QTest::qWait(1500);  // five times the bound: nothing is withdrawn, nothing else is asked
        EXPECT_FALSE(first.isDone());
        EXPECT_EQ(fake.dismissCalls, 0);
        EXPECT_EQ(fake.promptCalls, 1);
        fake.completePrompt(false);
        EXPECT_EQ(test::waitLong(first), QString("behind-the-lock"));
        EXPECT_EQ(test::waitLong(second), QString("behind-the-lock"));
        EXPECT_EQ(fake.promptCalls, 1);
        test::pumpUntil([] { return KeyringNotice::instance().wait() == KeyringWait::none; }, 5000);
        EXPECT_EQ(KeyringNotice::instance().wait(), KeyringWait::none);

        // Cancelled: both waiting reads end; a later read does not prompt again.
        fake.locked = true;
        const SharedFuture<std::optional<QString>> third = share(backend.read("entry"));
        const SharedFuture<std::optional<QString>> fourth = share(backend.read("entry"));
        test::pumpUntil([&] { return fake.promptCalls == 2; }, 10000);
        fake.completePrompt(true);
        for (const auto& cancelled : {third, fourth}) {
            try {
                test::waitLong(cancelled);
                ADD_FAILURE() << "a cancelled unlock gave a value";
            } catch (const KeyringError& e) {
                EXPECT_EQ(e.kind(), KeyringFailure::locked) << e.what();
            }
        }
        EXPECT_EQ(failureOf(backend.read("entry")), KeyringFailure::locked);
        EXPECT_EQ(fake.promptCalls, 2);
        const SharedFuture<void> write = share(backend.write("entry", "after-the-cancel"));
        test::pumpUntil([&] { return fake.promptCalls == 3; }, 10000);
        fake.completePrompt(false);
        test::waitLong(write);
        EXPECT_EQ(fake.stored.value(0), QByteArray("after-the-cancel"));
        EXPECT_EQ(fake.dismissCalls, 0);
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    runWithFakeService("APromptWaitsForThePersonAndIsRaisedOncePerNeed");
}

// The bound holds for a whole exchange, not for each of its calls: a service that answers every
// call just within the bound but the whole read beyond it ends the read; one that answers nothing
// ends it within the bound, and the person is told the keyring did not answer.
TEST(KeyringIntegration, OneBoundHoldsForAWholeExchange) {
    if (inChild("fake")) {
        FakeServiceOnBus service;
        ASSERT_TRUE(service.up);
        FakeSecretService& fake = service.fake;
        fake.value = QByteArray("slow");
        KeyringNotice::instance().resetForTests();
        QtKeychainBackend backend(QStringLiteral("com.zelquist.quorbixnet"), 1000);
        fake.replyDelayMs = 400;  // search, session and secret: 1.2 s in all
        EXPECT_EQ(failureOf(backend.read("entry")), KeyringFailure::notAnswering);
        EXPECT_TRUE(KeyringNotice::instance().hasReported(KeyringNoticeKind::notAnswering));

        fake.replyDelayMs = 0;
        fake.silent = true;
        QElapsedTimer spent;
        spent.start();
        EXPECT_EQ(failureOf(backend.write("entry", "x")), KeyringFailure::notAnswering);
        EXPECT_LT(spent.elapsed(), 2500);
        EXPECT_FALSE(mapped("libsecret"));
        QTest::qWait(1000);  // the late answers of the slow calls drain
        return;
    }
    if (!qEnvironmentVariable("QN_KEYRING_CHILD").isEmpty()) GTEST_SKIP();
    runWithFakeService("OneBoundHoldsForAWholeExchange");
}
