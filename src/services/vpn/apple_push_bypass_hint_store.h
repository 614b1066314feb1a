#pragma once
// Whether the user dismissed the hint that Apple push bypasses the tunnel, kept in the preferences
// store. Until the stored answer has been read the hint stays hidden; a dismissal holds for the run
// even when its write fails. Writes run one after another.
#include "core/async/async_mutex.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QObject>

namespace qn {

class PreferencesBackend;

struct ApplePushBypassHintState {
    bool loaded = false;
    bool dismissed = false;
};

class ApplePushBypassHintStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kDismissedKey = "applePushBypassHintDismissed";

    explicit ApplePushBypassHintStore(PreferencesBackend& preferences, QObject* parent = nullptr);
    ~ApplePushBypassHintStore() override;

    const ApplePushBypassHintState& state() const { return _state; }
    // Reads the stored answer once; later calls do nothing.
    void ensureLoaded();
    // Publishes at once; completes when its own write has ended.
    Task<> dismiss();

signals:
    void changed();

private:
    Task<> load();
    void publish(ApplePushBypassHintState state);

    PreferencesBackend& _preferences;
    ApplePushBypassHintState _state;
    bool _loadStarted = false;
    AsyncMutex _writes;
    TaskScope _scope{QStringLiteral("ApplePushBypassHintStore")};
};

} // namespace qn
