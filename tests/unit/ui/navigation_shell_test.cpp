// The navigation shell's state: the highlighted entry kept in the key-value store across restarts
// (with the first format's indexes moved past the entry added later), the window classes, and the
// small rules the rail and drawer show.
#include "app/shell_controller.h"
#include "native/native_channels.h"
#include "services/vpn/vpn_native_api.h"
#include "services/ui/navigation_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Runs the navigation service over a real key-value store in a temporary directory, so the tests
// can check what is persisted and not only what is held in memory.
class NavigationStore : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the storage objects that work on its
    // files.
    qn::test::TempDir dir;
    std::unique_ptr<SafeStorageService> storage;
    StorageInitService init;

    // The shared store must exist and be initialized before the storage service is set up, and the
    // start is marked finished only after that. Draining lets work queued by these steps run
    // before a test begins.
    void SetUp() override {
        KeyValueStore::resetSharedForTests();
        test::runTask(KeyValueStore::createShared(dir.path(), Clock::system()).initialize());
        storage = std::make_unique<SafeStorageService>(SafeStorageService::StoreProvider{}, Clock::system());
        storage->initialize(init);
        init.markInitialized();
        test::drainEvents();
    }
    // The storage service goes before the shared store it was set up over.
    void TearDown() override {
        storage.reset();
        KeyValueStore::resetSharedForTests();
    }
    // Reads the store directly, past the navigation service, so it shows what a restart would
    // find. An absent key gives no value.
    std::optional<Json> stored(const char* key) { return KeyValueStore::shared()->read(QString::fromLatin1(key)); }
    void store(const char* key, Json value) {
        test::waitFor(KeyValueStore::shared()->write(QString::fromLatin1(key), std::move(value)));
    }
};

// One row is a stored state and the result of starting on it. A missing version stands for the
// first format.
struct Restore {
    const char* what;
    std::optional<Json> index;
    std::optional<qint64> version;
    NavigationItem expected;
    std::optional<qint64> indexAfter;  // none: whatever was there stays
};

// In the first format index 3 becomes 4, the support tickets, because invoices now has 3; index 5
// stays at 5. With version 2 an index of 3 is taken as it is. The out-of-range 9 selects home but
// remains stored, while a text in place of the number is replaced by 0.
TEST_F(NavigationStore, RestoresTheStoredEntryMovingFirstFormatIndexes) {
    const std::vector<Restore> cases = {
        {"first start", std::nullopt, std::nullopt, NavigationItem::home, 0},
        {"first format, invoices", Json(3), std::nullopt, NavigationItem::supportTickets, 4},
        {"first format, last entry", Json(5), std::nullopt, NavigationItem::notifications, 5},
        {"current format", Json(3), 2, NavigationItem::invoices, 3},
        {"out of range", Json(9), 2, NavigationItem::home, 9},
        {"not a number", Json("settings"), std::nullopt, NavigationItem::home, 0},
    };
    for (const Restore& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store, so both keys are removed first; otherwise a case without a
        // version would inherit the one written by the case before.
        test::waitFor(KeyValueStore::shared()->remove(NavigationService::kIndexKey));
        test::waitFor(KeyValueStore::shared()->remove(NavigationService::kVersionKey));
        if (c.index) store(NavigationService::kIndexKey, *c.index);
        if (c.version) store(NavigationService::kVersionKey, Json(*c.version));
        NavigationService nav(*storage, &init);
        int told = 0;
        // Connected before initialize, so a signal sent during the restore is counted.
        QObject::connect(&nav, &NavigationService::changed, [&] { ++told; });
        test::runTask(nav.initialize());
        EXPECT_EQ(nav.selectedItem(), c.expected);
        // The service starts at home, so restoring home changes nothing and must send no signal.
        EXPECT_EQ(told, c.expected == NavigationItem::home ? 0 : 1);
        // Whatever was stored, the version ends at 2, so an index that has been moved once is not
        // moved again at the next start.
        EXPECT_EQ(stored(NavigationService::kVersionKey), Json(2));
        EXPECT_EQ(stored(NavigationService::kIndexKey), Json(*c.indexAfter));
    }
}

// Selecting an entry stores its index and sends one signal. Selecting it again must do neither,
// which the planted 7 makes visible.
TEST_F(NavigationStore, SelectingWritesOnceAndTellsOnceAndNothingForTheSameEntry) {
    NavigationService nav(*storage, &init);
    int told = 0;
    QObject::connect(&nav, &NavigationService::changed, [&] { ++told; });
    test::runTask(nav.selectItem(NavigationItem::settings));
    EXPECT_EQ(stored(NavigationService::kIndexKey), Json(2));
    EXPECT_EQ(told, 1);
    store(NavigationService::kIndexKey, Json(7));  // a second write would overwrite this
    test::runTask(nav.selectItem(NavigationItem::settings));
    EXPECT_EQ(stored(NavigationService::kIndexKey), Json(7));
    EXPECT_EQ(told, 1);
}

// The store is never initialized and no init service is given. Asking for invoices must then be
// harmless: the call completes, and the selected entry is still home.
TEST(NavigationService, WithoutAReadyStoreTheSelectionStaysInMemory) {
    SafeStorageService storage({}, Clock::system());
    NavigationService nav(storage, nullptr);
    test::runTask(nav.selectItem(NavigationItem::invoices));
    EXPECT_EQ(nav.selectedItem(), NavigationItem::home);
}

// Checks both sides of each limit: 767 is mobile and 768 tablet, 1199 is tablet and 1200 desktop.
TEST(NavigationService, WindowClassesSplitAt768And1200) {
    EXPECT_EQ(NavigationService::deviceType(767), DeviceType::mobile);
    EXPECT_EQ(NavigationService::deviceType(768), DeviceType::tablet);
    EXPECT_EQ(NavigationService::deviceType(1199), DeviceType::tablet);
    EXPECT_EQ(NavigationService::deviceType(1200), DeviceType::desktop);
    // NaN compares false with any limit, so it needs a defined outcome of its own, and that is
    // desktop.
    EXPECT_EQ(NavigationService::deviceType(std::nan("")), DeviceType::desktop);
    // Pages without a rail entry of their own highlight a related one, so about belongs to
    // settings and announcements to notifications.
    EXPECT_EQ(NavigationService::itemFor(DesktopContentPage::about), NavigationItem::settings);
    EXPECT_EQ(NavigationService::itemFor(DesktopContentPage::announcements), NavigationItem::notifications);
}

TEST(ShellRules, CoreVersionIsShortenedOnTheRailAndDeviceLanguagesMapToTheAppsOwn) {
    // The 23 characters are cut to the first 17 plus three dots, 20 in all, while the short
    // "1.12.0" passes unchanged.
    EXPECT_EQ(ShellController::shortenedCoreVersion(QStringLiteral("sing-box 1.12.0-beta.31")), "sing-box 1.12.0-b...");
    EXPECT_EQ(ShellController::shortenedCoreVersion(QStringLiteral("1.12.0")), "1.12.0");
    // Chinese is split by territory, Taiwan giving zh_TW and China cn. A language the app does not
    // offer, such as German, falls back to English.
    EXPECT_EQ(ShellController::appLanguageForDevice(QLocale(QLocale::Chinese, QLocale::Taiwan)), "zh_TW");
    EXPECT_EQ(ShellController::appLanguageForDevice(QLocale(QLocale::Chinese, QLocale::China)), "cn");
    EXPECT_EQ(ShellController::appLanguageForDevice(QLocale(QLocale::German, QLocale::Germany)), "en");
    EXPECT_EQ(ShellController::appLanguageForDevice(QLocale(QLocale::Persian, QLocale::Iran)), "fa");
    // Destinations whose page is not in the route table are not offered.
    bool known = true;
    // Reports through the second argument whether the route is known. The expectation compares
    // with that answer, so the test holds whether or not the invoices page is in the table.
    ShellController::routeOf(ShellController::Entry::Invoices, &known);
    ShellController shell;
    EXPECT_EQ(shell.available(ShellController::Entry::Invoices), known);
    EXPECT_TRUE(shell.available(ShellController::Entry::MainPage));
}

// Without a core the rail's footer says so in the user's language; an unreadable answer is named,
// never shown in its own (English, technical) words.
TEST(ShellRules, TheCoreFooterNamesAMissingCoreAndHidesAnErrorsWords) {
    // The answer is a function and not a value, so that a case can throw at the moment the core is
    // asked.
    struct Case {
        std::function<Json()> answer;
        const char* rail;
        const char* drawer;
    };
    // A null answer means that no core is installed, a thrown error reads as unknown, and a string
    // is shown as the version. The error's own message must not appear in either text.
    const Case cases[] = {
        {[] { return Json(); }, "Core: not installed", "Core Version: not installed"},
        {[]() -> Json { throw native::PlatformException("CORE_VERSION_FAILED", "sing-box version did not answer"); },
         "Core: unknown", "Core Version: unknown"},
        {[] { return Json("1.12.3"); }, "Core: 1.12.3", "Core Version: 1.12.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rail);
        native::NativeMessenger messenger;
        // The answer is produced inside the coroutine, so an exception from it travels through the
        // task to the caller. Capturing c by reference is fine because the table outlives the
        // handler, which is removed at the end of the pass.
        messenger.setNativeHandler(native::kCoreChannel, [&c](native::MethodCall) -> Task<Json> {
            Json reply = c.answer();
            co_return reply;
        });
        // The channels, the API, the context and the shell each point to something declared before
        // them, so destruction in reverse order leaves none of them with a dangling pointer.
        native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
        native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
        VpnNativeApi api{vpnChannel, coreChannel};
        ViewContext::Services services;
        services.vpnNative = &api;
        ViewContext context(services);
        ShellController shell;
        shell.setContext(&context);
        shell.refreshCoreVersion();
        // The refresh answers later, and "Core: ..." is the text shown until then. Waiting for it
        // to change keeps the comparison from reading the placeholder.
        ASSERT_TRUE(test::pumpUntil([&] { return shell.railCoreVersion() != "Core: ..."; }));
        EXPECT_EQ(shell.railCoreVersion(), c.rail);
        EXPECT_EQ(shell.drawerCoreVersion(), c.drawer);
        messenger.setNativeHandler(native::kCoreChannel, {});
    }
}

} // namespace
