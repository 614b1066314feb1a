#pragma once
// The composition root over fakes: a fake clock, in-memory preferences, a keyring of memory for the cache blobs and no core host; HTTP is
// answered in-process when a test hands a transport. Its services are the ones X::instance() reaches
// while it lives, and its ViewContext the one views reach. Only test programs that link the
// application's views (qn_ui) include this.
#include "app/services.h"
#include "app/view_context.h"
#include "core/http/http_transport.h"
#include "core/time/clock.h"
#include "storage/secure_storage_service.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"

#include <memory>

namespace qn::test {

struct TestServices {
    FakeClock clock;
    MemoryPreferences preferences;
    SecureStorageService blobKeyring{std::make_shared<FakeKeyringBackend>()};
    AppServices services;
    ViewContext views;

    explicit TestServices(std::shared_ptr<HttpTransport> http = {})
        : services(AppEdges{&clock, &preferences, std::move(http), false, &blobKeyring}), views(ViewContext::servicesOf(services)) {}
    ~TestServices() { settleWork(clock); }
};

} // namespace qn::test
