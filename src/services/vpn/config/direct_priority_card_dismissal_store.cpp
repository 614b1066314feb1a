/*
 * Keeps the card dismissals in memory and mirrors them to the preferences store. ensureLoaded
 * starts one background load, which merges the stored record into the current state. Dismissing or
 * muting copies the state, changes the copy, publishes it and only then writes it out, so
 * listeners do not wait for storage. All changes to the state go through publish, and writes queue
 * on a mutex.
 */
#include "services/vpn/config/direct_priority_card_dismissal_store.h"

#include "core/json/json.h"
#include "core/log/log.h"
#include "storage/preferences_backend.h"

namespace qn {

DirectPriorityCardDismissalStore::DirectPriorityCardDismissalStore(PreferencesBackend& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {}

// The destructor body runs before the members are destroyed, so the scope is closed while the
// state and the preferences reference that load() uses still exist.
DirectPriorityCardDismissalStore::~DirectPriorityCardDismissalStore() { _scope.close(); }

// Each published state counts as loaded, whatever the caller passed in. The member is replaced
// before the signal, so a slot that calls state() sees the new value.
void DirectPriorityCardDismissalStore::publish(DirectPriorityCardDismissalState state) {
    state.loaded = true;
    _state = std::move(state);
    emit changed();
}

void DirectPriorityCardDismissalStore::ensureLoaded() {
    if (_loadStarted) return;
    // Set before the load is spawned and not reset on failure, so a load that fails is not tried
    // again by this object.
    _loadStarted = true;
    _scope.spawn(QStringLiteral("DirectPriorityCardDismissalStore.load"), load());
}

Task<> DirectPriorityCardDismissalStore::load() {
    const char* stays = " — the diagnostic card stays suppressed for this session";
    try {
        const std::shared_ptr<PreferencesHandle> prefs = co_await _preferences.open(QStringLiteral("direct_priority_card_dismissals_load"));
        if (!prefs) {
            log::warn(QStringLiteral("DirectPriorityCardDismissalStore: preferences unavailable") + stays);
            co_return;
        }
        DirectPriorityCardDismissalState loaded;
        // The list is stored as a string holding JSON text. A value of another type is read as
        // empty text and counts as no stored dismissals.
        if (const auto raw = prefs->get(QString::fromLatin1(kNodesKey))) {
            const QString text = raw->is_string() ? toQString(raw->get<std::string>()) : QString();
            if (!text.isEmpty()) {
                // With exceptions switched off, malformed text yields a discarded value, which is
                // not an array and so takes the same exit as valid JSON of the wrong shape.
                const Json list = Json::parse(text.toStdString(), nullptr, false);
                if (!list.is_array()) {
                    log::warn(QStringLiteral("DirectPriorityCardDismissalStore: stored dismissals are not a JSON list — the record is "
                                             "unreadable, so the diagnostic card stays suppressed for this session"));
                    co_return;
                }
                for (const Json& e : list) {
                    // Entries that are not strings are kept by their JSON text, so the number 12
                    // becomes the key "12". Nulls, empty keys and duplicates are dropped.
                    const QString key = e.is_string() ? toQString(e.get<std::string>()) : e.is_null() ? QString() : toQString(e.dump());
                    if (!key.isEmpty() && !loaded.dismissedNodeKeys.contains(key)) loaded.dismissedNodeKeys << key;
                }
            }
        }
        if (const auto muted = prefs->get(QString::fromLatin1(kMutedKey)); muted && muted->is_boolean()) loaded.mutedGlobally = muted->get<bool>();
        // A dismissal made while the load ran is kept beside the stored ones.
        if (_state.loaded) {
            for (const QString& k : _state.dismissedNodeKeys)
                if (!loaded.dismissedNodeKeys.contains(k)) loaded.dismissedNodeKeys << k;
            // Either side can set the mute: a stored false does not undo a mute made during the
            // load.
            loaded.mutedGlobally = loaded.mutedGlobally || _state.mutedGlobally;
        }
        publish(std::move(loaded));
    } catch (const std::exception& e) {
        // The exception ends here, so a failed load publishes nothing and does not pass an error
        // to the scope.
        log::warn(QStringLiteral("DirectPriorityCardDismissalStore: load THREW (") + QString::fromUtf8(e.what()) + ")" + stays);
    }
}

// The key is taken by value because a coroutine can outlive its caller's argument. A key already
// present is not added twice, but the state is still published and written again.
Task<> DirectPriorityCardDismissalStore::dismissNode(QString key) {
    if (key.isEmpty()) co_return;
    DirectPriorityCardDismissalState next = _state;
    if (!next.dismissedNodeKeys.contains(key)) next.dismissedNodeKeys << key;
    publish(next);
    co_await persist(_state);
}

Task<> DirectPriorityCardDismissalStore::muteGlobally() {
    DirectPriorityCardDismissalState next = _state;
    next.mutedGlobally = true;
    publish(next);
    co_await persist(_state);
}

// Writes run one after another in call order, each with the whole state published when asked.
Task<> DirectPriorityCardDismissalStore::persist(DirectPriorityCardDismissalState state) {
    // Held across every co_await below until the coroutine ends. Without it two writes could
    // interleave and leave the node list of one beside the mute flag of another.
    AsyncMutex::Lock turn = co_await _writes.lock();
    try {
        const std::shared_ptr<PreferencesHandle> prefs = co_await _preferences.open(QStringLiteral("direct_priority_card_dismissals_write"));
        if (!prefs) {
            log::warn("DirectPriorityCardDismissalStore: preferences unavailable — the dismissal holds for this session but was NOT persisted");
            co_return;
        }
        Json list = Json::array();
        // The state is this call's own copy, so a dismissal published while the write waits its
        // turn does not alter what is written here.
        for (const QString& k : state.dismissedNodeKeys) list.push_back(k.toStdString());
        const bool nodes = co_await prefs->setString(QString::fromLatin1(kNodesKey), QString::fromStdString(list.dump()),
                                                     QStringLiteral("direct_priority_card_dismissals_write"));
        const bool muted = co_await prefs->setBool(QString::fromLatin1(kMutedKey), state.mutedGlobally,
                                                   QStringLiteral("direct_priority_card_mute_write"));
        // The two keys are written separately and the second is tried even if the first was
        // rejected, so one may be stored without the other.
        if (!nodes || !muted)
            log::warn(QStringLiteral("DirectPriorityCardDismissalStore: dismissal write REJECTED (nodes=%1 muted=%2) — it holds in memory for "
                                     "this session only and the card can return after a restart")
                          .arg(QString::fromLatin1(nodes ? "true" : "false"), QString::fromLatin1(muted ? "true" : "false")));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("DirectPriorityCardDismissalStore: write failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
