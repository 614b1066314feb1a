/*
 * Builds the subscription services on the root's clock, storage and App Store status, and gives
 * the cancellation mirror callbacks for the store, the signed-in e-mail and the session
 * generation.
 */
#include "app/wiring/subscriptions_wiring.h"

#include "app/wiring/app_parts.h"
#include "storage/auth_session_generation.h"
#include "storage/key_value_store.h"
#include "storage/secure_storage_service.h"

namespace qn {

namespace {

// A missing, null or whitespace-only entry counts as no e-mail; any other is returned untrimmed,
// so " a@b " keeps its spaces.
Task<std::optional<QString>> signedInEmail(SecureStorageService& keyring) {
    const std::map<QString, std::optional<QString>> credentials = co_await keyring.getCredentials();
    const auto it = credentials.find(QStringLiteral("email"));
    if (it == credentials.end() || !it->second || it->second->trimmed().isEmpty()) co_return std::nullopt;
    const QString email = *it->second;
    co_return email;
}

} // namespace

SubscriptionsWiring::SubscriptionsWiring(AppParts& root)
    : pendingCancellations([] { return KeyValueStore::shared(); }, root.clock,
                           [keyring = &root.storage.keyring] { return signedInEmail(*keyring); }, &AuthSessionGeneration::current),
      renewalNotice(root.clock, root.account.iapStatus, &root.storage.safeStorage),
      storeKit(store, root.clock) {}

} // namespace qn
