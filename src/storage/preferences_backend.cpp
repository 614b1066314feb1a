/*
 * Hands out the application's preferences backend, looked up by name through RootInstance.
 */
#include "storage/preferences_backend.h"

#include "core/service_root.h"

namespace qn {

PreferencesBackend& PreferencesBackend::instance() {
    return RootInstance<PreferencesBackend>::get("PreferencesBackend");
}

} // namespace qn
