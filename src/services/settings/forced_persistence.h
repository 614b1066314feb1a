#pragma once
// Which remote keys may be forced at all, and which stored preference keys an active force locks
// against a settings save. A forced value is what the client uses while the force lasts; it is
// never written over the user's stored value.
#include "core/json/json.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <span>
#include <vector>

namespace qn {

class RemoteConfigService;

// The 90 dotted keys that the operator may force, in order.
std::span<const char* const> forceOverridableKeys();
bool isForceOverridable(const QString& key);

struct ForcedPersistenceRule {
    const char* setting;
    std::vector<const char*> remoteKeys;
    std::vector<const char*> preferenceKeys;
    std::vector<const char*> preservedKeys;
};

// The 57 rules, in the order of the settings' fields.
const std::vector<ForcedPersistenceRule>& forcedPersistenceRules();

// Insertion-ordered set of texts.
class OrderedKeySet {
public:
    OrderedKeySet() = default;
    OrderedKeySet(std::initializer_list<QString> keys) {
        for (const auto& k : keys) insert(k);
    }
    bool insert(const QString& key);
    bool contains(const QString& key) const { return _index.contains(key); }
    bool isEmpty() const { return _keys.isEmpty(); }
    qsizetype size() const { return _keys.size(); }
    const QStringList& keys() const { return _keys; }
    bool operator==(const OrderedKeySet& o) const { return _keys == o._keys; }

private:
    QStringList _keys;
    QHash<QString, bool> _index;
};

class ForcedPersistencePolicy {
public:
    ForcedPersistencePolicy() = default;
    ForcedPersistencePolicy(OrderedKeySet settings, OrderedKeySet locked, OrderedKeySet preserved)
        : _lockedSettings(std::move(settings)),
          _lockedPreferenceKeys(std::move(locked)),
          _preservedPreferenceKeys(std::move(preserved)) {}

    static const ForcedPersistencePolicy& empty();
    // The forces active now; the empty policy when the service is not available.
    static ForcedPersistencePolicy capture(const RemoteConfigService* remote = nullptr);

    const OrderedKeySet& lockedSettings() const { return _lockedSettings; }
    const OrderedKeySet& lockedPreferenceKeys() const { return _lockedPreferenceKeys; }
    const OrderedKeySet& preservedPreferenceKeys() const { return _preservedPreferenceKeys; }
    bool isEmpty() const { return _lockedPreferenceKeys.isEmpty() && _preservedPreferenceKeys.isEmpty(); }

    ForcedPersistencePolicy unionWith(const ForcedPersistencePolicy& other) const;
    bool operator==(const ForcedPersistencePolicy&) const = default;

private:
    OrderedKeySet _lockedSettings;
    OrderedKeySet _lockedPreferenceKeys;
    OrderedKeySet _preservedPreferenceKeys;
};

// The stored values of the locked keys as read before a save's first write.
class ForcedPersistenceOverlay {
public:
    ForcedPersistenceOverlay() = default;
    ForcedPersistenceOverlay(ForcedPersistencePolicy policy, QHash<QString, Json> raw)
        : _policy(std::move(policy)), _raw(std::move(raw)) {}

    const ForcedPersistencePolicy& policy() const { return _policy; }
    bool locks(const QString& key) const { return _policy.lockedPreferenceKeys().contains(key); }
    bool suppressesRemoval(const QString& key) const { return _policy.preservedPreferenceKeys().contains(key); }
    std::optional<Json> rawFor(const QString& key) const {
        auto it = _raw.constFind(key);
        if (it == _raw.constEnd()) return std::nullopt;
        return *it;
    }

private:
    ForcedPersistencePolicy _policy;
    QHash<QString, Json> _raw;
};

// Settings-payload key to remote key (54 pairs, in the order of the fields), for settings sync.
const std::vector<std::pair<const char*, const char*>>& forcedSyncKeyMap();
// Payload keys that active forces lock for sync; empty on any failure.
OrderedKeySet forcedSyncKeys(const RemoteConfigService* remote = nullptr);

// Settings-payload keys that settings sync and export leave out.
const QStringList& remoteConfigOnlyKeys();  // 7
const QStringList& deviceLocalKeys();        // 3
void stripHiddenRcOnlyKeys(Json& settingsMap);
void stripDeviceLocalKeys(Json& settingsMap);

// The first remote key of the first rule that stores the preference key.
std::optional<QString> remoteKeyForBinding(const QString& preferenceKey);

} // namespace qn
