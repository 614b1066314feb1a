#pragma once
// The user's dismissals of the Direct Priority suggestion card: per node (by its dismissal key)
// and for every node, kept in the preferences store. Until the stored form has been read every
// card counts as dismissed; a write that fails keeps the change for this run.
#include "core/async/async_mutex.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qn {

class PreferencesBackend;

struct DirectPriorityCardDismissalState {
    bool loaded = false;
    QStringList dismissedNodeKeys;  // insertion order
    bool mutedGlobally = false;

    bool isSuppressed(const QString& key) const { return !loaded || mutedGlobally || dismissedNodeKeys.contains(key); }
    bool offersGlobalMute() const { return loaded && !dismissedNodeKeys.isEmpty(); }
};

class DirectPriorityCardDismissalStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kNodesKey = "directPriorityCardDismissedNodes";
    static constexpr const char* kMutedKey = "directPriorityCardMuted";

    explicit DirectPriorityCardDismissalStore(PreferencesBackend& preferences, QObject* parent = nullptr);
    ~DirectPriorityCardDismissalStore() override;

    const DirectPriorityCardDismissalState& state() const { return _state; }
    // Reads the stored dismissals once; later calls do nothing.
    void ensureLoaded();
    // Both publish at once and complete when their own write has ended.
    Task<> dismissNode(QString key);
    Task<> muteGlobally();

signals:
    void changed();

private:
    Task<> load();
    Task<> persist(DirectPriorityCardDismissalState state);
    void publish(DirectPriorityCardDismissalState state);

    PreferencesBackend& _preferences;
    DirectPriorityCardDismissalState _state;
    bool _loadStarted = false;
    AsyncMutex _writes;
    TaskScope _scope{QStringLiteral("DirectPriorityCardDismissalStore")};
};

} // namespace qn
