#pragma once
// The platform keyring (Secret Service through QtKeychain) behind a small interface. When the
// keyring cannot store a value, the value is held in memory for this session only.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "storage/account_write_guard.h"

#include <QList>

#include <QString>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

// Why a keyring exchange failed.
enum class KeyringFailure {
    failed,        // the service answered and refused or broke
    unavailable,   // no keyring service at all (no Secret Service on the session bus)
    notAnswering,  // the service is there but did not answer within the exchange's bound
    locked,        // the keyring stays locked: its unlock prompt was cancelled or could not be shown
    noEncryption,  // the service would not open an encrypted transfer; no secret is sent in the clear
};

class KeyringError : public std::runtime_error {
public:
    KeyringError(const QString& message, bool backendUnavailable)
        : KeyringError(message, backendUnavailable ? KeyringFailure::unavailable : KeyringFailure::failed) {}
    KeyringError(const QString& message, KeyringFailure kind) : std::runtime_error(message.toStdString()), _kind(kind) {}
    // No keyring service answers at all (no Secret Service on the session bus).
    bool backendUnavailable() const { return _kind == KeyringFailure::unavailable; }
    KeyringFailure kind() const { return _kind; }

private:
    KeyringFailure _kind;
};

class KeyringBackend {
public:
    virtual ~KeyringBackend() = default;
    // nullopt: no entry. Throws KeyringError.
    virtual Task<std::optional<QString>> read(QString key) = 0;
    virtual Task<void> write(QString key, QString value) = 0;
    // Removing an absent entry succeeds.
    virtual Task<void> remove(QString key) = 0;
};

class QtKeychainBackend final : public KeyringBackend {
public:
    explicit QtKeychainBackend(QString service = QStringLiteral("com.zelquist.quorbixnet"), int timeoutMs = 15000)
        : _service(std::move(service)), _timeoutMs(timeoutMs) {}
    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;
    Task<void> remove(QString key) override;

private:
    QString _service;
    int _timeoutMs;
};

class PreferencesBackend;
class PreferencesHandle;
class SafeStorageService;

struct CredentialReadResult {
    std::optional<QString> email;
    std::optional<QString> password;
    bool isTransientFailure = false;
    bool shouldRetryLater() const { return isTransientFailure && (!email || !password); }
    // Set when the keyring could not be read (the answer then comes from this run's memory, or is
    // none): why a stored sign-in was not found.
    std::optional<KeyringFailure> keyringFailure;
};

struct StoredCredentialsStatus {
    bool hasCredentials = false;
    bool isTransientFailure = false;
    std::optional<KeyringFailure> keyringFailure;
};

struct RequiredCredentials {
    QString email;
    QString password;
};

enum class CredentialSaveOutcome { saved, supersededBySuccessor };

struct CredentialSaveResult {
    CredentialSaveOutcome outcome = CredentialSaveOutcome::saved;
    quint64 generation = 0;
    std::optional<QString> refusedAt;
    // False when the keyring refused the pair and it lives in memory for this run only.
    bool persisted = false;
    static CredentialSaveResult supersededDuringSave();
};

// Raised by sign-in when its credentials could not be committed.
class CredentialPersistenceException : public std::runtime_error {
public:
    explicit CredentialPersistenceException(std::exception_ptr error);
    std::exception_ptr error;
    quint64 generation;
    quint64 commitEpoch;
    bool stillOwnsSession() const;
};

// One remembered account of the sign-in screen: never a password.
struct SavedCredentialEntry {
    QString email;
    qint64 updatedAt = 0;
    // A field of another type throws std::invalid_argument.
    static SavedCredentialEntry fromJson(const Json& json);
    Json toJson() const;
};

class SecureStorageService {
public:
    static constexpr int kMaxSavedCredentials = 10;

    // The root's; fails loudly without one.
    static SecureStorageService& instance();
    // The clock stamps the remembered accounts; unset backend: the platform keyring.
    explicit SecureStorageService(Clock& clock, std::shared_ptr<KeyringBackend> backend = {});
    // A copy would split the session's credentials in two.
    SecureStorageService(const SecureStorageService&) = delete;
    SecureStorageService& operator=(const SecureStorageService&) = delete;

    // Keyring errors propagate; with no entry (or no keyring service at all) the session fallback
    // answers, none when it holds nothing.
    Task<std::optional<QString>> readValueOrThrow(QString key);
    // Never throws: a failed keyring write keeps the value in the session fallback.
    Task<void> writeValue(QString key, QString value);
    // Never throws: keyring errors and absence both give the session fallback's value.
    Task<std::optional<QString>> readValue(QString key);
    // Never throws; answers false when the keyring entry could not be deleted.
    Task<bool> deleteValue(QString key);

    // The preferences store (legacy purge) and key-value store (signed-in e-mail), from the root.
    void setPreferences(PreferencesBackend* preferences) {
        _preferences = preferences;
        _preferencesHandle.reset();
    }
    void setKeyValueStore(SafeStorageService* store) { _keyValue = store; }

    // The session credential cache: a changed pair begins a new session generation.
    void cacheSessionCredentials(const QString& email, const QString& password);
    bool hydrateSessionCredentials(const QString& email, const QString& password, quint64 generation);
    void clearSessionCredentials();

    Task<CredentialReadResult> getCredentialsWithStatus();
    Task<std::map<QString, std::optional<QString>>> getCredentials();
    Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus();
    Task<bool> hasStoredCredentials();
    // Throws std::runtime_error with a message for the screen.
    Task<RequiredCredentials> requireCredentials(bool allowSafeStorageFallback = true);
    Task<CredentialSaveResult> saveCredentials(QString email, QString password,
                                               std::optional<quint64> hydrationGeneration = std::nullopt);
    std::optional<AccountWriteGuard> ownershipForAcceptedSave(const CredentialSaveResult& result) const;
    // Both answer false when a keyring entry could not be deleted (it may remain on disk).
    Task<bool> clearPersistedCredentials(AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    Task<bool> clearCredentials(AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    Task<void> clearCredentialsIfEmailMatches(QString email);

    // --- remember-me and the remembered accounts (preferences store)
    Task<bool> getRememberCredentialsPreference();
    Task<void> setRememberCredentialsPreference(bool remember);
    Task<void> clearCredentialsIfRememberDisabled();
    Task<QList<SavedCredentialEntry>> getSavedCredentials(AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    Task<void> upsertSavedCredential(QString email, AccountWriteGuard guard);
    Task<void> deleteSavedCredential(QString email);
    Task<void> clearSavedCredentials(AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    // The callback runs (and the account is remembered) only while the save still owns the session.
    Task<bool> applyAcceptedSaveBookkeeping(QString email, std::function<void()> onAccepted, CredentialSaveResult result);
    // Values earlier versions wrote: Base64 of the UTF-8 bytes XOR-ed with the key; none when it
    // does not decode (or no key is configured).
    static std::optional<QString> decodeLegacyObfuscated(const QString& text, const QByteArray& key);
    bool fallbackActive() const { return _fallbackActive; }

    bool heldInSessionOnly(const QString& key) const { return _session.count(key) > 0; }

    // Key-value entry of a sign-out whose keyring clear failed: until a clear (or a sign-in's own
    // save) succeeds, the keyring's pair is never read, so that session is never restored.
    static constexpr const char* kPendingKeyringClearKey = "pendingKeyringClear";
    bool keyringClearPending() const;

private:
    // Removes one entry of the pair; false when it may still be in the keyring.
    Task<bool> removePairEntry(QString key);
    // The keyring's pair alone (this run's memory stays); records a failure for the next start.
    Task<bool> clearKeyringPair(AccountWriteGuard guard);
    void recordKeyringClear(bool cleared);
    Task<std::shared_ptr<PreferencesHandle>> preferences();
    Task<void> purgeLegacyFallback();
    Task<CredentialReadResult> readStoredPair();
    Task<void> writeSavedListRaw(QString json, AccountWriteGuard guard);
    Task<void> deleteSavedListRaw(AccountWriteGuard guard);
    static QByteArray legacyObfuscationKey();
    std::optional<std::pair<QString, QString>> usableFallbackPair() const;

    std::shared_ptr<KeyringBackend> _backend;
    std::map<QString, QString> _session;
    PreferencesBackend* _preferences = nullptr;
    std::shared_ptr<PreferencesHandle> _preferencesHandle;
    SafeStorageService* _keyValue = nullptr;
    Clock& _clock;
    std::optional<QString> _sessionEmail;
    std::optional<QString> _sessionPassword;
    bool _fallbackActive = false;
    bool _purgeAttempted = false;
    // The keyring held this account's pair in this run (read from it or written to it): a keyring
    // that cannot be reached at sign-out then still holds it.
    bool _keyringHeldPair = false;
};

} // namespace qn
