#include "core/async/resume.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Read by the address sanitizer before main; ASAN_OPTIONS still overrides it. See QN_TEST_ASAN_ENV
// in tests/CMakeLists.txt for why.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test reaches a host outside the loopback (the test configuration names real host names).
    qputenv("QN_TEST_LOOPBACK_ONLY", "1");
    // Tests find the built programs and the source tree through these.
    if (qEnvironmentVariableIsEmpty("QN_BIN_DIR")) qputenv("QN_BIN_DIR", QN_TEST_BIN_DIR);
    if (qEnvironmentVariableIsEmpty("QN_SOURCE_DIR")) qputenv("QN_SOURCE_DIR", QN_TEST_SOURCE_DIR);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // Work the tests ended resumes on the event loop: let it finish before the leak check.
    qn::runUntilIdle();
    return rc;
}
