#pragma once
// The settings screen over the application's own save chain: the preferences file on disk, the fake
// account server's signed remote configuration, scripted answers to the app-wide dialogs and the
// fake clock; with the key-value store and a fake keyring where a test asks for them.
#include "app/navigator.h"
#include "app/services.h"
#include "app/view_context.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "remote_config_handler.h"
#include "screens/servers/server_list_entry.h"
#include "screens/servers/server_list_views.h"
#include "screens/settings/settings_controller.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/key_value_store.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

namespace qn::test {

// The app-wide dialog, answered as the test scripts it (no answer left: dismissed).
class ScriptedDialogs final : public DialogService {
public:
    std::deque<std::optional<int>> answers;
    QList<PremiumDialogRequest> shown;
    // For a dialog whose action keeps it open and checks what was entered: the entries, each handed
    // to that action's own handler in turn until one closes the dialog; then `answers` goes on.
    std::deque<QStringList> entries;
    // The content values after each entry the handler refused.
    QList<QVariantMap> refusedWith;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown.append(request);
        for (const PremiumDialogAction& action : request.actions) {
            if (action.closesDialog || !action.onPressed || entries.empty()) continue;
            const QStringList typed = entries.front();
            entries.pop_front();
            QVariantMap data = request.contentData;
            for (const QString& entry : typed) {
                if (action.onPressed(entry, data)) co_return action.value;
                refusedWith.append(data);
            }
            break;
        }
        std::optional<int> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

class SettingsScreenFixture : public ::testing::Test {
protected:
    qn::test::TempDir data;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    fake::FakeAccountServer server;
    std::shared_ptr<fake::RemoteConfigHandler> remoteDocs = server.serveRemoteConfig();
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<SafeSharedPreferences> guarded;  // over this test's file, handed to the root
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    FakeClock clock;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ViewContext> views;
    ScriptedDialogs dialogs;
    DialogService* savedDialogs = nullptr;
    std::unique_ptr<SettingsController> screen;
    qint64 version = 1;

    // The key-value store (and a fake keyring) opened as after the first frame.
    virtual bool withKeyValueStore() const { return false; }
    // The screen is opened by SetUp; else the test opens it.
    virtual bool opensScreen() const { return true; }

    QString prefsFile() const { return data.path() + QStringLiteral("/preferences.json"); }

    void SetUp() override {
        ASSERT_TRUE(data.isValid());
        // The process's key-value store is this test's own, or none: not one an earlier test opened.
        KeyValueStore::resetSharedForTests();
        if (withKeyValueStore()) qputenv("XDG_DATA_HOME", data.path().toUtf8());
        const QString d = data.path();
        store = std::make_unique<PreferencesStore>([f = prefsFile()] { return f; });
        PreferencesStore* raw = store.get();
        guarded = std::make_unique<SafeSharedPreferences>(
            clock, [d]() -> Task<QString> { co_return d; },
            [raw]() -> Task<PreferencesStore*> {
                raw->ensureLoaded();
                co_return raw;
            });
        serve(Json::object());
        AppEdges edges{&clock, nullptr, std::make_shared<fake::FakeAccountTransport>(server), false};
        edges.sharedPreferences = guarded.get();
        if (withKeyValueStore()) edges.keyring = keyring;
        services = std::make_unique<AppServices>(std::move(edges));
        if (withKeyValueStore()) {
            services->safeStorage().initialize(services->storageInit());
            runLong(services->storageBootstrap().runPostFrameStorageInitialization(services->storageInit(), services->storeReaders()));
            for (int i = 0; i < 200 && !services->safeStorage().isReady(); ++i) {
                clock.advance(50);
                drainEvents();
            }
            ASSERT_TRUE(services->safeStorage().isReady());
        }
        views = std::make_unique<ViewContext>(ViewContext::servicesOf(*services));
        savedDialogs = DialogService::current();
        DialogService::setCurrent(&dialogs);
        refetch();
        views->navigator()->resetTo(Navigator::Route::Home);
        if (opensScreen()) screen = openScreen();
    }
    void TearDown() override {
        if (screen) screen->unload();
        screen.reset();
        // Requests the home content started (a package fetch, its sign-in) end before the services they run on.
        settleWork(clock);
        DialogService::setCurrent(savedDialogs);
        views.reset();
        services.reset();
        drainEvents();
        KeyValueStore::resetSharedForTests();  // its directory goes with this test
        guarded.reset();
        if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // The remote configuration the server signs from now on, fetched as the application would.
    void serve(Json config) { remoteDocs->setDocument(++version, std::move(config)); }
    void refetch() { runLong(services->remoteConfig().fetchConfig(true)); }

    std::unique_ptr<SettingsController> openScreen() {
        auto s = std::make_unique<SettingsController>();
        s->setContext(views.get());
        s->load();
        SettingsController* raw = s.get();
        EXPECT_TRUE(pumpUntil([raw] { return !raw->loading(); }));
        return s;
    }
    void settle() {
        SettingsController* raw = screen.get();
        ASSERT_TRUE(pumpUntil([raw] { return raw->pendingWork() == 0; }));
        drainEvents();
    }
    // The stored value of a key, as the preferences file on disk holds it (lists and records are
    // stored as JSON text and read back as JSON).
    Json stored(const char* key) const {
        QFile f(prefsFile());
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        const Json doc = parseJson(f.readAll()).value_or(Json());
        if (!doc.is_object()) return nullptr;
        for (const std::string& candidate : {std::string(key), std::string("flutter.") + key}) {
            const auto it = doc.find(candidate);
            if (it == doc.end()) continue;
            if (it->is_string()) {
                const auto inner = parseJson(QByteArray::fromStdString(it->get<std::string>()));
                if (inner && (inner->is_array() || inner->is_object())) return *inner;
            }
            return *it;
        }
        return nullptr;
    }
    QByteArray fileBytes() const {
        QFile f(prefsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString snackbar() const { return services->snackbar().text(); }
};

} // namespace qn::test
