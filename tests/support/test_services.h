#pragma once
// The composition root over fakes: a fake clock, in-memory preferences, a keyring of memory for the cache blobs and no core host; HTTP is
// answered in-process when a test hands a transport, and the account's keyring is the test's when it hands one. Its services are the ones X::instance() reaches
// while it lives, and its ViewContext the one views reach. Only test programs that link the
// application's views (qn_ui) include this.
#include "app/keyring_status.h"
#include "app/services.h"
#include "app/view_context.h"
#include "core/http/http_transport.h"
#include "core/time/clock.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "storage/keyring_notice.h"
#include "storage/secure_storage_service.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <memory>

namespace qn::test {

struct TestServices {
    FakeClock clock;
    MemoryPreferences preferences;
    SecureStorageService blobKeyring{clock, std::make_shared<FakeKeyringBackend>()};
    // The preferences the guarded store opens: a file of this root's own, so nothing outlives it.
    qn::test::TempDir preferencesDir;
    PreferencesStore preferencesFile{[f = preferencesDir.path() + QStringLiteral("/preferences.json")] { return f; }};
    SafeSharedPreferences sharedPreferences{clock, [d = preferencesDir.path()]() -> Task<QString> { co_return d; },
                                            [this]() -> Task<PreferencesStore*> {
                                                preferencesFile.ensureLoaded();
                                                co_return &preferencesFile;
                                            }};
    AppServices services;
    ViewContext views;

    explicit TestServices(std::shared_ptr<HttpTransport> http = {}, std::shared_ptr<KeyringBackend> keyring = {})
        : services(AppEdges{&clock, &preferences, std::move(http), false, &blobKeyring, &sharedPreferences, std::move(keyring)}),
          views(ViewContext::servicesOf(services)) {
        // Each root starts a run of its own: the keyring's once-per-run messages are told again,
        // on this root's message line.
        KeyringNotice::instance().resetForTests();
        installKeyringNoticeView();
    }
    ~TestServices() { settleWork(clock); }
};

} // namespace qn::test
