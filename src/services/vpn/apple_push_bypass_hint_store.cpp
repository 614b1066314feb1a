#include "services/vpn/apple_push_bypass_hint_store.h"

#include "core/log/log.h"
#include "storage/preferences_backend.h"

namespace qn {

ApplePushBypassHintStore::ApplePushBypassHintStore(PreferencesBackend& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {}

ApplePushBypassHintStore::~ApplePushBypassHintStore() { _scope.close(); }

void ApplePushBypassHintStore::publish(ApplePushBypassHintState state) {
    _state = state;
    emit changed();
}

void ApplePushBypassHintStore::ensureLoaded() {
    if (_loadStarted) return;
    _loadStarted = true;
    _scope.spawn(QStringLiteral("ApplePushBypassHintStore.load"), load());
}

Task<> ApplePushBypassHintStore::load() {
    try {
        const std::shared_ptr<PreferencesHandle> prefs = co_await _preferences.open(QStringLiteral("apple_push_bypass_hint_load"));
        if (!prefs) {
            log::warn(QStringLiteral("ApplePushBypassHintStore: preferences unavailable — the push-bypass hint stays suppressed for this session"));
            co_return;
        }
        const auto stored = prefs->get(QString::fromLatin1(kDismissedKey));
        // A dismissal made while the load ran stands.
        const bool dismissed = (stored && stored->is_boolean() && stored->get<bool>()) || _state.dismissed;
        publish({true, dismissed});
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("ApplePushBypassHintStore: load THREW (") + QString::fromUtf8(e.what()) +
                  QStringLiteral(") — the push-bypass hint stays suppressed for this session"));
    }
}

Task<> ApplePushBypassHintStore::dismiss() {
    publish({true, true});
    AsyncMutex::Lock turn = co_await _writes.lock();
    try {
        const QString label = QStringLiteral("apple_push_bypass_hint_write");
        const std::shared_ptr<PreferencesHandle> prefs = co_await _preferences.open(label);
        if (!prefs) {
            log::warn(QStringLiteral("ApplePushBypassHintStore: preferences unavailable — the dismissal holds for this session but was NOT persisted"));
            co_return;
        }
        const bool written = co_await prefs->setBool(QString::fromLatin1(kDismissedKey), true, label);
        if (!written)
            log::warn(QStringLiteral("ApplePushBypassHintStore: dismissal write REJECTED — it holds in memory for this session only and the "
                                     "hint can return after a restart"));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("ApplePushBypassHintStore: write failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
