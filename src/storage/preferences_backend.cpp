#include "storage/preferences_backend.h"

#include "storage/safe_preferences_backend.h"

namespace qn {

namespace {
PreferencesBackend* g_backend = nullptr;
} // namespace

PreferencesBackend& PreferencesBackend::instance() {
    if (g_backend) return *g_backend;
    static SafePreferencesBackend backend;
    return backend;
}

void PreferencesBackend::setInstance(PreferencesBackend* backend) { g_backend = backend; }

} // namespace qn
