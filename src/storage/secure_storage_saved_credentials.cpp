// Remember-me and the remembered accounts of the sign-in screen, with the migration of the forms
// earlier versions stored (keyring entries, an obfuscated text in the preferences file).
#include "core/config/build_config.h"
#include "core/log/log.h"
#include "storage/preferences_backend.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"

#include <algorithm>
#include <stdexcept>

namespace qn {

namespace {
// Each of these names serves both as a key in the preferences store and as the name of the legacy
// entry reached through readValue and deleteValue. Renaming one would orphan the values already
// stored in both places.
const QString kRememberPref = QStringLiteral("remember_credentials_pref_v1");
const QString kSavedList = QStringLiteral("saved_credentials_v1");

// A missing store, an absent key and a value that is not a string all answer none, so callers move
// on to the legacy entry in each case.
std::optional<QString> storedText(const std::shared_ptr<PreferencesHandle>& store, const QString& key) {
    if (!store) return std::nullopt;
    const auto value = store->get(key);
    if (!value || !value->is_string()) return std::nullopt;
    return toQString(value->get<std::string>());
}

bool startsWithBracket(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace()) continue;
        return c == QLatin1Char('[');
    }
    return false;
}

// Used for comparing only: " Ann" and "ANN" both become "ann", while the list keeps the spelling
// the user typed, trimmed.
QString listKey(const QString& email) { return email.trimmed().toLower(); }
} // namespace

// An absent field and a null one both leave the default, but a wrong type throws. The object check
// is left to the caller.
SavedCredentialEntry SavedCredentialEntry::fromJson(const Json& json) {
    SavedCredentialEntry entry;
    const Json email = json.value("email", Json());
    const Json updatedAt = json.value("updatedAt", Json());
    if (!email.is_null() && !email.is_string()) throw std::invalid_argument("saved credential email is not a string");
    if (!updatedAt.is_null() && !updatedAt.is_number_integer())
        throw std::invalid_argument("saved credential updatedAt is not an integer");
    if (email.is_string()) entry.email = toQString(email.get<std::string>());
    if (updatedAt.is_number_integer()) entry.updatedAt = updatedAt.get<qint64>();
    return entry;
}

Json SavedCredentialEntry::toJson() const { return Json{{"email", toStd(email)}, {"updatedAt", updatedAt}}; }

QByteArray SecureStorageService::legacyObfuscationKey() {
    return BuildConfig::instance().string("legacyObfuscationKey").toUtf8();
}

// XOR with the key repeated over the text: with a 3-byte key, byte 4 is combined with key byte 4 %
// 3 = 1. The empty-key test must stay first, since the modulo would otherwise divide by zero.
std::optional<QString> SecureStorageService::decodeLegacyObfuscated(const QString& text, const QByteArray& key) {
    if (key.isEmpty()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Blank text decodes without error to zero bytes, so it needs its own test to answer none.
    if (!decoded || text.trimmed().isEmpty()) return std::nullopt;
    QByteArray bytes = *decoded;
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(uchar(bytes[i]) ^ uchar(key[i % key.size()]));
    // fromUtf8 does not fail on bad bytes but puts replacement characters in their place, so only
    // the round trip below reveals them.
    const QString result = QString::fromUtf8(bytes);
    // Invalid UTF-8 is not a value we ever wrote.
    if (result.toUtf8() != bytes) return std::nullopt;
    return result;
}

// Looks at the preferences first, then at the legacy entry, and answers true when neither holds a
// choice. A read may also write, because older forms are moved on the way.
Task<bool> SecureStorageService::getRememberCredentialsPreference() {
    auto store = co_await preferences();
    if (!store) co_return true;
    if (const auto text = storedText(store, kRememberPref)) {
        // The plain forms must be tested before decoding: "true" is itself well-formed Base64, for
        // three unrelated bytes.
        if (*text == QLatin1String("true") || *text == QLatin1String("false")) co_return *text != QLatin1String("false");
        const auto decoded = decodeLegacyObfuscated(*text, legacyObfuscationKey());
        if (decoded && (*decoded == QLatin1String("true") || *decoded == QLatin1String("false"))) {
            // Once rewritten in plain form, the value is caught by the first test on the next
            // call.
            co_await store->setString(kRememberPref, *decoded, QStringLiteral("secure_storage_remember_pref_migrate"));
            co_return *decoded != QLatin1String("false");
        }
        co_await store->remove(kRememberPref, QStringLiteral("secure_storage_remember_pref_remove_invalid"));
    }
    const auto legacy = co_await readValue(kRememberPref);
    if (!legacy) co_return true;
    // Written before the legacy entry is deleted, so an exception from the write leaves the old
    // value in place.
    co_await store->setString(kRememberPref, *legacy, QStringLiteral("secure_storage_remember_pref_migrate_legacy"));
    co_await deleteValue(kRememberPref);
    // Anything but "false" counts as true. A legacy "yes" answers true here; the next call finds
    // it in the preferences, drops it as invalid and answers true by default.
    co_return *legacy != QLatin1String("false");
}

Task<void> SecureStorageService::setRememberCredentialsPreference(bool remember) {
    auto store = co_await preferences();
    if (!store) co_return;
    co_await store->setString(kRememberPref, remember ? QStringLiteral("true") : QStringLiteral("false"),
                              QStringLiteral("secure_storage_remember_pref_save"));
}

// Without a preferences store the choice reads as true, so nothing is cleared.
// clearSavedCredentials swallows its own exceptions, so a failure there does not keep the removals
// below from being queued.
Task<void> SecureStorageService::clearCredentialsIfRememberDisabled() {
    try {
        const bool remember = co_await getRememberCredentialsPreference();
        if (remember) co_return;
        clearSessionCredentials();
        co_await clearPersistedCredentials();
        co_await clearSavedCredentials();
        if (_keyValue) {
            const QString caller = QStringLiteral("SecureStorageService.clearCredentialsIfRememberDisabled");
            for (const char* key : {"currentUserEmail", "products", "products_timestamp", "products_source_provider",
                                    "lastProductRefresh", "selectedProduct", "selectedProductDecryptFailCount", "selectedNode"})
                _keyValue->queueRemove(QString::fromLatin1(key), caller);
        }
    } catch (...) {
    }
}

// The guard governs the migration writes and deletes, not the reading: a refused guard still gets
// the list.
Task<QList<SavedCredentialEntry>> SecureStorageService::getSavedCredentials(AccountWriteGuard guard) {
    QList<SavedCredentialEntry> entries;
    try {
        auto store = co_await preferences();
        std::optional<QString> raw = storedText(store, kSavedList);
        if (raw && !startsWithBracket(*raw)) {
            const auto decoded = decodeLegacyObfuscated(*raw, legacyObfuscationKey());
            if (decoded && startsWithBracket(*decoded)) {
                if (guard.permits(QStringLiteral("saved-list obfuscated-form rewrite")))
                    co_await store->setString(kSavedList, *decoded, QStringLiteral("secure_storage_saved_credentials_migrate"));
                // Taken whether or not the rewrite was permitted, so the decoded list is returned
                // either way.
                raw = decoded;
            } else {
                if (guard.permits(QStringLiteral("saved-list invalid-value drop")))
                    co_await store->remove(kSavedList, QStringLiteral("secure_storage_saved_credentials_remove_invalid"));
                raw.reset();
            }
        }
        // Reached only when the preferences gave no usable list. A stored "[]" counts as one, so
        // the legacy entry is then left alone.
        if (!raw) {
            raw = co_await readValue(kSavedList);
            if (raw) {
                if (store && guard.permits(QStringLiteral("saved-list legacy migration write")))
                    co_await store->setString(kSavedList, *raw, QStringLiteral("secure_storage_saved_credentials_migrate_legacy"));
                if (guard.permits(QStringLiteral("saved-list legacy migration delete"))) co_await deleteValue(kSavedList);
            }
        }
        if (!raw || raw->isEmpty()) co_return entries;
        const auto parsed = parseJson(raw->toUtf8());
        if (!parsed || !parsed->is_array()) co_return entries;
        for (const Json& element : *parsed) {
            if (!element.is_object()) continue;
            // Elements that are not objects are skipped, but a field of the wrong type throws, and
            // the handler below then empties the whole list.
            SavedCredentialEntry entry = SavedCredentialEntry::fromJson(element);
            if (!entry.email.isEmpty()) entries.append(entry);
        }
        // Newest first, with ties kept in stored order: times 5, 9, 5 become 9 and then the two 5s
        // as they stood.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const SavedCredentialEntry& a, const SavedCredentialEntry& b) { return a.updatedAt > b.updatedAt; });
    } catch (...) {
        entries.clear();
    }
    co_return entries;
}

Task<void> SecureStorageService::writeSavedListRaw(QString json, AccountWriteGuard guard) {
    auto store = co_await preferences();
    if (!store || !guard.permits(QStringLiteral("saved-list write"))) co_return;
    co_await store->setString(kSavedList, json, QStringLiteral("secure_storage_saved_credentials_write"));
}

// Both places must be emptied: a legacy entry left behind would be migrated back by the next
// getSavedCredentials, and the removed accounts would return.
Task<void> SecureStorageService::deleteSavedListRaw(AccountWriteGuard guard) {
    auto store = co_await preferences();
    if (store) {
        if (!guard.permits(QStringLiteral("saved-list preferences delete"))) co_return;
        co_await store->remove(kSavedList, QStringLiteral("secure_storage_saved_credentials_delete"));
    }
    // Asked again because the removal above suspends, and the earlier permission covered only that
    // step.
    if (!guard.permits(QStringLiteral("saved-list legacy delete"))) co_return;
    const bool deleted = co_await deleteValue(kSavedList);
    if (!deleted) log::warn(QStringLiteral("\u26a0\ufe0f Legacy saved-credential entry delete failed: keyring refused the delete"));
}

Task<void> SecureStorageService::upsertSavedCredential(QString email, AccountWriteGuard guard) {
    try {
        const QString key = listKey(email);
        if (key.isEmpty()) co_return;
        if (!guard.permits(QStringLiteral("saved-credential list read"))) co_return;
        QList<SavedCredentialEntry> entries = co_await getSavedCredentials(guard);
        entries.removeIf([&](const SavedCredentialEntry& e) { return listKey(e.email) == key; });
        const qint64 now = _clock.epochMs();
        // The list arrives newest first, so putting the new entry in front keeps the order without
        // another sort, and trimming from the end drops the oldest.
        entries.prepend(SavedCredentialEntry{email.trimmed(), now});
        while (entries.size() > kMaxSavedCredentials) entries.removeLast();
        if (!guard.permits(QStringLiteral("saved-credential list write"))) co_return;
        Json list = Json::array();
        for (const auto& e : entries) list.push_back(e.toJson());
        co_await writeSavedListRaw(QString::fromUtf8(dumpJsonBytes(list)), guard);
    } catch (...) {
        // The failure is recorded and not rethrown, so callers cannot tell from this method that
        // the list was left unchanged.
        if (_preferences)
            _preferences->recordFailure(QStringLiteral("secure_storage_saved_credentials_upsert"),
                                        describeException(std::current_exception()), QStringLiteral("SecureStorageService"));
    }
}

Task<void> SecureStorageService::deleteSavedCredential(QString email) {
    try {
        const QString key = listKey(email);
        QList<SavedCredentialEntry> entries = co_await getSavedCredentials();
        entries.removeIf([&](const SavedCredentialEntry& e) { return listKey(e.email) == key; });
        // Removing the last account deletes the stored list, legacy entry included, rather than
        // writing "[]".
        if (entries.isEmpty()) {
            co_await deleteSavedListRaw(AccountWriteGuard::userInitiated());
            co_return;
        }
        Json list = Json::array();
        for (const auto& e : entries) list.push_back(e.toJson());
        co_await writeSavedListRaw(QString::fromUtf8(dumpJsonBytes(list)), AccountWriteGuard::userInitiated());
    } catch (...) {
        if (_preferences)
            _preferences->recordFailure(QStringLiteral("secure_storage_saved_credentials_delete"),
                                        describeException(std::current_exception()), QStringLiteral("SecureStorageService"));
    }
}

Task<void> SecureStorageService::clearSavedCredentials(AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("saved-credential list clear"))) co_return;
    try {
        co_await deleteSavedListRaw(guard);
    } catch (...) {
    }
}

// Without a guard for this result neither the callback nor the list update runs. The callback runs
// before the list update, and if it throws, the list is not touched. True means the save was
// accepted, not that the list was written, since upsertSavedCredential keeps its failures to
// itself.
Task<bool> SecureStorageService::applyAcceptedSaveBookkeeping(QString email, std::function<void()> onAccepted,
                                                              CredentialSaveResult result) {
    const auto guard = ownershipForAcceptedSave(result);
    if (!guard) co_return false;
    if (onAccepted) onAccepted();
    co_await upsertSavedCredential(email, *guard);
    co_return true;
}

} // namespace qn
