#pragma once
// A Sentry client on a fake clock that keeps what it sends in memory, the service over it, and
// the console lines printed meanwhile.
#include "core/time/clock.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <memory>

namespace qn::test {

struct SentryHarness {
    FakeClock clock;
    SentryClient client{clock};
    SentryService service{client, clock};
    std::shared_ptr<MemoryEventSink> sink = std::make_shared<MemoryEventSink>();
    LogCapture console;

    SentryHarness() { client.setSink(sink); }
};

} // namespace qn::test
