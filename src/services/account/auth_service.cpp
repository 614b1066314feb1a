/*
 * Signs accounts in and out against the WHMCS panel and keeps the login cache, attempt throttle
 * and authenticated mark that go with it. login() wraps _login(), which screens an attempt by
 * session generation, throttle, account status and cache; _attempt() then fetches the packages,
 * commits the credentials and runs the follow-up steps, and _failAttempt() turns an exception into
 * a result. Another sign-in or sign-out can run while a coroutine is suspended, so the steps
 * recheck the session generation or a write guard and stand down once the session has moved on.
 * logout() publishes the session end first and then tears the account state down in a fixed order.
 */
#include "services/account/auth_service.h"
#include "utils/credential_error_text.h"
#include "core/time/required_clock.h"
#include "services/products/refresh_service.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "services/api/origin_header_source.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "exceptions/plain_exception.h"
#include "exceptions/whmcs_exception.h"
#include "services/account/app_state_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/notification_poll_service.h"
#include "services/api/api_path_service.h"
#include "services/products/selected_node_store.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/telemetry/sentry_service.h"
#include "storage/auth_session_generation.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"

#include <QRegularExpression>

namespace qn {

namespace {

// A successful sign-in kept for reuse. Because the generation is stored with it, an entry from a
// replaced session stops being served even when nothing has reset it.
struct LoginCache {
    AuthResult result;
    qint64 atMs = 0;
    QString key;
    quint64 generation = 0;
};

// Sign-in state is process-wide: every AuthService instance shares it.
struct AuthState {
    // Counts logins that got past the cache; it returns to zero once packages arrive, when the
    // throttle window has passed, or at sign-out.
    int attempts = 0;
    // Monotonic time, so a change of the wall clock does not stretch or shorten the throttle
    // window.
    std::optional<qint64> lastAttemptMs;
    std::optional<LoginCache> cache;
    // The session generation whose login ran to its end. A later generation makes the mark stale
    // without anyone having to clear it.
    std::optional<quint64> authenticatedMark;
    // Epoch time, unlike lastAttemptMs; the two must not be compared with each other.
    std::optional<qint64> lastNoOriginReportMs;
};

AuthState& state() {
    static AuthState s;
    return s;
}

const QString kTooManyAttempts = QStringLiteral("tooManyLoginAttempts");
const QString kAccountClosedText = QStringLiteral("Your account has been closed.");
const QString kSignOutInProgressText = QStringLiteral("Finishing signing out of the previous account. Please try again.");

// Gives the key itself back when there is no English catalogue, which _text() reads as "no
// translation".
QString englishText(const QString& key) {
    static const auto english = lookupAppLocalizations(QStringView(u"en"));
    return english ? english->text(key) : key;
}

// Names the error for logs and breadcrumbs without its message. A persistence failure is unwrapped
// first, so the name is that of the storage error inside it. The std::exception handler has to
// stay below the named types, or it would catch those derived from it.
QString errorTypeName(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CredentialPersistenceException& e) {
        return errorTypeName(e.error);
    } catch (const PlainException&) {
        return QStringLiteral("PlainException");
    } catch (const WHMCSException&) {
        return QStringLiteral("WHMCSException");
    } catch (const HttpFailure&) {
        return QStringLiteral("HttpFailure");
    } catch (const std::exception&) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Null means the error is of another type. Storage failures are singled out because their text
// could otherwise be matched as a wrong password, and the user would be told to correct
// credentials the panel had accepted.
const CredentialPersistenceException* asPersistenceFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CredentialPersistenceException& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

AuthResult AuthResult::failed(const QString& message, std::optional<QString> key) {
    AuthResult r;
    r.message = message;
    r.messageKey = std::move(key);
    return r;
}

// Reports that the attempt lost its session, which says nothing about the password. No message key
// is set; callers recognise this case by the outcome.
AuthResult AuthResult::stoodDown(const QString& reason) {
    AuthResult r;
    r.message = QStringLiteral("Login stood down: ") + reason;
    r.outcome = AuthResultOutcome::supersededBySuccessor;
    return r;
}

AuthService& AuthService::instance() { return RootInstance<AuthService>::get("AuthService"); }

int AuthService::attemptCount() { return state().attempts; }

#ifdef QN_TEST_BUILD
void AuthService::resetStateForTests() { state() = AuthState{}; }
#endif

SecureStorageService& AuthService::secure() const {
    return _ctx.secureStorage ? *_ctx.secureStorage : SecureStorageService::instance();
}

Clock& AuthService::clock() const { return requiredClock(_ctx.api.clock, "AuthService"); }

// Tries the injected localizer, then the English catalogue, then the literal passed in. An empty
// answer or the key echoed back counts as missing: if both lookups return "tooManyLoginAttempts"
// for that key, the user sees the English literal.
QString AuthService::_text(const QString& key, const QString& english) const {
    if (_ctx.localize) {
        const QString localized = _ctx.localize(key);
        if (!localized.isEmpty() && localized != key) return localized;
    }
    const QString fromCatalogue = englishText(key);
    return fromCatalogue.isEmpty() || fromCatalogue == key ? english : fromCatalogue;
}

// Hashes the credentials so that the cache does not hold the password as plain text. The e-mail is
// lowercased, so spellings that differ in case share an entry. The persist flag is part of the
// material because a hit skips the storage step: a login that asks to be remembered must not be
// answered by one that was not.
QString AuthService::loginCacheKey(const QString& email, const QString& password, bool persist) {
    const QString material = email.toLower() + QStringLiteral("::") + password + QStringLiteral("::persist=") +
                             (persist ? QStringLiteral("true") : QStringLiteral("false"));
    return crypto::toHexLower(crypto::sha256(material.toUtf8()));
}

// The empty-cache test has to come before the first dereference. Age is compared strictly, so an
// entry exactly kLoginCacheLifeMs old is refused.
bool AuthService::loginCacheIsServable(bool bypass, const QString& cacheKey) const {
    const auto& cache = state().cache;
    if (bypass || !cache || cache->generation != AuthSessionGeneration::current()) return false;
    if (AuthSessionGeneration::teardownPending() || cache->key != cacheKey) return false;
    return clock().monotonicMs() - cache->atMs < kLoginCacheLifeMs;
}

// With no earlier report the answer is yes; otherwise a report is due again once the full interval
// has passed, the boundary included.
bool AuthService::shouldReportNoApiPath(std::optional<qint64> lastReportMs, qint64 nowMs) {
    return !lastReportMs || nowMs - *lastReportMs >= kNoOriginReportIntervalMs;
}

// An unset mark compares unequal to any generation, so this is false before the first completed
// login. A pending teardown also makes it false, although the generation may still match.
bool AuthService::hasAuthenticatedSession() const {
    return state().authenticatedMark == AuthSessionGeneration::current() && !AuthSessionGeneration::teardownPending();
}

// The guard keeps the tail of a replaced login from marking its successor's session as
// authenticated.
void AuthService::markAuthenticatedSession(const AccountWriteGuard& guard) {
    if (guard.permits(QStringLiteral("mark authenticated WHMCS session")))
        state().authenticatedMark = AuthSessionGeneration::current();
}

bool AuthService::isCredentialErrorText(const QString& text) { return qn::isCredentialErrorText(text); }

// Persistence failures are excluded before the text is matched, since a storage message may
// contain words that look like a credential error.
bool AuthService::isCredentialError(std::exception_ptr error) {
    if (asPersistenceFailure(error)) return false;
    return isCredentialErrorText(describeException(error));
}

// The catalogue text a screen shows for a failed sign-in; the details stay in the log.
QString AuthService::failureMessageKey(std::exception_ptr error) {
    // The tests run from specific to general, and the first match wins: credential wording,
    // missing API path, exception type, then loose text matching for errors that carry no usable
    // code.
    if (!asPersistenceFailure(error) && isCredentialError(error)) return QStringLiteral("loginInvalidCredentials");
    const QString text = describeException(error);
    if (text.contains(QLatin1String("No working API path available"))) return QStringLiteral("apiPathUnavailableMessage");
    try {
        std::rethrow_exception(error);
    } catch (const PanelAnswerTooLargeException&) {
        return QStringLiteral("packageListTooLarge");
    } catch (const WHMCSException& w) {
        // These exception codes are catalogue keys themselves and are passed through unchanged.
        // Any other code falls to the network test and then, if that fails too, to the text
        // matching after the try block.
        static const QStringList worded{QStringLiteral("errorConnectionTimeout"), QStringLiteral("errorRequestTimeout"),
                                        QStringLiteral("errorServerResponseTimeout"), QStringLiteral("errorServerError"),
                                        QStringLiteral("errorTooManyRequests"), QStringLiteral("errorNetworkError")};
        if (worded.contains(w.code())) return w.code();
        if (w.isNetworkError()) return QStringLiteral("errorNetworkError");
    } catch (...) {
    }
    const QString lower = text.toLower();
    // Tested before the network words because a message can hold both: "Network request timed out"
    // yields errorConnectionTimeout, not errorNetworkError.
    if (lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out")))
        return QStringLiteral("errorConnectionTimeout");
    // Matched against the lowercased text. "HTTP 503" fits; "HTTP 5031" does not, because the word
    // boundary demands exactly three digits.
    static const QRegularExpression serverStatus(QStringLiteral("\\bhttp 5\\d\\d\\b"));
    if (lower.contains(serverStatus)) return QStringLiteral("errorServerError");
    if (lower.contains(QLatin1String("connection refused")) || lower.contains(QLatin1String("network")) ||
        lower.contains(QLatin1String("host lookup")) || lower.contains(QLatin1String("socket")))
        return QStringLiteral("errorNetworkError");
    return QStringLiteral("loginFailedTryAgain");
}

// Builds the plain English message that accompanies the catalogue key from failureMessageKey().
// For a persistence failure it describes the wrapped storage error instead of the wrapper.
QString AuthService::_errorMessage(std::exception_ptr error) const {
    if (const auto* persistence = asPersistenceFailure(error))
        return QStringLiteral("Login failed: ") + describeException(persistence->error);
    if (isCredentialError(error)) return QStringLiteral("Invalid email or password");
    return QStringLiteral("Login failed: ") + describeException(error);
}

Task<bool> AuthService::hasStoredCredentials() {
    const bool stored = co_await secure().hasStoredCredentials();
    co_return stored;
}

// Turns whatever escapes _login() into a failed result, so callers need not handle login
// exceptions. The strings are taken by value because a coroutine can be suspended after the
// caller's own copies are gone.
Task<AuthResult> AuthService::login(QString email, QString password, bool persistCredentials,
                                    std::optional<quint64> hydrationGeneration) {
    std::exception_ptr unexpected;
    try {
        AuthResult result = co_await _login(email, password, persistCredentials, hydrationGeneration);
        co_return result;
    } catch (...) {
        unexpected = std::current_exception();
    }
    log::warn(QStringLiteral("[AuthService.login] unexpected failure: ") + describeException(unexpected));
    co_return AuthResult::failed(QStringLiteral("Login failed: ") + describeException(unexpected), QStringLiteral("loginFailedTryAgain"));
}

Task<AuthResult> AuthService::_login(QString email, QString password, bool persist,
                                     std::optional<quint64> hydrationGeneration) {
    // loginWithStoredCredentials() passes the generation it read before fetching the stored pair.
    // A mismatch means the pair may belong to an earlier session, so it is refused before anything
    // is counted or sent. An interactive login passes no generation and skips this test.
    if (hydrationGeneration && *hydrationGeneration != AuthSessionGeneration::current()) {
        log::warn(QStringLiteral("\u26d4 Stored-session revalidation refused at entry: the session changed before the "
                                 "revalidation started"));
        co_return AuthResult::stoodDown(QStringLiteral("the session changed before the revalidation started"));
    }
    // The guard and the end count are taken before the first suspension, so both describe the
    // session as it was when the login was asked for. Taken later, they could already describe a
    // successor and the checks against them would pass wrongly.
    const AccountWriteGuard attemptGuard = AccountWriteGuard::session(QStringLiteral("login attempt"));
    const quint64 endCountAtStart = AuthSessionGeneration::endCount();

    AuthState& s = state();
    // At the limit, a login is refused while the last attempt lies within the window. A refused
    // call returns before lastAttemptMs is updated, so pressing the button again does not prolong
    // the wait.
    if (s.attempts >= kMaxAttempts) {
        if (s.lastAttemptMs && clock().monotonicMs() - *s.lastAttemptMs < kThrottleWindowMs) {
            log::warn(QStringLiteral("[AuthService.login] too many attempts; throttled"));
            co_return AuthResult::failed(_text(kTooManyAttempts, QStringLiteral("Too many login attempts. Please wait a minute and try again.")),
                                         kTooManyAttempts);
        }
        // The window has passed, or no attempt time is known: the count starts afresh, so one more
        // failure does not throttle the user at once.
        s.attempts = 0;
    }

    WHMCSService whmcs(_ctx.api);
    const AccountStatusResponse status = co_await whmcs.checkAccountStatus(email);
    // A closure counts only when the status check really completed. With failedClosed set,
    // "closed" is just the cautious default of a failed check and must not be shown as a verdict.
    if (status.closed && !status.failedClosed) {
        // The status request suspended this login, so the closure is reported only if the attempt
        // still owns the session. The cache is dropped with it, so that an earlier success does
        // not outlive the closure.
        if (attemptGuard.canWrite()) {
            state().cache.reset();
            co_return AuthResult::failed(kAccountClosedText, QStringLiteral("accountClosed"));
        }
        log::warn(QStringLiteral("\u26d4 Account-closure verdict discarded: it describes a session a newer sign-in has "
                                 "already replaced"));
        co_return AuthResult::stoodDown(QStringLiteral("an account-closure verdict arrived for a replaced session"));
    }
    if (status.failedClosed) {
        log::warn(QStringLiteral("\u26a0\ufe0f Pre-login account_status check failed transiently (failedClosed=true); "
                                 "bypassing login cache and attempting live login"));
        if (_ctx.sentry) {
            SentryService* sentry = _ctx.sentry;
            ScopeCallback scope = [](TelemetryScope& sc) {
                sc.setContext(QStringLiteral("auth"), Json{{"component", "auth_service"},
                                                           {"call_site", "pre_login"},
                                                           {"policy", "bypass_cache_attempt_live_login"}});
            };
            // Spawned rather than awaited, so the login does not wait for the report to be
            // delivered.
            spawn(QStringLiteral("AuthService.accountStatusWarning"),
                  sentry->captureMessage(QStringLiteral("account_status pre-login fail-closed (transient)"),
                                         TelemetryLevel::warning, scope));
        }
    }

    const QString cacheKey = loginCacheKey(email, password, persist);
    // After a failed status check the cache is bypassed: a cached success could hide a closure
    // that the check was unable to see, whereas a live login asks the panel again.
    if (loginCacheIsServable(status.failedClosed, cacheKey)) {
        // A hit returns here without counting an attempt, saving credentials or repeating the
        // follow-up steps, all of which belong to the login that filled the cache.
        AuthResult cached = state().cache->result;
        co_return cached;
    }
    // Counted before the await, so overlapping logins and attempts that later fail are included.
    // _attempt() puts the count back to zero once the panel has returned packages.
    state().attempts += 1;
    AuthResult result = co_await _attempt(email, password, persist, hydrationGeneration, endCountAtStart, attemptGuard, cacheKey);
    co_return result;
}

// Runs a live login. The order carries the design: the packages prove the password, the teardown
// wait and the end-count check come before anything is stored, and a fresh guard taken after the
// commit covers the follow-up writes. A lost session leads to stoodDown(), while an exception
// leaves through _failAttempt().
Task<AuthResult> AuthService::_attempt(QString email, QString password, bool persist,
                                       std::optional<quint64> hydrationGeneration, quint64 endCountAtStart,
                                       AccountWriteGuard attemptGuard, QString cacheKey) {
    // The guard by which a failure will be judged. It starts as the attempt's own and is replaced
    // when the login takes a new session guard; otherwise a late failure would be measured against
    // the session from before the commit.
    AccountWriteGuard verdict = attemptGuard;
    std::exception_ptr failure;
    try {
        state().lastAttemptMs = clock().monotonicMs();
        if (_ctx.api.apiPath) {
            // An empty list leads to one more request with the first flag set. The list is not
            // passed on, and a second empty answer does not stop the login here.
            auto paths = co_await _ctx.api.apiPath->getPaths(false, true);
            if (paths.isEmpty()) paths = co_await _ctx.api.apiPath->getPaths(true, true);
        }
        // This fetch doubles as the credential check: the rest of the method does not ask the
        // panel about the password again.
        QList<V2RayServicePackage> packages = co_await V2RaySocksService::getAllPackages(email, password, _ctx.panel);
        // The password has been accepted, so earlier failures no longer count. The guard stops a
        // replaced attempt from clearing a counter that now belongs to another login.
        if (attemptGuard.permits(QStringLiteral("login-attempt counter reset"))) state().attempts = 0;

        // Must finish before credentials are saved, since a teardown still running would clear the
        // pair just stored.
        const TeardownWaitResult wait = co_await AuthSessionGeneration::awaitPendingTeardown(clock());
        if (wait == TeardownWaitResult::timedOut) {
            // A timeout has two answers. An attempt that still owns the session asks the user to
            // try again, with the counter and cache cleared so the retry is neither throttled nor
            // served from the cache; one that lost the session stands down instead.
            if (attemptGuard.canWrite()) {
                if (attemptGuard.permits(QStringLiteral("login-cache invalidation after teardown wait"))) {
                    state().attempts = 0;
                    state().cache.reset();
                }
                log::warn(QStringLiteral("\u26d4 Login refused: a forced sign-out is still in progress; committing "
                                         "credentials now would have them deleted underneath us"));
                co_return AuthResult::failed(kSignOutInProgressText, QStringLiteral("signOutInProgressTryAgain"));
            }
            log::warn(QStringLiteral("\u26d4 Login refused: a forced sign-out overran AND this attempt no longer owns the "
                                     "session \u2014 reporting the supersession, not the timeout"));
            co_return AuthResult::stoodDown(QStringLiteral("the session changed while a forced sign-out was still running"));
        }
        // Catches a sign-out that began and finished during the attempt, which the wait above
        // would not notice. With a count of 4 at the start and 5 now, one session end has passed
        // and nothing is committed.
        if (AuthSessionGeneration::endCount() != endCountAtStart) {
            log::warn(QStringLiteral("\u26d4 Login stood down: a session-end edge went by while the attempt was in "
                                     "flight \u2014 not committing"));
            co_return AuthResult::stoodDown(QStringLiteral("the session ended while this login was in flight"));
        }

        // An earlier sign-out that did not finish ends here: left pending, the next start (or the
        // home screen's start-up check) would complete it over this session.
        if (_ctx.appState) {
            const bool ended = co_await _ctx.appState->endPendingSignOutBeforeSignIn();
            // If the earlier sign-out cannot be ended, the login stops before storing any
            // credentials, so no new session is left beside a pending sign-out.
            if (!ended) co_return AuthResult::failed(_text(QStringLiteral("storageSavingDisabled"), QStringLiteral("Changes can't be saved right now")),
                                            QStringLiteral("storageSavingDisabled"));
            if (!attemptGuard.permits(QStringLiteral("login after ending a pending sign-out")))
                co_return AuthResult::stoodDown(QStringLiteral("the session changed while an earlier sign-out was being ended"));
        }

        CredentialSaveResult save;
        if (persist) {
            save = co_await secure().saveCredentials(email, password, hydrationGeneration);
        } else {
            // The pair is kept for this session only. The generation and the guard are read right
            // after it, with no suspension between, so both describe the session this call leaves
            // in force.
            secure().cacheSessionCredentials(email, password);
            const quint64 generation = AuthSessionGeneration::current();
            verdict = AccountWriteGuard::session(QStringLiteral("non-persisting login tail"));
            std::exception_ptr clearFailure;
            try {
                // Declining to be remembered also removes what an earlier sign-in stored, under
                // the new guard.
                co_await secure().clearPersistedCredentials(verdict);
                co_await secure().clearSavedCredentials(verdict);
            } catch (...) {
                clearFailure = std::current_exception();
            }
            // Wrapped so that the error handling reads it as a storage failure and does not
            // mistake its text for a wrong password.
            if (clearFailure) throw CredentialPersistenceException(clearFailure);
            // Produces the same kind of result as a real save, so the checks below serve both
            // branches. A generation that changed during the two clears counts as superseded.
            save = generation == AuthSessionGeneration::current()
                       ? CredentialSaveResult{CredentialSaveOutcome::saved, generation, std::nullopt, false}
                       : CredentialSaveResult::supersededDuringSave();
        }
        if (save.outcome == CredentialSaveOutcome::supersededBySuccessor) {
            log::warn(QStringLiteral("\u26d4 Login stood down at \"") + save.refusedAt.value_or(QString()) +
                      QStringLiteral("\": the session changed while the credential commit was in flight"));
            co_return AuthResult::stoodDown(QStringLiteral("the session changed while the credential commit was in flight"));
        }
        // A save can succeed and the session still change before this coroutine resumes. If the
        // save reports generation 7 and the current one is 8, a guard taken now would speak for
        // the successor.
        if (save.generation != AuthSessionGeneration::current()) {
            log::warn(QStringLiteral("\u26d4 Login stood down: the session moved on between the credential commit and "
                                     "its ownership capture"));
            co_return AuthResult::stoodDown(QStringLiteral("the session changed while the credential commit was in flight"));
        }

        // Taken directly after the generation check with no suspension between, so it is bound to
        // the session that was just committed. The later writes and checks of this login use it.
        const AccountWriteGuard tail = AccountWriteGuard::session(QStringLiteral("login tail"));
        verdict = tail;
        if (_ctx.settingsSync) {
            const auto committed = co_await _ctx.settingsSync->commitLoginSession(email, tail);
            if (committed == LoginSessionCommitOutcome::supersededBySuccessor)
                co_return AuthResult::stoodDown(QStringLiteral("the session changed while the login session was being committed"));
            // Unlike a superseded session, this outcome does not end the login; settings sync is
            // the only part affected, and a warning records it.
            if (committed == LoginSessionCommitOutcome::ownershipUnprepared)
                log::warn(QStringLiteral("\u26a0\ufe0f Login settings-sync ownership unprepared; continuing login"));
        }
        if (!tail.permits(QStringLiteral("login tail after commitLoginSession")))
            co_return AuthResult::stoodDown(QStringLiteral("the session changed while the login session was being committed"));

        if (_ctx.keyValue) {
            const QString caller = QStringLiteral("AuthService.login");
            // Flags left by an earlier failed login would contradict the one just accepted. The
            // queued changes carry the tail guard, which ties them to this session.
            _ctx.keyValue->queueRemove(QStringLiteral("credentialErrorConfirmed"), caller, tail);
            _ctx.keyValue->queueRemove(QStringLiteral("pendingCredentialError"), caller, tail);
            _ctx.keyValue->queueWrite(QStringLiteral("currentUserEmail"), Json(toStd(email.toLower())), caller, tail);
        }
        // Empty answers counted for another account must not count against this one.
        if (_ctx.refresh) _ctx.refresh->resetEmptyPackageTracker();

        AuthResult result;
        result.success = true;
        result.packages = packages;
        result.outcome = AuthResultOutcome::succeeded;
        result.ownership = tail;
        // False only when storing was requested and did not happen: persist with save.persisted
        // false gives false, while a login that asked for no storage gives true because nothing is
        // missing.
        result.credentialsPersisted = !persist || save.persisted;
        // Stamped with the generation of the save, not with one read later, so the entry lapses as
        // soon as that session is replaced. It is stored before the remaining suspensions, so a
        // repeated login can already use it.
        state().cache = LoginCache{result, clock().monotonicMs(), cacheKey, save.generation};

        // False can mean a failed deletion or a refused guard. The guard is therefore asked again:
        // a lost session stands down, while a leftover value only earns a warning.
        const bool retiredCleared = co_await _clearRetiredCredentials(tail);
        if (!tail.permits(QStringLiteral("login tail after retired credential cleanup")))
            co_return AuthResult::stoodDown(QStringLiteral("the session changed while retired credentials were being cleared"));
        if (!retiredCleared) log::warn(QStringLiteral("\u26a0\ufe0f WHMCS login accepted; some retired credentials could not be removed"));

        if (_ctx.sentry) {
            // Errors from telemetry are swallowed, because the login has already been accepted and
            // must not fail over a report.
            try {
                std::optional<QString> plan;
                QString standing = QStringLiteral("no_packages");
                int active = 0;
                for (const auto& p : packages) {
                    if (!p.isActive()) continue;
                    // The plan is the name of the first active package. For an inactive package
                    // followed by active ones named A and B, plan is A, active is 2 and standing
                    // is "active".
                    if (!active) plan = p.name();
                    ++active;
                }
                if (!packages.isEmpty()) standing = active ? QStringLiteral("active") : QStringLiteral("inactive");
                co_await _ctx.sentry->setUserContext(plan, standing, SentryService::pseudonymousUserIdForEmail(email));
                _ctx.sentry->addAuthBreadcrumb(QStringLiteral("Login successful"), true,
                                               Json{{"has_packages", !packages.isEmpty()}, {"active_packages_count", active}});
            } catch (...) {
            }
        }
        if (!tail.permits(QStringLiteral("login tail after Sentry user context")))
            co_return AuthResult::stoodDown(
                QStringLiteral("the session changed while the error-reporting user context was being set"));

        if (_ctx.remoteConfig) {
            RemoteConfigService* remote = _ctx.remoteConfig;
            spawn(QStringLiteral("AuthService.remoteConfigRefetch"),
                  [](RemoteConfigService* r) -> Task<> {
                      try {
                          co_await r->fetchConfig(true);
                      } catch (...) {
                      }
                  }(remote));
        }
        if (_ctx.notificationPoll) spawn(QStringLiteral("AuthService.startPolling"), _ctx.notificationPoll->startForUser(email));
        // Comes after the last point at which the login can stand down, so
        // hasAuthenticatedSession() does not report a login that was abandoned halfway.
        markAuthenticatedSession(tail);
        co_return result;
    } catch (...) {
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // _failAttempt() has to be awaited.
        failure = std::current_exception();
    }
    AuthResult failed = co_await _failAttempt(failure, verdict);
    co_return failed;
}

// Turns a failed attempt into a result and records what it says about the credentials. Persistent
// flags are written only while the verdict guard permits, and the final answer depends on whether
// the attempt still owns the session once the awaits are over.
Task<AuthResult> AuthService::_failAttempt(std::exception_ptr error, AccountWriteGuard verdict) {
    // A failed save can leave the login owning a session that the earlier guard does not cover. A
    // fresh guard lets the user see the storage failure; with the old one it could be discarded as
    // a takeover.
    if (const auto* persistence = asPersistenceFailure(error); persistence && persistence->stillOwnsSession()) {
        log::warn(QStringLiteral("\u26d4 Credential persistence failed for the session this login still owns; reporting it "
                                 "as a storage failure, not a takeover: ") + describeException(error));
        verdict = AccountWriteGuard::session(QStringLiteral("login tail after credential persistence failure"));
    }
    const QString text = describeException(error);
    const bool credentialError = isCredentialError(error);
    // The panel's explicit wording is tested apart from the broader credential check further down.
    // Both write the same flag with the same value, so an error that satisfies both changes
    // nothing more.
    if (!asPersistenceFailure(error) && text.contains(QLatin1String("Email or Password Invalid"))) {
        if (_ctx.keyValue && verdict.permits(QStringLiteral("credential-error confirmation"))) {
            _ctx.keyValue->queueWrite(QStringLiteral("credentialErrorConfirmed"), Json(true), QStringLiteral("AuthService.login.error"));
            log::info(QStringLiteral("Explicit credential error detected and confirmed in login()"));
        }
    }
    if (_ctx.sentry)
        _ctx.sentry->addAuthBreadcrumb(QStringLiteral("Login failed"), false,
                                       Json{{"error_type", toStd(errorTypeName(error))}, {"is_credential_error", credentialError}});
    // Credential errors are left out here: a wrong password is not a reachability problem, even if
    // the text mentions the path.
    if (text.contains(QLatin1String("No working API path available")) && !credentialError) co_await _reportNoApiPath(error);

    // The login error handler: a confirmed credential error, and a fresh origin search next time.
    if (credentialError && _ctx.keyValue && verdict.permits(QStringLiteral("credential-error confirmation"))) {
        _ctx.keyValue->queueWrite(QStringLiteral("credentialErrorConfirmed"), Json(true), QStringLiteral("AuthService._handleLoginError"));
        log::info(QStringLiteral("Credential error confirmed: ") + text);
    }
    if (_ctx.api.apiPath) {
        try {
            // Errors while clearing are ignored so that the original login error is the one
            // returned. Sign-out passes true here instead of false.
            co_await _ctx.api.apiPath->clearCache(false);
        } catch (...) {
        }
    }
    // Asked after the last await, since a newer sign-in may have taken over meanwhile; its user
    // must not be shown this attempt's error.
    if (verdict.canWrite()) {
        log::warn(QStringLiteral("[AuthService.login] Login failed (") + errorTypeName(error) + QStringLiteral("): ") + text);
        co_return AuthResult::failed(_errorMessage(error), failureMessageKey(error));
    }
    log::warn(QStringLiteral("\u26d4 Login failure discarded as a verdict: it describes a session a newer sign-in has "
                             "already replaced (error: ") + text + QStringLiteral(")"));
    co_return AuthResult::stoodDown(QStringLiteral("the attempt failed for a session a newer sign-in has replaced"));
}

// Reports an unreachable API at most once per interval. Whatever goes wrong in here is swallowed,
// because the caller still has a login failure to return.
Task<> AuthService::_reportNoApiPath(std::exception_ptr error) {
    try {
        if (!_ctx.sentry || !_ctx.sentry->isInitialized() || !SentryService::isEnabled()) co_return;
        const qint64 now = clock().epochMs();
        if (!shouldReportNoApiPath(state().lastNoOriginReportMs, now)) co_return;
        // Stamped before the capture is awaited, so a second failure arriving meanwhile finds the
        // interval already started and does not send a duplicate.
        state().lastNoOriginReportMs = now;
        auto flag = [this](const char* key) {
            // A flag that is absent, or a missing remote configuration, is reported as "true".
            const auto v = _ctx.remoteConfig ? _ctx.remoteConfig->getBool(QString::fromLatin1(key)) : std::nullopt;
            return v.value_or(true) ? QStringLiteral("true") : QStringLiteral("false");
        };
        const QString deep = flag("features.api_path_deep_failover_enabled");
        const QString ipv4 = flag("features.api_path_prefer_ipv4_enabled");
        ScopeCallback scope = [deep, ipv4](TelemetryScope& sc) {
            sc.setTag(QStringLiteral("quorbixnet.http_capture"), QStringLiteral("explicit"));
            sc.setTag(QStringLiteral("quorbixnet.capture"), QStringLiteral("login_no_api_path"));
            sc.setTag(QStringLiteral("api_path.deep_failover_rc"), deep);
            sc.setTag(QStringLiteral("api_path.prefer_ipv4_rc"), ipv4);
            // The grouping travels as the event's fingerprint; a context of that name groups nothing.
            sc.fingerprint = QStringList{QStringLiteral("login_no_api_path")};
        };
        co_await _ctx.sentry->captureException(error, QString(), scope);
    } catch (...) {
    }
}

// The generation is read before the keyring is awaited. If the session changes during the two
// reads, login() receives an outdated generation and _login() refuses the pair at entry.
Task<AuthResult> AuthService::loginWithStoredCredentials() {
    const quint64 generation = AuthSessionGeneration::current();
    auto stored = co_await secure().getCredentials();
    const auto email = stored[QStringLiteral("email")];
    const auto password = stored[QStringLiteral("password")];
    if (!email || !password) co_return AuthResult::failed(QStringLiteral("noStoredCredentials"));
    // A pair the user chose not to keep lives for this run only: signing in again must not store it.
    const bool remember = co_await secure().getRememberCredentialsPreference();
    AuthResult result = co_await login(*email, *password, remember, generation);
    co_return result;
}

Task<AuthResult> AuthService::checkAuthenticationStatus() {
    const bool stored = co_await hasStoredCredentials();
    if (!stored) co_return AuthResult::failed(QStringLiteral("noStoredCredentials"));
    AuthResult result = co_await loginWithStoredCredentials();
    co_return result;
}

// --- sign-out ------------------------------------------------------------------------------------

namespace {
// The guard still speaks for the sign-out when the clear's turn comes; none when it no longer does.
Task<std::optional<bool>> clearAutoSyncOptOut(SettingsService* settings, AccountWriteGuard guard) {
    // Tested when the clear actually starts, which may be well after it was queued. An empty
    // result means "not attempted", as opposed to false for an attempt that was not confirmed.
    if (!guard.permits(QStringLiteral("logout auto-sync preference clear"))) co_return std::nullopt;
    const bool cleared = co_await settings->clearAutoSettingsSyncPreference();
    co_return cleared;
}
} // namespace

// Chooses the authority for the sign-out: a teardown claim first, then a guard handed in by the
// caller, and otherwise the user's own request. If that guard is already refused, the call returns
// with nothing touched.
Task<> AuthService::logout(AuthTeardownClaimPtr claim, std::optional<AccountWriteGuard> claimGuard) {
    const AccountWriteGuard guard = claim        ? AccountWriteGuard::forClaim(claim)
                                    : claimGuard ? *claimGuard
                                                 : AccountWriteGuard::userInitiated();
    if (!guard.permits(QStringLiteral("logout prologue"))) co_return;
    // The mark is dropped and the end published before the first await, so a login in flight finds
    // a changed end count and does not commit credentials behind the sign-out.
    state().authenticatedMark.reset();
    AuthSessionGeneration::publishEnd();
    if (_ctx.api.renewalNotice) _ctx.api.renewalNotice->clear();
    if (_ctx.settingsSync) _ctx.settingsSync->invalidateSyncSession();
    // The origin of this session is never signed into the next one.
    std::optional<SharedFuture<bool>> originWipe;
    // The result is kept as a shared future and awaited only after the teardown, so a failed wipe
    // does not hold back the removal of the account's data.
    if (_ctx.panel.originHeaders) originWipe = share(_ctx.panel.originHeaders->clear());

    // Queued before the sync's transition begins: the opt-out clear never interleaves with a save.
    std::optional<SharedFuture<std::optional<bool>>> optOutClear;
    if (_ctx.settings) {
        SettingsService* settings = _ctx.settings;
        std::function<Task<std::optional<bool>>()> clear = [settings, guard]() { return clearAutoSyncOptOut(settings, guard); };
        // With an application state the clear takes its turn in the settings-save chain; without
        // one it is called directly. The lambda copies the guard, because it may run after this
        // line has long been passed.
        optOutClear = share(_ctx.appState ? _ctx.appState->runInSettingsSaveChain(clear) : clear());
    }

    // Holds an exception from the teardown until the sync gate has been handled and the origin
    // wipe awaited; it is rethrown at the very end.
    std::exception_ptr pending;
    try {
        if (_ctx.settingsSync) co_await _ctx.settingsSync->beginLogoutTransition();
        if (guard.permits(QStringLiteral("logout after beginLogoutTransition"))) {
            if (optOutClear) {
                const std::optional<bool> cleared = co_await *optOutClear;
                // Comparing the optional with false is true only for a clear that ran and was not
                // confirmed. An empty optional, meaning the guard refused it, logs nothing here.
                if (cleared == false) log::warn(QStringLiteral("\u26a0\ufe0f Auto-sync opt-out clear unconfirmed at logout"));
            }
            if (guard.permits(QStringLiteral("logout before teardown"))) co_await _logoutTeardown(claim, guard);
        }
    } catch (...) {
        pending = std::current_exception();
    }
    // Reached on success, on a refused guard and after an exception alike. Returning earlier would
    // leave the transition begun above without its matching end.
    if (_ctx.settingsSync) _ctx.settingsSync->endLogoutTransitionGate();
    if (originWipe) {
        bool wiped = false;
        try {
            wiped = co_await *originWipe;
        } catch (...) {
        }
        if (!wiped) log::warn(QStringLiteral("\u26a0\ufe0f Origin IP wipe unconfirmed at logout"));
    }
    if (pending) std::rethrow_exception(pending);
}

// Removes the account's data step by step and asks mayRun() before each group. A refusal ends the
// teardown where it stands, because the remaining state may already belong to the next session.
Task<> AuthService::_logoutTeardown(AuthTeardownClaimPtr claim, AccountWriteGuard guard) {
    auto mayRun = [&](const QString& step) {
        // A claim speaks for one generation only: a claim for 7 is refused once the current
        // generation is 8. Sign-outs without a claim rely on the guard alone.
        if (claim && (claim->revoked() || claim->generation() != AuthSessionGeneration::current())) {
            log::warn(QStringLiteral("\u26d4 Logout ABORTED at \"") + step + QStringLiteral("\": the teardown claim is ") +
                      (claim->revoked() ? QStringLiteral("REVOKED") : QStringLiteral("SUPERSEDED")) +
                      QStringLiteral(" \u2014 the account state it would touch belongs to a session this teardown does not "
                                     "speak for"));
            return false;
        }
        return guard.permits(QStringLiteral("logout step \"") + step + QStringLiteral("\""));
    };

    if (!mayRun(QStringLiteral("iap cache"))) co_return;
    if (_ctx.iapStatus) co_await _ctx.iapStatus->clearCache();

    if (!mayRun(QStringLiteral("sentry context"))) co_return;
    if (_ctx.sentry) {
        try {
            co_await _ctx.sentry->clearUserContext();
            _ctx.sentry->addAuthBreadcrumb(QStringLiteral("Logout"), true);
        } catch (...) {
        }
    }

    // Before the credential clear: it needs the stored e-mail.
    if (!mayRun(QStringLiteral("notification polling"))) co_return;
    // If the stored e-mail cannot be read, only the polling stop is lost; the credential clear
    // below still takes place.
    try {
        auto stored = co_await secure().getCredentials();
        const QString email = stored[QStringLiteral("email")].value_or(QString()).trimmed();
        if (!email.isEmpty() && _ctx.notificationPoll) co_await _ctx.notificationPoll->stopForUser(email);
    } catch (...) {
    }

    if (!mayRun(QStringLiteral("credential clear"))) co_return;
    const bool cleared = co_await secure().clearCredentials(guard);
    // The rest of the account goes all the same; the failure reaches the caller at the end, so
    // that the sign-out stays pending and the next start finishes it before reading the keyring.
    if (!cleared) log::warn(QStringLiteral("\u26a0\ufe0f Logout: the keyring still holds part of the signed-out account's credentials"));

    if (!mayRun(QStringLiteral("login caches"))) co_return;
    // The cache and throttle data go together, so the next account is neither served this one's
    // packages nor held back by its failed attempts.
    state().cache.reset();
    state().attempts = 0;
    state().lastAttemptMs.reset();

    if (!mayRun(QStringLiteral("api path cache"))) co_return;
    if (_ctx.api.apiPath) co_await _ctx.api.apiPath->clearCache(true);

    if (!mayRun(QStringLiteral("product state"))) co_return;
    if (_ctx.clearProductState) co_await _ctx.clearProductState();

    if (!mayRun(QStringLiteral("account-scoped storage"))) co_return;
    if (_ctx.keyValue) {
        // The node record has one writer; its removal waits behind the writes queued before it.
        const StorageMutationOutcome removed =
            co_await SelectedNodeStore::remove(guard, QStringLiteral("AuthService.logout"), false, _ctx.keyValue);
        // A node selection that stays behind is only logged and does not keep the rest of the
        // storage from being cleared.
        if (removed == StorageMutationOutcome::failed) log::warn(QStringLiteral("\u26a0\ufe0f Logout: the stored node selection was not removed"));
    }
    // While the leaving account's e-mail is still stored: its empty-answer count goes with it.
    if (_ctx.refresh) _ctx.refresh->resetEmptyPackageTracker();
    if (_ctx.keyValue) {
        for (const char* key : {"lastProductRefresh", "pendingCredentialError", "credentialErrorConfirmed",
                                "currentUserEmail"})
            _ctx.keyValue->queueRemove(QString::fromLatin1(key), QStringLiteral("AuthService.logout"), guard);
    }

    const bool retired = co_await _clearRetiredCredentials(guard);
    if (guard.permits(QStringLiteral("logout completion after retired cleanup"))) {
        if (retired) log::info(QStringLiteral("\U0001f9f9 All user data and caches cleared during logout"));
        else log::warn(QStringLiteral("\u26a0\ufe0f WHMCS logout completed; some retired credentials could not be removed"));
    }
    // Thrown last, after the other steps have run. logout() holds it until its own clean-up is
    // done and then passes it to the caller.
    if (!cleared)
        throw KeyringError(QStringLiteral("keyring error: the signed-out account's credentials could not be removed from the keyring"),
                           KeyringFailure::failed);
}

// Deletes credentials and account records under keys that are no longer in use. A failed deletion
// is noted and the loop goes on to the next key, while a refused guard ends it at once. Both give
// false, so callers ask their guard again to tell them apart.
Task<bool> AuthService::_clearRetiredCredentials(AccountWriteGuard guard) {
    bool ok = true;
    for (const char* key : {"xboard_auth_token", "xboard_auth_data", "xboard_uuid"}) {
        const QString step = QStringLiteral("retired credential ") + QString::fromLatin1(key);
        // Asked per key because each deletion suspends, and the session can change between two of
        // them.
        if (!guard.permits(step)) co_return false;
        const bool deleted = co_await secure().deleteValue(QString::fromLatin1(key));
        if (!deleted) {
            log::warn(QStringLiteral("\u26a0\ufe0f Retired credential cleanup failed (") + step + QStringLiteral("): keyring delete failed"));
            ok = false;
        }
    }
    for (const char* key : {"xboard_email", "xboard_subscription", "last_auth_provider"}) {
        const QString step = QStringLiteral("retired account cache ") + QString::fromLatin1(key);
        if (!guard.permits(step)) co_return false;
        // With no key-value store there is nothing to remove, so the key is passed over and the
        // result stays true.
        if (!_ctx.keyValue) continue;
        // Awaited, unlike the queued removals at sign-out, because the outcome decides the return
        // value.
        const bool removed = co_await _ctx.keyValue->removeBlocking(QString::fromLatin1(key), QStringLiteral("AuthService.retiredCredentials"));
        if (!removed) {
            log::warn(QStringLiteral("\u26a0\ufe0f Retired credential cleanup failed (") + step + QStringLiteral("): removal failed"));
            ok = false;
        }
    }
    co_return ok;
}

// Signs the user out after the credentials stopped being valid: shows the message, tears the
// session down, reports the new state and then navigates. The guard is asked again after the
// waits, so a user who has signed in meanwhile is not thrown out.
Task<> AuthService::handleCredentialChange(CredentialChangeView view, std::function<void(UserState)> onState,
                                          AccountWriteGuard guard, std::optional<QString> overrideMessage) {
    // Done before any check, so that the next login is verified live even if the view is already
    // gone.
    state().cache.reset();
    // A view that supplies no mounted callback is treated as present.
    auto mounted = [&view] { return !view.mounted || view.mounted(); };
    if (!mounted()) co_return;
    if (view.showError)
        view.showError(overrideMessage.value_or(_text(QStringLiteral("loginCredentialsChanged"),
                                                      QStringLiteral("Your login credentials have changed. Please log in again."))),
                       5000);
    co_await clock().delay(500);
    if (!guard.permits(QStringLiteral("credential-change teardown"))) co_return;
    std::exception_ptr failure;
    try {
        co_await logout(AuthTeardownClaimPtr(), guard);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::warn(QStringLiteral("\u26a0\ufe0f Error during logout in credential change: ") + describeException(failure));
        if (!guard.permits(QStringLiteral("credential-change logout recovery"))) co_return;
        // One repeat after a failed logout. An exception from this second call is not caught and
        // reaches the caller, so the state callback and navigation are skipped.
        co_await logout(AuthTeardownClaimPtr(), guard);
    }
    if (!guard.permits(QStringLiteral("credential-change notLogin callback"))) co_return;
    // Told as soon as the logout is done and regardless of whether the view still exists; only the
    // navigation below depends on the view.
    if (onState) onState(UserState::notLogin);
    if (!mounted()) co_return;
    co_await clock().delay(500);
    // Both the session and the view are tested again, because either may have changed during the
    // delay.
    if (guard.permits(QStringLiteral("credential-change navigate to login")) && mounted() && view.navigateToLogin)
        view.navigateToLogin();
}

// --- ticket credential revalidation ----------------------------------------------------------------

Task<TicketCredentialVerdict> AuthService::validateToken() {
    auto stored = co_await secure().getCredentials();
    const auto email = stored[QStringLiteral("email")];
    const auto password = stored[QStringLiteral("password")];
    if (!email || !password) {
        log::info(QStringLiteral("validateToken: no stored credentials to validate"));
        co_return TicketCredentialVerdict::inconclusive;
    }
    log::info(QStringLiteral("validateToken: Using lightweight WHMCS ValidateLogin API"));
    WHMCSService whmcs(_ctx.api);
    const WhmcsCredentialCheck check = co_await whmcs.validateLogin(*email, *password);
    if (check.error) {
        log::info(QStringLiteral("validateToken: check did not complete (") + describeException(check.error) +
                  QStringLiteral(") - inconclusive"));
        co_return TicketCredentialVerdict::inconclusive;
    }
    // A missing status becomes -1 and fails the test below. 401 and 403 pass along with 200
    // because their bodies can carry a rejection, whereas a 503 says nothing about the password
    // and ends as inconclusive.
    const int code = check.status.value_or(-1);
    if (code != 200 && code != 401 && code != 403) {
        log::info(QStringLiteral("validateToken: status ") + (check.status ? QString::number(code) : QStringLiteral("none")) +
                  QStringLiteral(" cannot carry a credential verdict - inconclusive"));
        co_return TicketCredentialVerdict::inconclusive;
    }
    if (!check.response) {
        log::info(QStringLiteral("validateToken: unparseable body - inconclusive"));
        co_return TicketCredentialVerdict::inconclusive;
    }
    if (check.response->result == QLatin1String("success")) {
        log::info(QStringLiteral("validateToken: WHMCS validation result=success"));
        co_return TicketCredentialVerdict::valid;
    }
    // The status alone does not decide: a 403 whose body is not recognised as a rejection of the
    // subscriber's credentials falls through to inconclusive.
    if (check.isSubscriberCredentialRejection()) {
        log::info(QStringLiteral("validateToken: WHMCS rejected the stored credentials"));
        co_return TicketCredentialVerdict::invalid;
    }
    log::info(QStringLiteral("validateToken: non-success with no SUBSCRIBER credential rejection (status=") +
              QString::number(code) + QStringLiteral(", result=") + check.response->result + QStringLiteral(", message=") +
              check.response->message.value_or(QString()) + QStringLiteral(") - inconclusive"));
    co_return TicketCredentialVerdict::inconclusive;
}

} // namespace qn
