/*
 * Stores the sign-in pair and single named values in the platform keyring, and falls back to
 * memory for this run when the keyring refuses. QtKeychainBackend talks to the keyring, either
 * directly over the session bus or through QtKeychain jobs, and reports trouble as KeyringError.
 * SecureStorageService sits on top with two layers of memory: the session's cached pair, which
 * answers first, and the _session map, which holds what the keyring could not take. Since each
 * keyring call suspends, saves and clears ask again before their later steps whether they still
 * own the session. A clear that fails is recorded in the key-value store and finished before the
 * pair is next read from the keyring.
 */
#include "storage/secure_storage_service.h"

#include "core/async/resume.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "storage/keyring_notice.h"
#include "storage/secret_service_client.h"
#include "storage/preferences_backend.h"
#include "storage/safe_storage_service.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <qt6keychain/keychain.h>

#include <array>
#include <memory>
#include <chrono>

namespace qn {

namespace {
// True when a Secret Service is running or can be started on the session bus.
bool secretServiceReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name)) return true;
    // A service that is not running may still be started by the bus on demand, so the absence of a
    // registered owner does not yet mean that no keyring exists.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

// Sorts a job's error into "unavailable" or "failed". OtherError is ambiguous, so the bus decides:
// with a Secret Service running or startable it counts as failed, without one as unavailable.
// Callers depend on the difference, because an unavailable keyring lets readValueOrThrow answer
// from memory while a failed one makes it throw.
KeyringError errorOf(const QKeychain::Job& job) {
    const auto code = job.error();
    const bool unavailable = code == QKeychain::NoBackendAvailable || code == QKeychain::NotImplemented ||
                             (code == QKeychain::OtherError && !secretServiceReachable());
    return KeyringError(QStringLiteral("keyring error %1: %2").arg(int(code)).arg(job.errorString()), unavailable);
}

// Starts a job and waits for its end within the limit. A job that outlives the limit deletes
// itself whenever it ends; one that ended is the caller's to read and settle.
// A negative limit waits for the job's end (it asks the person something).
Task<void> runJob(QKeychain::Job* job, int timeoutMs, QString timeoutText) {
    // A job deletes itself after finishing by default; the caller still has to read its error and
    // text after the wait, so it must outlive its own signal.
    job->setAutoDelete(false);
    // With the fallback off, a job that finds no keyring ends in an error instead of writing the
    // secret to plain settings.
    job->setInsecureFallback(false);
    job->start();
    if (timeoutMs < 0) {
        co_await qCoro(job, &QKeychain::Job::finished);
        co_return;
    }
    // The timed wait gives an empty optional when the limit passes before the signal arrives.
    auto finished = co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    if (!finished) {
        // The throw below skips the caller's settleJob, so nobody else would delete the job. It
        // cannot be deleted here, since it is still running.
        job->setAutoDelete(true);
        throw KeyringError(timeoutText, KeyringFailure::notAnswering);
    }
}

// Deletes an ended job and throws its error; a missing entry is no error where notFoundIsFine.
void settleJob(QKeychain::Job* job, bool notFoundIsFine) {
    // The error is copied out of the job before deletion is scheduled, and thrown after it, so the
    // failing path releases the job too. Each ended job must pass through here exactly once, and
    // its text must be read before.
    const auto code = job->error();
    std::optional<KeyringError> failure;
    if (code != QKeychain::NoError && !(notFoundIsFine && code == QKeychain::EntryNotFound)) failure = errorOf(*job);
    job->deleteLater();
    if (failure) throw *failure;
}

// An awaitable that always suspends, because await_ready answers false, and hands the coroutine to
// resumeLater to be continued.
struct LaterTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeLater(handle); }
    void await_resume() const noexcept {}
};

// QtKeychain on a KDE session keeps its entries in KWallet, not in the Secret Service.
bool kdeSession() {
    // Both variables are joined into one text so that a single search covers them; the colon keeps
    // the end of one and the start of the other from forming a match together.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP") + u':' + qEnvironmentVariable("DESKTOP_SESSION");
    return desktop.contains(QLatin1String("kde"), Qt::CaseInsensitive) ||
           desktop.contains(QLatin1String("plasma"), Qt::CaseInsensitive) || qEnvironmentVariableIsSet("KDE_SESSION_VERSION");
}

// QtKeychain loads libsecret with GLib and GIO (about 3 MB resident) at its first use, and GLib
// is never unloaded: the entries go over the process's own session bus instead, and QtKeychain
// answers only what that path cannot (a KDE session, no default collection, no encrypted transfer).
bool secretServiceFirst() { return QDBusConnection::sessionBus().isConnected() && !kdeSession(); }
} // namespace

// Takes one of three routes: no session bus fails as unavailable, a usable Secret Service is asked
// directly, and otherwise a QtKeychain job reads the entry. An absent entry gives nullopt on the
// job route, while other job errors throw.
Task<std::optional<QString>> QtKeychainBackend::read(QString key) {
    // Copies: nothing of the backend is read across a suspension.
    const QString service = _service;
    const int timeoutMs = _timeoutMs;
    if (!QDBusConnection::sessionBus().isConnected()) {
        // Without a session bus no keyring backend can answer. The library's failure came on a
        // later turn of the event loop; callers keep that order.
        const LaterTurn laterTurn;
        co_await laterTurn;
        throw KeyringError(QStringLiteral("keyring error: no session bus"), true);
    }
    if (secretServiceFirst()) {
        // The Secret Service answers or fails here: nothing of it goes to the library, which would
        // fall back to a transfer in the clear.
        const secret_service::ReadResult direct = co_await secret_service::readEntry(service, key, timeoutMs);
        co_return direct.value;
    }
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    co_await runJob(job, timeoutMs, QStringLiteral("keyring read timed out"));
    std::optional<QString> value;
    // The text is taken before settleJob gives the job up. With EntryNotFound the value stays
    // empty and settleJob, told that this is fine, does not throw.
    if (job->error() == QKeychain::NoError) value = job->textData();
    settleJob(job, true);
    co_return value;
}

// Tries the Secret Service first when it applies, and turns to the library when that answers with
// an outcome other than done. An exception from the direct write leaves this method at once, so
// the library is not tried after a failure.
Task<void> QtKeychainBackend::write(QString key, QString value) {
    const QString service = _service;
    const int timeoutMs = _timeoutMs;
    bool unbounded = false;
    if (secretServiceFirst()) {
        const secret_service::Outcome outcome = co_await secret_service::writeEntry(service, key, value, timeoutMs);
        if (outcome == secret_service::Outcome::done) co_return;
        // The library creates the default collection, asking the person for its password: that
        // wait is theirs (the library bounds its own bus calls).
        unbounded = true;
    }
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(value);
    if (unbounded) {
        // The scope object lives in this block across the wait and ends with it, also when the
        // job's wait throws, so the unlock notice covers just the time the person may be asked.
        const KeyringWaitScope asking(KeyringWait::unlock);
        co_await runJob(job, -1, QString());
    } else {
        co_await runJob(job, timeoutMs, QStringLiteral("keyring write timed out"));
    }
    // Unlike in read and remove, "not found" counts as an error here, since a write that ends that
    // way has stored nothing.
    settleJob(job, false);
}

// Removes through the Secret Service where that applies. On the library route a reported success
// is not taken at its word: the entry is looked up afterwards, and one that is still there turns
// into an error.
Task<void> QtKeychainBackend::remove(QString key) {
    const QString service = _service;
    const int timeoutMs = _timeoutMs;
    if (secretServiceFirst()) {
        co_await secret_service::removeEntry(service, key, timeoutMs);
        co_return;
    }
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    co_await runJob(job, timeoutMs, QStringLiteral("keyring delete timed out"));
    // Kept now because settleJob schedules the job's deletion; the answer decides below whether a
    // second look through the library is needed.
    const bool notFound = job->error() == QKeychain::EntryNotFound;
    settleJob(job, true);
    // The library reports success, or "not found", also when it could not reach the item (a locked
    // one whose unlock prompt could not be shown): the entry counts as gone only when the Secret
    // Service, asked directly, holds no item for it, and a library read finds nothing either.
    const std::optional<bool> present = co_await secret_service::entryPresent(service, key, timeoutMs);
    // The answer has three states. Comparing with true throws just when an item was found; both
    // "no item" and "could not tell" (an empty optional) go on to the checks below.
    if (present == true) throw KeyringError(QStringLiteral("keyring error: the entry is still there after its removal"), false);
    // A delete that reported success is done at this point. One that reported "not found" is
    // confirmed by a library read, as the entry may merely have been out of reach.
    if (!notFound) co_return;
    auto* check = new QKeychain::ReadPasswordJob(service);
    check->setKey(key);
    co_await runJob(check, timeoutMs, QStringLiteral("keyring delete could not be confirmed"));
    // Three ends are possible: EntryNotFound confirms the removal, NoError means the entry can
    // still be read and throws below, and another error is thrown by settleJob, leaving the
    // removal unconfirmed.
    const auto code = check->error();
    settleJob(check, true);
    if (code == QKeychain::NoError)
        throw KeyringError(QStringLiteral("keyring error: the entry is still there after its removal"), false);
}

SecureStorageService& SecureStorageService::instance() {
    return RootInstance<SecureStorageService>::get("SecureStorageService");
}

// A null backend selects the platform keyring; passing one replaces it for the whole life of the
// service.
SecureStorageService::SecureStorageService(Clock& clock, std::shared_ptr<KeyringBackend> backend)
    : _backend(backend ? std::move(backend) : std::make_shared<QtKeychainBackend>()), _clock(clock) {}

namespace {
// The first two names are the keyring entries of the pair. The two fallback names serve twice: as
// keys of the in-memory _session map, and as keys that purgeLegacyFallback removes from the
// preferences file.
const QString kEmail = QStringLiteral("secure_email");
const QString kPassword = QStringLiteral("secure_password");
const QString kFallbackEmail = QStringLiteral("fallback_email_encrypted");
const QString kFallbackPassword = QStringLiteral("fallback_password_encrypted");

QString normalizedEmail(const std::optional<QString>& email) { return email ? email->trimmed().toLower() : QString(); }

// A keyring entry as it was before a save: known is false when it could not be read.
struct Snapshot {
    bool known = false;
    // Known without a value means that the entry was absent, so a rollback removes it. Not known
    // means that a rollback must leave the entry alone.
    std::optional<QString> value;
};
} // namespace

CredentialSaveResult CredentialSaveResult::supersededDuringSave() {
    return {CredentialSaveOutcome::supersededBySuccessor, AuthSessionGeneration::current(),
            QStringLiteral("non-persisting credential clear"), false};
}

// The base class is initialised before the members, so the text is made from e before e is moved
// into error. Generation and commit epoch are those at the moment of construction, for
// stillOwnsSession to compare with later.
CredentialPersistenceException::CredentialPersistenceException(std::exception_ptr e)
    : std::runtime_error(describeException(e).toStdString()), error(std::move(e)),
      generation(AuthSessionGeneration::current()), commitEpoch(AuthSessionGeneration::commitEpoch()) {}

// Both numbers must be unchanged: a new session or a newer commit each ends this exception's claim
// on the session.
bool CredentialPersistenceException::stillOwnsSession() const {
    return generation == AuthSessionGeneration::current() && commitEpoch == AuthSessionGeneration::commitEpoch();
}

// Opens the preferences file at first need and keeps the handle. The answer is null when no
// preferences backend was set, so callers must check it.
Task<std::shared_ptr<PreferencesHandle>> SecureStorageService::preferences() {
    if (_preferencesHandle || !_preferences) {
        // co_return of a member would move it out of the service: hand over a copy.
        std::shared_ptr<PreferencesHandle> kept = _preferencesHandle;
        co_return kept;
    }
    // A failed load is tried again at the next need.
    auto handle = co_await _preferences->open(QStringLiteral("secure_storage_prefs_load"));
    _preferencesHandle = handle;
    co_return handle;
}

// Removes secrets that earlier builds left in the preferences file. It is housekeeping: errors are
// swallowed, so reads and clears that wait for it do not fail because of it.
Task<void> SecureStorageService::purgeLegacyFallback() {
    if (_purgeAttempted) co_return;
    // Set before the first wait, so that a second caller arriving while the file loads returns at
    // once instead of starting another purge.
    _purgeAttempted = true;
    try {
        auto store = co_await preferences();
        if (!store) co_return;
        // The keys are gathered first and removed afterwards, so that the removals do not change
        // the store during the scan.
        QStringList purged;
        for (const QString& key : {kFallbackEmail, kFallbackPassword})
            if (store->contains(key)) purged << key;
        // Exit-proxy secrets an old build kept in the preferences file in the clear.
        for (const QString& key : store->keys())
            if (key.startsWith(QLatin1String("proxy_chain_"))) purged << key;
        for (const QString& key : purged) {
            const bool removed = co_await store->remove(key, QStringLiteral("secure_storage_legacy_fallback_purge"));
            Q_UNUSED(removed);
        }
    } catch (...) {
    }
}

// Asks the keyring first and the session map second. A value found in the keyring wins over one
// held in memory.
Task<std::optional<QString>> SecureStorageService::readValue(QString key) {
    std::optional<QString> value;
    bool failed = false;
    try {
        value = co_await _backend->read(key);
    } catch (...) {
        failed = true;
    }
    // The flag follows the latest read: a failure raises it, and a read that worked lowers it even
    // when the entry was absent.
    _fallbackActive = failed;
    if (value) co_return value;
    co_await purgeLegacyFallback();
    auto it = _session.find(key);
    if (it == _session.end()) co_return std::nullopt;
    QString copy = it->second;
    co_return copy;
}

Task<bool> SecureStorageService::deleteValue(QString key) {
    bool deleted = true;
    try {
        co_await _backend->remove(key);
    } catch (...) {
        deleted = false;
        log::warn(QStringLiteral("[SecureStorageService] Keyring delete failed for ") + key + QStringLiteral(": ") +
                  describeException(std::current_exception()));
    }
    // The memory copy goes whether or not the keyring delete worked, so the answer speaks of the
    // keyring entry alone.
    _session.erase(key);
    co_return deleted;
}

void SecureStorageService::cacheSessionCredentials(const QString& email, const QString& password) {
    // Saving the pair that is already cached keeps the running generation, so work tied to that
    // session stays valid. A different e-mail or password, or an empty cache, begins a new one.
    const bool changed = _sessionEmail != email || _sessionPassword != password;
    _sessionEmail = email;
    _sessionPassword = password;
    if (changed) AuthSessionGeneration::begin(AuthSessionChange::credentialsCommitted);
}

// Caches a pair that was read from storage, without beginning a new generation. The caller takes
// the generation before its read: if it noted 7 and the session has moved to 8 by the time the
// read ends, the pair is refused and the cache stays as it is.
bool SecureStorageService::hydrateSessionCredentials(const QString& email, const QString& password, quint64 generation) {
    if (generation != AuthSessionGeneration::current()) {
        log::warn(QStringLiteral("\u26d4 Credential hydration REFUSED: the session ended while these credentials were "
                                 "being read \u2014 re-caching them would resurrect an account that is already signed out"));
        return false;
    }
    _sessionEmail = email;
    _sessionPassword = password;
    return true;
}

void SecureStorageService::clearSessionCredentials() {
    _sessionEmail.reset();
    _sessionPassword.reset();
    // Begins a new generation even when nothing was cached, so that a hydration still waiting for
    // its read is refused when it ends.
    AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared);
}

// Gives the in-memory pair only when both halves are usable. An e-mail of blanks counts as
// missing, while a password is checked untrimmed because spaces may belong to it.
std::optional<std::pair<QString, QString>> SecureStorageService::usableFallbackPair() const {
    auto e = _session.find(kFallbackEmail);
    auto p = _session.find(kFallbackPassword);
    if (e == _session.end() || p == _session.end()) return std::nullopt;
    if (e->second.trimmed().isEmpty() || p->second.isEmpty()) return std::nullopt;
    return std::make_pair(e->second, p->second);
}

// Looks for the pair in order: memory if the fallback is active, then the keyring, then memory
// again. Keyring read errors do not leave this method; they are turned into the keyringFailure of
// the result.
Task<CredentialReadResult> SecureStorageService::readStoredPair() {
    // While the fallback is active, the memory pair is newer than what the keyring may still hold,
    // so it answers first. With no usable pair in memory the keyring gets another try.
    if (_fallbackActive) {
        co_await purgeLegacyFallback();
        if (auto pair = usableFallbackPair()) co_return CredentialReadResult{pair->first, pair->second, false, std::nullopt};
    }
    // A sign-out that could not clear the keyring is finished before anything reads it; while it
    // cannot be, the signed-out account's pair is not read at all.
    bool readKeyring = true;
    if (keyringClearPending()) {
        log::warn(QStringLiteral("[SecureStorageService] Finishing the keyring clear of an earlier sign-out before reading it"));
        // The guard is bound to the present session. An answer of false keeps the keyring unread
        // in this call, and then no failure is set, since no read was attempted.
        readKeyring = co_await clearKeyringPair(AccountWriteGuard::session(QStringLiteral("pending keyring clear")));
    }
    std::optional<KeyringFailure> failure;
    std::optional<QString> email;
    std::optional<QString> password;
    if (readKeyring) {
        try {
            email = co_await _backend->read(kEmail);
            // If this second read throws, the e-mail already read is not returned: the failure
            // sends the method to the memory pair, so halves from two sources are never mixed.
            password = co_await _backend->read(kPassword);
        } catch (const KeyringError& e) {
            failure = e.kind();
        } catch (...) {
            failure = KeyringFailure::failed;
        }
    }
    if (readKeyring && !failure) {
        _fallbackActive = false;
        // One half without the other is returned as read.
        if (email || password) {
            // Remembered for sign-out: removePairEntry may no longer take an unreachable keyring
            // to be an empty one.
            _keyringHeldPair = true;
            co_return CredentialReadResult{email, password, false, std::nullopt};
        }
    } else if (failure) {
        _fallbackActive = true;
        log::warn(QStringLiteral("[SecureStorageService] The keyring could not be read; only this run's memory answers"));
    }
    co_await purgeLegacyFallback();
    if (auto pair = usableFallbackPair()) {
        _fallbackActive = true;
        co_return CredentialReadResult{pair->first, pair->second, false, std::nullopt};
    }
    // The transient flag stays false even when the keyring failed; the reason travels in
    // keyringFailure alone.
    CredentialReadResult none;
    none.keyringFailure = failure;
    co_return none;
}

Task<CredentialReadResult> SecureStorageService::getCredentialsWithStatus() {
    // The cache answers without touching the keyring, but only with both halves non-empty; an
    // empty half sends the call on to storage.
    if (_sessionEmail && !_sessionEmail->isEmpty() && _sessionPassword && !_sessionPassword->isEmpty())
        co_return CredentialReadResult{_sessionEmail, _sessionPassword, false, std::nullopt};
    try {
        auto result = co_await readStoredPair();
        co_return result;
    } catch (...) {
        log::warn(QStringLiteral("\u274c Error reading credentials: ") + describeException(std::current_exception()));
    }
    // Reached after an exception that readStoredPair did not absorb. It is the one result here
    // marked as transient, which tells callers to try again instead of taking the person as signed
    // out.
    co_return CredentialReadResult{std::nullopt, std::nullopt, true, std::nullopt};
}

Task<std::map<QString, std::optional<QString>>> SecureStorageService::getCredentials() {
    // Both keys are put in from the start, so callers find "email" and "password" present with an
    // empty value when there is nothing stored.
    std::map<QString, std::optional<QString>> out{{QStringLiteral("email"), std::nullopt},
                                                  {QStringLiteral("password"), std::nullopt}};
    try {
        auto result = co_await getCredentialsWithStatus();
        if (result.isTransientFailure)
            log::warn(QStringLiteral("\u26a0\ufe0f getCredentials() returning nulls due to transient Keychain failure. "
                                     "Callers should use getCredentialsWithStatus() to distinguish this case."));
        out[QStringLiteral("email")] = result.email;
        out[QStringLiteral("password")] = result.password;
    } catch (...) {
        if (auto pair = usableFallbackPair()) {
            _fallbackActive = true;
            out[QStringLiteral("email")] = pair->first;
            out[QStringLiteral("password")] = pair->second;
        }
    }
    co_return out;
}

Task<StoredCredentialsStatus> SecureStorageService::hasStoredCredentialsWithStatus() {
    try {
        auto result = co_await getCredentialsWithStatus();
        if (result.isTransientFailure) {
            log::warn(QStringLiteral("\u26a0\ufe0f hasStoredCredentials: Keychain temporarily unavailable"));
            co_return StoredCredentialsStatus{false, true, result.keyringFailure};
        }
        // Storage may hold one half without the other; such a pair is no usable sign-in and counts
        // as not stored.
        const bool has = result.email && !result.email->isEmpty() && result.password && !result.password->isEmpty();
        co_return StoredCredentialsStatus{has, false, result.keyringFailure};
    } catch (...) {
    }
    co_return StoredCredentialsStatus{false, true, std::nullopt};
}

Task<bool> SecureStorageService::hasStoredCredentials() {
    auto status = co_await hasStoredCredentialsWithStatus();
    if (status.isTransientFailure)
        log::warn(QStringLiteral("\u26a0\ufe0f hasStoredCredentials() returning false due to transient failure. "
                                 "Callers should consider using hasStoredCredentialsWithStatus()."));
    co_return status.hasCredentials;
}

// Returns a complete pair or throws. A password without an e-mail can be completed from the
// key-value store's record of the signed-in address.
Task<RequiredCredentials> SecureStorageService::requireCredentials(bool allowSafeStorageFallback) {
    // Taken before the read suspends, so that hydration below can tell whether the session ended
    // in the meantime.
    const quint64 generation = AuthSessionGeneration::current();
    auto result = co_await getCredentialsWithStatus();
    QString email = result.email ? result.email->trimmed() : QString();
    const QString password = result.password.value_or(QString());
    if (allowSafeStorageFallback && email.isEmpty() && !password.isEmpty() && _keyValue) {
        const auto stored = _keyValue->read(QStringLiteral("currentUserEmail"), QStringLiteral("SecureStorageService.requireCredentials"));
        // A missing record, or one that is not a string, gives an empty address, and the call goes
        // on to the "not found" error.
        const QString fromStore = stored && stored->is_string() ? toQString(stored->get<std::string>()).trimmed() : QString();
        if (!fromStore.isEmpty()) {
            hydrateSessionCredentials(fromStore, password, generation);
            email = fromStore;
        }
    }
    if (result.isTransientFailure)
        throw std::runtime_error("Credentials are temporarily unavailable. Please wait a moment and try again.");
    if (!email.isEmpty() && !password.isEmpty()) co_return RequiredCredentials{email, password};
    throw std::runtime_error("No stored credentials found. Please log in first.");
}

// Works in two modes. Without a generation it commits a sign-in and caches the pair first; with
// one it stores a pair that was read earlier and stops if that session has ended. It then notes
// the old entries, writes the pair, and on failure restores the old entries and keeps the new pair
// in memory.
Task<CredentialSaveResult> SecureStorageService::saveCredentials(QString email, QString password,
                                                                 std::optional<quint64> hydrationGeneration) {
    if (!hydrationGeneration) {
        cacheSessionCredentials(email, password);
    } else if (!hydrateSessionCredentials(email, password, *hydrationGeneration)) {
        co_return CredentialSaveResult{CredentialSaveOutcome::supersededBySuccessor, AuthSessionGeneration::current(),
                                       QStringLiteral("the session ended while the stored pair was being read"), false};
    }
    // Read after the caching above, because a changed pair begins a new generation there; a number
    // taken earlier would already be out of date through this save itself.
    const quint64 epoch = AuthSessionGeneration::commitEpoch();
    const quint64 generation = AuthSessionGeneration::current();
    std::optional<QString> refusedAt;
    // Asked before every write step: an older save never writes over a newer sign-in.
    auto mayPersist = [&](const QString& label) {
        // A refusal is final: later steps get the same answer, and refusedAt keeps the label of
        // the first step that was refused.
        if (refusedAt) return false;
        if (!hydrationGeneration) {
            // A sign-in's save gives way when the commit epoch has moved; a hydration's save,
            // checked below, gives way as soon as the session generation differs from the one it
            // was given.
            if (AuthSessionGeneration::commitEpoch() == epoch) return true;
            log::warn(QStringLiteral("\u26d4 Credential commit write REFUSED (") + label +
                      QStringLiteral("): a newer login committed while this save was still in flight"));
        } else {
            if (AuthSessionGeneration::current() == *hydrationGeneration) return true;
            log::warn(QStringLiteral("\u26d4 Credential hydration write REFUSED (") + label +
                      QStringLiteral("): the session ended while the migration was in flight"));
        }
        refusedAt = label;
        return false;
    };
    auto superseded = [&] {
        return CredentialSaveResult{CredentialSaveOutcome::supersededBySuccessor, AuthSessionGeneration::current(),
                                    refusedAt.value_or(QStringLiteral("unknown write")), false};
    };

    if (!mayPersist(QStringLiteral("snapshot read"))) co_return superseded();
    Snapshot emailBefore;
    Snapshot passwordBefore;
    // The two entries are read in separate try blocks, so a failure on one still leaves the other
    // known and restorable.
    try {
        emailBefore.value = co_await _backend->read(kEmail);
        emailBefore.known = true;
    } catch (...) {
    }
    try {
        passwordBefore.value = co_await _backend->read(kPassword);
        passwordBefore.known = true;
    } catch (...) {
    }

    bool keyringFailed = false;
    KeyringFailure failureKind = KeyringFailure::failed;
    try {
        if (!mayPersist(QStringLiteral("keyring password write"))) co_return superseded();
        co_await _backend->write(kPassword, password);
        // Set as soon as the first half is written. If the e-mail write then fails, the keyring
        // may still hold a part of the pair, and a later sign-out must know that.
        _keyringHeldPair = true;
        if (!mayPersist(QStringLiteral("keyring email write"))) co_return superseded();
        co_await _backend->write(kEmail, email);
        _fallbackActive = false;
    } catch (...) {
        keyringFailed = true;
        try {
            // Throwing again inside the handler sorts the error by type. Once the inner try is
            // done, the first exception is current again, so the log line below can still describe
            // it.
            throw;
        } catch (const KeyringError& e) {
            failureKind = e.kind();
        } catch (...) {
        }
        log::warn(QStringLiteral("[SecureStorageService] Keyring credential write failed; keeping the pair for this "
                                 "session only: ") + describeException(std::current_exception()));
    }
    if (!keyringFailed) {
        // The pair written replaces whatever an earlier sign-out could not clear.
        recordKeyringClear(true);
        // Must come after recordKeyringClear(true), which resets this flag as though the keyring
        // had been emptied.
        _keyringHeldPair = true;
        if (!mayPersist(QStringLiteral("keyring save completion"))) co_return superseded();
        co_return CredentialSaveResult{CredentialSaveOutcome::saved, generation, std::nullopt, true};
    }
    KeyringNotice::instance().report(failureKind == KeyringFailure::noEncryption ? KeyringNoticeKind::sessionOnlyUnencrypted
                                                                                 : KeyringNoticeKind::sessionOnly);

    // Puts both entries back as they were, e-mail first; errors are ignored.
    const std::array<std::pair<QString, Snapshot>, 2> snapshots{std::pair{kEmail, emailBefore},
                                                                std::pair{kPassword, passwordBefore}};
    // Allows one second pass when something outside the inner handlers throws. The second pass
    // repeats the rollback but skips the stale-entry deletes.
    bool retried = false;
    while (true) {
        try {
            for (const auto& [key, snap] : snapshots) {
                // An entry that could not be read before the save is left as it is; removing it on
                // a guess could destroy a stored sign-in.
                if (!snap.known) continue;
                if (!mayPersist(QStringLiteral("rollback of ") + key)) co_return superseded();
                try {
                    // An entry that existed gets its old value back, and one that was absent is
                    // removed, which also takes away a half this save had written.
                    if (snap.value) co_await _backend->write(key, *snap.value);
                    else co_await _backend->remove(key);
                } catch (...) {
                }
            }
            // When both entries were absent before, nothing of this save should remain. The loop
            // above ignores its errors, so the deletes are made once more here, password first,
            // and their failures are logged.
            if (!retried && emailBefore.known && passwordBefore.known && !emailBefore.value && !passwordBefore.value) {
                if (!mayPersist(QStringLiteral("keyring stale password delete"))) co_return superseded();
                try {
                    co_await _backend->remove(kPassword);
                } catch (...) {
                    log::warn(QStringLiteral("\u26a0\ufe0f Stale keyring password delete failed (entry may remain): ") +
                              describeException(std::current_exception()));
                }
                if (!mayPersist(QStringLiteral("keyring stale email delete"))) co_return superseded();
                try {
                    co_await _backend->remove(kEmail);
                } catch (...) {
                    log::warn(QStringLiteral("\u26a0\ufe0f Stale keyring email delete failed (entry may remain): ") +
                              describeException(std::current_exception()));
                }
            }
            _fallbackActive = true;
            co_await purgeLegacyFallback();
            const QString label = retried ? QStringLiteral("linux session fallback write after error")
                                          : QStringLiteral("linux session fallback write");
            if (!mayPersist(label)) co_return superseded();
            // No wait lies between the check and these two assignments, so usableFallbackPair
            // cannot meet the e-mail of one save beside the password of another.
            _session[kFallbackEmail] = email;
            _session[kFallbackPassword] = password;
            break;
        } catch (...) {
            if (retried) break;
            retried = true;
        }
    }
    if (!mayPersist(QStringLiteral("linux fallback save completion"))) co_return superseded();
    // The save counts as accepted although the keyring refused it; persisted being false is what
    // tells the caller that the pair lasts for this run only.
    co_return CredentialSaveResult{CredentialSaveOutcome::saved, generation, std::nullopt, false};
}

// Gives a guard for the follow-up work of a save, provided that the session is still the one it
// was accepted in. A result from generation 4 gets none once the session stands at 5.
std::optional<AccountWriteGuard> SecureStorageService::ownershipForAcceptedSave(const CredentialSaveResult& result) const {
    if (result.outcome == CredentialSaveOutcome::supersededBySuccessor) {
        log::info(QStringLiteral("\u23ed\ufe0f Accepted-save bookkeeping refused: the credential save was superseded during "
                                 "its own commit (refused: ") + result.refusedAt.value_or(QString()) + QStringLiteral(")"));
        return std::nullopt;
    }
    if (result.generation == AuthSessionGeneration::current())
        return AccountWriteGuard::session(QStringLiteral("accepted credential commit"));
    log::info(QStringLiteral("\u23ed\ufe0f Accepted-save bookkeeping refused: the save was accepted at session %1 but the "
                             "session has since moved to %2")
                  .arg(result.generation)
                  .arg(AuthSessionGeneration::current()));
    return std::nullopt;
}

Task<bool> SecureStorageService::removePairEntry(QString key) {
    bool removed = false;
    try {
        co_await _backend->remove(key);
        removed = true;
    } catch (const KeyringError& e) {
        // No keyring at all, and none held the pair in this run nor after an earlier sign-out:
        // there is nothing to clear.
        if (e.backendUnavailable() && !_keyringHeldPair && !keyringClearPending()) removed = true;
        else log::warn(QStringLiteral("[SecureStorageService] Keyring delete failed for ") + key + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log::warn(QStringLiteral("[SecureStorageService] Keyring delete failed for ") + key + QStringLiteral(": ") +
                  describeException(std::current_exception()));
    }
    // This drops a value held under the keyring name. The pair kept as session fallback lies under
    // the two fallback names and survives; clearPersistedCredentials erases it.
    _session.erase(key);
    co_return removed;
}

bool SecureStorageService::keyringClearPending() const {
    // Without a key-value store, or without the entry, no clear is pending.
    return _keyValue && _keyValue->readBool(QString::fromLatin1(kPendingKeyringClearKey), QStringLiteral("SecureStorageService")).value_or(false);
}

void SecureStorageService::recordKeyringClear(bool cleared) {
    const QString key = QString::fromLatin1(kPendingKeyringClearKey);
    if (cleared) {
        _keyringHeldPair = false;
        // The pending check also covers a missing store: it answers false for a null _keyValue, so
        // the pointer is used only when it is set.
        if (keyringClearPending()) _keyValue->remove(key, QStringLiteral("SecureStorageService"));
        return;
    }
    log::warn(QStringLiteral("[SecureStorageService] Stored credentials could not be fully removed from the keyring; the "
                             "next start removes them before anything reads them"));
    // Written to the key-value store, so that readStoredPair finds the unfinished clear and
    // completes it before reading the pair. The person is told in either case, also when there is
    // no store to write to.
    if (_keyValue) _keyValue->write(key, true, QStringLiteral("SecureStorageService"));
    KeyringNotice::instance().report(KeyringNoticeKind::clearFailed);
}

// Deletes e-mail and password from the keyring and records the outcome. A guard that refuses at
// the start gives true, as nothing was attempted and so nothing failed.
Task<bool> SecureStorageService::clearKeyringPair(AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("persisted credential delete"))) co_return true;
    // Both entries are tried even when the first fails, so that no password is left behind unnoticed.
    const bool emailDeleted = co_await removePairEntry(kEmail);
    // The guard is asked again because the session may have changed during the first delete.
    // Stopping here records nothing, since the second entry was not tried.
    if (!guard.permits(QStringLiteral("persisted password delete"))) co_return emailDeleted;
    const bool passwordDeleted = co_await removePairEntry(kPassword);
    recordKeyringClear(emailDeleted && passwordDeleted);
    co_return emailDeleted && passwordDeleted;
}

// Adds this run's memory pair and the old preferences entries to the keyring clear. The memory
// pair is erased even when the keyring clear failed, unless the guard has stopped permitting it.
Task<bool> SecureStorageService::clearPersistedCredentials(AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("persisted credential delete"))) co_return true;
    const bool cleared = co_await clearKeyringPair(guard);
    if (!guard.permits(QStringLiteral("persisted password delete"))) co_return cleared;
    _session.erase(kFallbackEmail);
    _session.erase(kFallbackPassword);
    co_await purgeLegacyFallback();
    co_return cleared;
}

Task<bool> SecureStorageService::clearCredentials(AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("session credential clear"))) co_return true;
    // The cached pair goes before the keyring is touched, and a new generation begins, so a
    // hydration started earlier cannot put the old account back while the slow deletes run.
    clearSessionCredentials();
    const bool cleared = co_await clearPersistedCredentials(guard);
    co_return cleared;
}

Task<void> SecureStorageService::clearCredentialsIfEmailMatches(QString email) {
    try {
        const QString wanted = normalizedEmail(email);
        // Without this check an empty address would equal a missing stored one, as both normalise
        // to the empty string, and the clear would run with no account named.
        if (wanted.isEmpty()) co_return;
        auto stored = co_await getCredentials();
        if (normalizedEmail(stored[QStringLiteral("email")]) != wanted) co_return;
        co_await clearCredentials();
    } catch (...) {
    }
}

// Unlike readValue, this leaves _fallbackActive and the legacy purge alone and lets keyring
// trouble reach the caller.
Task<std::optional<QString>> SecureStorageService::readValueOrThrow(QString key) {
    std::optional<QString> value;
    try {
        value = co_await _backend->read(key);
    } catch (const KeyringError& e) {
        // Only a missing keyring service counts as "no entry" here. A locked, silent or refusing
        // keyring may hold a value, so its error goes on to the caller.
        if (!e.backendUnavailable()) throw;
        value.reset();
    }
    if (value) co_return value;
    auto it = _session.find(key);
    if (it == _session.end()) co_return std::nullopt;
    QString copy = it->second;  // co_return moves from what it names
    co_return copy;
}

Task<void> SecureStorageService::writeValue(QString key, QString value) {
    try {
        co_await _backend->write(key, value);
        // The keyring now has the newest value. A copy left over from an earlier failed write
        // would otherwise come back when a later keyring read fails.
        _session.erase(key);
    } catch (...) {
        // Replaces what was held for this key. readValue still asks the keyring first, so this
        // copy answers when that read fails or finds no entry.
        _session[key] = value;
        log::warn(QStringLiteral("[SecureStorageService] Keyring write failed for ") + key +
                  QStringLiteral("; holding it for this session only: ") + describeException(std::current_exception()));
    }
}

} // namespace qn
