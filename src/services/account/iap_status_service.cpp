/*
 * Keeps the in-app purchase status of one account in key-value storage and answers only for the
 * account now signed in. The two flags count only while the stored owner equals the current
 * e-mail, so publishing removes the owner first and writes it back last. Publishing and clearing
 * both run through _writes. Until enableStorageReads() has been called, reads give no value and
 * nothing is written. Listeners hear of that switch and of a clear, but not of a publish.
 */
#include "services/account/iap_status_service.h"

#include "core/log/log.h"
#include <QStringList>
#include "core/service_root.h"
#include "core/time/clock.h"
#include "storage/safe_storage_service.h"

namespace qn {

namespace {
const QString kOwner = QStringLiteral("iap_user_status_owner");
const QString kStatus = QStringLiteral("iap_user_status");
const QString kActive = QStringLiteral("iap_active_subscription");
const QString kStamp = QStringLiteral("iap_user_status_timestamp");
const QString kLabel = QStringLiteral("IapStatusService");
} // namespace

IapStatusService& IapStatusService::instance() {
    return RootInstance<IapStatusService>::get("IapStatusService");
}

void IapStatusService::enableStorageReads() {
    // Reads are switched on once; a repeated call does not notify the listeners again.
    if (_storageReadsEnabled) return;
    _storageReadsEnabled = true;
    notifyChanged();
}

void IapStatusService::notifyChanged() {
    // The counter rises before the listeners run, so they already see the new value.
    ++_changes;
    // Iterating over a copy lets a listener change the registrations during its call. An exception
    // from one does not keep the others from being called.
    auto listeners = _listeners;
    for (auto& [id, l] : listeners) {
        try {
            l();
        } catch (...) {
        }
    }
}

std::optional<QString> IapStatusService::currentAccountId() const {
    if (!_storageReadsEnabled || !_storage) return std::nullopt;
    const std::optional<QString> email = _storage->readString(QStringLiteral("currentUserEmail"), kLabel);
    if (!email || email->trimmed().isEmpty()) return std::nullopt;
    return email->trimmed().toLower();
}

// No value means unknown, which is different from a stored false. It is the answer when reads are
// off, nobody is signed in, the owner is another account or the entry is not a boolean.
std::optional<bool> IapStatusService::ownedBool(const char* key) const {
    if (!_storageReadsEnabled || !_storage) return std::nullopt;
    const std::optional<QString> account = currentAccountId();
    const std::optional<QString> owner = _storage->readString(kOwner, kLabel);
    if (!account || !owner || *owner != *account) return std::nullopt;
    const std::optional<Json> value = _storage->read(QString::fromLatin1(key), kLabel);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<bool> IapStatusService::isIapSubscriber() const {
    // Warns once per instance; the answer is no value in any case while reads are off.
    if (!_storageReadsEnabled && !_inertReported) {
        _inertReported = true;
        log::warn(QStringLiteral("IapStatusService: storage reads not enabled — IAP status is indeterminate, renewal-notice "
                                 "suppression is inert"));
    }
    return ownedBool("iap_user_status");
}
std::optional<bool> IapStatusService::hasActiveIapSubscription() const { return ownedBool("iap_active_subscription"); }

std::optional<qint64> IapStatusService::publishedAtMs() const {
    if (!_storageReadsEnabled || !_storage) return std::nullopt;
    const std::optional<Json> value = _storage->read(kStamp, kLabel);
    // The type is checked first because get() would throw on a text entry, for example.
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<qint64>();
}

Task<bool> IapStatusService::publishStatus(std::optional<bool> hasActiveSubscription, bool isIapUser, QString email) {
    const QString owner = email.trimmed().toLower();
    if (!_storageReadsEnabled || !_storage || !_clock || owner.isEmpty()) co_return false;
    // The values are captured by copy, since the work may start only after this coroutine has been
    // suspended.
    auto publish = [this, hasActiveSubscription, isIapUser, owner]() { return publishUnlocked(hasActiveSubscription, isIapUser, owner); };
    const bool landed = co_await _writes.run(publish);
    co_return landed;
}

Task<bool> IapStatusService::publishUnlocked(std::optional<bool> hasActiveSubscription, bool isIapUser, QString owner) {
    try {
        SafeStorageService& store = *_storage;
        // Without an owner, ownedBool() gives no value. If a later step fails, the mix of old and
        // new entries therefore stays invisible.
        const bool ownerRemoved = co_await store.removeBlocking(kOwner, kLabel);
        if (!ownerRemoved) co_return false;
        const bool status = co_await store.writeBlocking(kStatus, Json(isIapUser), kLabel);
        if (!status) co_return false;
        bool active = false;
        if (hasActiveSubscription) active = co_await store.writeBlocking(kActive, Json(*hasActiveSubscription), kLabel);
        else active = co_await store.removeBlocking(kActive, kLabel);
        if (!active) co_return false;
        const bool stamp = co_await store.writeBlocking(kStamp, Json(_clock->epochMs()), kLabel);
        if (!stamp) co_return false;
        // This write makes the new set readable, so it has to follow all the others.
        const bool ownerWritten = co_await store.writeBlocking(kOwner, Json(owner.toStdString()), kLabel);
        co_return ownerWritten;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("IapStatusService: publish failed: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

Task<> IapStatusService::clearCache() {
    if (_storageReadsEnabled && _storage) {
        auto clear = [this]() { return clearUnlocked(); };
        const bool done = co_await _writes.run(clear);
        (void)done;
    }
    // Listeners are told even when storage is off and nothing was removed.
    notifyChanged();
}

Task<bool> IapStatusService::clearUnlocked() {
    SafeStorageService& store = *_storage;
    // The owner goes first: once it is removed the flags no longer count, even if removing them
    // fails.
    const QStringList keys{kOwner, kStatus, kActive, kStamp};
    for (const QString& key : keys) {
        // The try block is inside the loop so that a failure on one key still lets the remaining
        // ones be removed.
        try {
            const bool removed = co_await store.removeBlocking(key, kLabel);
            if (!removed) log::warn(QStringLiteral("IapStatusService: clear left ") + key);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("IapStatusService: clear of ") + key + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return true;
}

} // namespace qn
