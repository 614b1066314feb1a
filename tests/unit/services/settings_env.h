#pragma once
// A settings service over in-memory preferences, a remote configuration, a fake clock and a
// recording crash reporter.
#include "core/time/clock.h"
#include "remote_config_fixture.h"
#include "services/settings/settings_service.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"

#include <memory>
#include <optional>

namespace qn::test {

struct SettingsEnv {
    FakeClock clock;
    MemoryPreferences prefs;
    RecordingTelemetry telemetry;
    std::unique_ptr<RemoteConfigService> rc;
    std::unique_ptr<SettingsService> svc;

    explicit SettingsEnv(std::optional<Json> config = std::nullopt) { setRemote(config); }
    // Replaces the remote configuration (none: an empty one) and the service over it.
    void setRemote(std::optional<Json> config) {
        if (config) rc = remoteWith(prefs, *config);
        else rc = std::make_unique<RemoteConfigService>(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
        svc = std::make_unique<SettingsService>(&prefs, rc.get(), &clock, &telemetry);
    }
    void store(const char* key, Json v) { prefs.values.insert(QString::fromLatin1(key), std::move(v)); }
    SavedSettings load() { return runTask(svc->loadSettings()); }
    SettingsSaveOutcome save(SavedSettings& s, SettingsService::SessionAlive alive = {}) {
        return runTask(svc->saveSettingsWithOutcome(s, std::move(alive)));
    }
    std::vector<PrefWrite> writesOf(const QStringList& keys) const {
        std::vector<PrefWrite> out;
        for (const auto& w : prefs.log)
            if (keys.contains(w.key)) out.push_back(w);
        return out;
    }
};

} // namespace qn::test
