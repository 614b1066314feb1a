#include "core/async/resume.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Read by the address sanitizer before main; ASAN_OPTIONS still overrides it. See QN_TEST_ASAN_ENV
// in tests/CMakeLists.txt for why.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace {

// A program run as one of several parts (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) has chosen its share
// of the tests before the environment is set up; a program its tests start (some run this one again
// for a single test) must run what it is asked to, not a share of it.
class ForgetTheShare final : public ::testing::Environment {
public:
    void SetUp() override {
        qunsetenv("GTEST_TOTAL_SHARDS");
        qunsetenv("GTEST_SHARD_INDEX");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test reaches a host outside the loopback (the test configuration names real host names).
    // A test that runs itself where the loopback is the only network may let names be looked up.
    if (qgetenv("QN_TEST_LOOPBACK_ONLY") != "names") qputenv("QN_TEST_LOOPBACK_ONLY", "1");
    // Tests find the built programs and the source tree through these.
    if (qEnvironmentVariableIsEmpty("QN_BIN_DIR")) qputenv("QN_BIN_DIR", QN_TEST_BIN_DIR);
    if (qEnvironmentVariableIsEmpty("QN_SOURCE_DIR")) qputenv("QN_SOURCE_DIR", QN_TEST_SOURCE_DIR);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ForgetTheShare);
    const int rc = RUN_ALL_TESTS();
    // Work the tests ended resumes on the event loop: let it finish before the leak check.
    qn::runUntilIdle();
    return rc;
}
