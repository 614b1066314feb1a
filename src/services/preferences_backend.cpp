#include "services/preferences_backend.h"

#include "core/log/log.h"

namespace qn {

namespace {
// Stands in until the application's preferences store is connected: every open reports the
// store as unavailable, which every caller already handles.
class UnavailableBackend final : public PreferencesBackend {
public:
    Task<std::shared_ptr<PreferencesHandle>> open(QString label) override {
        log::warn(QStringLiteral("[SafeSharedPreferences] %1_load_missing_plugin failed: no preferences store").arg(label));
        co_return std::shared_ptr<PreferencesHandle>{};
    }
    void recordFailure(const QString& label, const QString& error, const QString& component) override {
        log::warn(QStringLiteral("[%1] %2 failed: %3").arg(component, label, error));
    }
};

PreferencesBackend* g_backend = nullptr;
} // namespace

PreferencesBackend& PreferencesBackend::instance() {
    if (g_backend) return *g_backend;
    static UnavailableBackend fallback;
    return fallback;
}

void PreferencesBackend::setInstance(PreferencesBackend* backend) { g_backend = backend; }

} // namespace qn
