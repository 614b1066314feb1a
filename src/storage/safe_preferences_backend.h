#pragma once
// The settings services' view of the application's preferences store, through the guarded
// SafeSharedPreferences operations.
#include "storage/preferences_backend.h"

namespace qn {

class SafeSharedPreferences;

class SafePreferencesBackend final : public PreferencesBackend {
public:
    explicit SafePreferencesBackend(SafeSharedPreferences& guarded) : _guarded(guarded) {}
    Task<std::shared_ptr<PreferencesHandle>> open(QString label) override;
    void recordFailure(const QString& label, const QString& error, const QString& component) override;

private:
    SafeSharedPreferences& _guarded;
};

} // namespace qn
