/*
 * Runs the purchase page from opening to close: store updates arrive through one listener, a paid
 * one is verified with the billing server, and the page then signs in or hands a result to its
 * opener. servicesReady takes the arguments, sets up the session guard and registers the listener;
 * handlePurchaseUpdate routes an update by status and verify does the paid ones. The flags order
 * the endings: _ended lets finish run once, _closing marks a close under way, _sessionEnded blocks
 * later results and _verified remembers a confirmed purchase. Coroutines can outlive the page, so
 * they hold a QPointer and test it before using members again.
 */
#include "screens/apple_iap/apple_iap_controller.h"

#include "app/navigator.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/auth_service.h"
#include "services/subscriptions/purchase_verification.h"
#include "services/subscriptions/storekit2_service.h"
#include "services/ui/snackbar_service.h"

namespace qn {

namespace {

// Words for the log line alone. The switch has no default label, so a compiler can warn when a
// status is added; the last return serves a value outside the enumerators.
QString statusName(StorePurchaseUpdate::Status s) {
    switch (s) {
    case StorePurchaseUpdate::Status::pending: return QStringLiteral("pending");
    case StorePurchaseUpdate::Status::purchased: return QStringLiteral("purchased");
    case StorePurchaseUpdate::Status::error: return QStringLiteral("error");
    case StorePurchaseUpdate::Status::restored: return QStringLiteral("restored");
    case StorePurchaseUpdate::Status::canceled: return QStringLiteral("canceled");
    }
    return QStringLiteral("unknown");
}

// Cuts the 11 characters of a leading "Exception: ", so "Exception: no network" is shown as "no
// network". Text without that prefix passes unchanged.
QString errorText(const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.startsWith(QLatin1String("Exception: ")) ? text.mid(11) : text;
}

} // namespace

AppleIapController::AppleIapController(QObject* parent) : AccountPageController(parent) {}

// Covers a page destroyed without finish, so that the store keeps no callback for it.
AppleIapController::~AppleIapController() { dispose(); }

// May run more than once, since finish, a successful login and the destructor each call it. The
// listener id goes back to 0 after the removal, so a second run does not remove it again.
void AppleIapController::dispose() {
    if (_guard) _guard->dispose();
    if (_store && _listener) _store->removePurchaseListener(_listener);
    _listener = 0;
    _inProgress.clear();
}

QString AppleIapController::title() const { return _args.renewalMode ? l10n().iapRenewSubscription() : l10n().iapChoosePlan(); }

void AppleIapController::servicesReady() {
    // The arguments are taken out of the shared slot and the slot is emptied, so a repeated call
    // finds none there and keeps the _args it already has.
    if (pages().arguments && pages().arguments->appleIap) _args = *std::exchange(pages().arguments->appleIap, std::nullopt);
    // A store given through setStore beforehand wins over the page services' one.
    if (!_store) _store = pages().store;
    if (_args.sessionEndCount) {
        QPointer<AppleIapController> self(this);
        // A destroyed page counts as not live, while an opener that gave no sessionUnchanged check
        // counts as live.
        std::function<bool()> live = [self] { return self && (!self->_args.sessionUnchanged || self->_args.sessionUnchanged()); };
        std::function<void()> ended = [self] {
            if (self) self->reportSessionEnd(QStringLiteral("listener"));
        };
        _guard = std::make_unique<SessionEndGuard>(std::move(live), std::move(ended), *_args.sessionEndCount);
    }
    emit changed();
    // The platform check, once: without a store the page says so and closes with no result.
    if (_platformChecked) return;
    // Set before the outcome is known, so a repeated call neither shows the message again nor
    // registers a second listener, which would have each update handled twice.
    _platformChecked = true;
    if (!_store || !_store->available()) {
        showError(l10n().iosOnly());
        finish(std::nullopt);
        return;
    }
    QPointer<AppleIapController> self(this);
    // Each update gets its own coroutine, so several can be under way at once; _inProgress is what
    // keeps one transaction from being handled twice.
    _listener = _store->addPurchaseListener([self](StorePurchaseUpdate update) {
        if (self) spawn(QStringLiteral("AppleIAP.purchaseUpdate"), self->handlePurchaseUpdate(std::move(update)));
    });
}

// With a guard its answer counts; without one the opener's check is asked, and no check means
// live. A dead session found without a guard closes the page from here, while with a guard the
// closing is left to the guard's ended callback. Callers must stop on false, as the page may
// already have finished.
bool AppleIapController::sessionStillLive(const QString& stage) {
    const bool live = _guard ? _guard->sessionIsLive() : (!_args.sessionUnchanged || _args.sessionUnchanged());
    if (live && !_sessionEnded) return true;
    log::info(QStringLiteral("⛔ AppleIAP: session ended at %1 - refused").arg(stage));
    if (!_guard) reportSessionEnd(stage);
    return false;
}

void AppleIapController::reportSessionEnd(const QString& label) {
    if (_sessionEnded || _ended) return;
    // Set before finish, so that the handlers which test it do not show a second error or return
    // another result. The label serves the log only.
    _sessionEnded = true;
    log::info(QStringLiteral("⛔ AppleIAP: closing, session ended (%1)").arg(label));
    hideOverlay();
    showError(l10n().authSessionExpired());
    finish(QVariant(QString::fromLatin1(kSessionEnded)));
}

void AppleIapController::finish(std::optional<QVariant> result) {
    if (_ended) return;
    _ended = true;
    _closing = true;
    _closedWith = result;
    // The listener goes before the pop, so no update reaches a page that is leaving. Only the
    // route on top is popped: with another page over this one, a pop would close that page and
    // hand it this result.
    dispose();
    Navigator* nav = navigator();
    if (nav && nav->current() == Navigator::Route::AppleIap) nav->pop(result);
    emit changed();
}

void AppleIapController::closeByCustomer() {
    if (_sessionEnded || _closing) return;
    Navigator* nav = navigator();
    // With nothing beneath to return to, the login page becomes the root and no result is given.
    // Otherwise a purchase confirmed earlier, while another page covered this one, is still
    // reported through _verified.
    if (nav && !nav->canPop()) {
        _closing = true;
        nav->resetTo(Navigator::Route::Login);
        return;
    }
    finish(_verified ? std::optional<QVariant>(QVariant(QString::fromLatin1(kPurchaseVerified))) : std::nullopt);
}

// When another page covers this one, it leaves before finish and without setting _closing, so
// closeByCustomer can still deliver the result later.
void AppleIapController::returnVerified() {
    if (_sessionEnded || _closing) return;
    Navigator* nav = navigator();
    if (nav && nav->current() != Navigator::Route::AppleIap) return;  // another page lies on top: the user's close returns it
    log::info(QStringLiteral("✅ AppleIAP: purchase verified, returning to the caller"));
    finish(QVariant(QString::fromLatin1(kPurchaseVerified)));
}

void AppleIapController::handleError(const QString& message) {
    if (_sessionEnded || _closing) return;
    showError(message);
    // A caller waiting for the result keeps the page open, so the user can try again, and a
    // confirmed purchase is not turned into a failure. In the other cases the page closes with a
    // map holding success = false, or goes to the login page when it is the root.
    if (_args.returnToCaller || _verified) return;
    Navigator* nav = navigator();
    if (nav && !nav->canPop()) {
        _closing = true;
        nav->resetTo(Navigator::Route::Login);
        return;
    }
    QVariantMap failed;
    failed.insert(QStringLiteral("success"), false);
    finish(QVariant(failed));
}

Task<> AppleIapController::handlePurchaseUpdate(StorePurchaseUpdate update) {
    const QString id = update.purchaseId.value_or(QString());
    log::info(QStringLiteral("AppleIAP: purchase update %1 product=%2 status=%3 pendingComplete=%4")
                  .arg(update.purchaseId.value_or(QStringLiteral("Unknown")), update.productId, statusName(update.status))
                  .arg(update.pendingCompletePurchase));
    // An id that verify recorded stays until a cancel, an exception reaching this method, or
    // dispose. An update without an id cannot be matched and always goes through.
    if (update.purchaseId && _inProgress.contains(id)) {
        log::info(QStringLiteral("⚠️ Skipping already processed transaction: ") + id);
        co_return;
    }
    QPointer<AppleIapController> self(this);
    std::optional<QString> failure;
    try {
        switch (update.status) {
        case StorePurchaseUpdate::Status::pending:
            log::info(QStringLiteral("⏳ Purchase pending..."));
            // No id is recorded for a pending purchase, so the later update that settles it is not
            // skipped as a repeat.
            if (!_closing) showOverlay(l10n().iapProcessingPurchase());
            break;
        case StorePurchaseUpdate::Status::purchased:
        case StorePurchaseUpdate::Status::restored:
            co_await verify(update);
            break;
        case StorePurchaseUpdate::Status::error:
            log::warn(QStringLiteral("❌ Purchase error: ") + update.error);
            if (update.error.contains(QLatin1String("duplicate_product_object"))) {
                log::info(QStringLiteral("⚠️ Handling duplicate transaction..."));
                // The store's leftover transactions for this product are cleared first, and then
                // the user is asked to buy again instead of being shown the raw error.
                if (_store) co_await _store->clearAllPendingPurchases(update.productId);
                if (!self) co_return;
                if (!_closing) showInfo(l10n().iapPleaseRetryPurchase());
            } else if (!_closing) {
                showError(l10n().iapPurchaseFailed(update.error));
            }
            // StoreKit reports an unfinished transaction again, so an errored one is finished when
            // the update asks for it. No member is used after the wait, hence no check of self
            // there.
            if (update.pendingCompletePurchase && _store) {
                log::info(QStringLiteral("🔄 Completing errored purchase transaction: ") + id);
                co_await _store->store().completePurchase(update);
                log::info(QStringLiteral("✅ Errored purchase transaction completed"));
            }
            break;
        case StorePurchaseUpdate::Status::canceled:
            log::info(QStringLiteral("❌ Purchase canceled"));
            _inProgress.remove(id);
            if (!_closing) showInfo(l10n().iapPurchaseCanceled());
            break;
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure && self) {
        log::warn(QStringLiteral("❌ Error in purchase flow: ") + *failure);
        if (!_closing) showError(l10n().iapErrorOccurred(*failure));
        _inProgress.remove(id);
    }
}

Task<> AppleIapController::verify(StorePurchaseUpdate update) {
    QPointer<AppleIapController> self(this);
    const QString id = update.purchaseId.value_or(QString());
    // Recorded before the first wait, so a repeat of this update that arrives during the
    // verification is skipped.
    if (update.purchaseId) _inProgress.insert(id);
    log::info(QStringLiteral("✅ Proceeding with purchase verification..."));
    if (!_closing) showOverlay(l10n().iapVerifyingPurchase());
    bool verified = false;
    bool returning = false;
    std::optional<QString> failure;
    try {
        const std::optional<Json> info = co_await _store->getTransactionInfo(update);
        if (!self) co_return;
        // Without transaction info nothing is sent to the server, verified stays false and the
        // transaction is left pending.
        if (info) {
            PurchaseVerification request;
            request.transaction = *info;
            request.email = _args.email;
            request.password = _args.password;
            request.firstName = _args.firstName;
            request.lastName = _args.lastName;
            const Json answer = co_await verifyPurchase(*pages().accountApi.apiPath, pages().accountApi.http, request, clock());
            if (!self) co_return;
            if (PurchaseVerification::succeeded(answer)) {
                verified = true;
                if (!id.isEmpty()) _store->markTransactionServerVerified(id);
                hideOverlay();
                // A session that ended during the request only drops the login or the return:
                // verified is already true, so the transaction is still completed below.
                if (sessionStillLive(QStringLiteral("post-verification login"))) {
                    if (_args.returnToCaller) {
                        // The flag is set now but the page returns only after the completion
                        // below. A close by the user in between still reports the purchase, and
                        // finish then makes the later return do nothing.
                        _verified = true;
                        returning = true;
                    } else {
                        log::info(QStringLiteral("✅ Verification successful, attempting login..."));
                        co_await attemptLogin();
                        if (!self) co_return;
                    }
                }
            } else if (sessionStillLive(QStringLiteral("post-verification failure"))) {
                const std::optional<QString> message = readString(answer, "message");
                log::warn(QStringLiteral("❌ Verification failed: ") + message.value_or(QString()));
                handleError(message && !message->isEmpty() ? *message : l10n().verificationFailed());
            }
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) co_return;
    if (failure) {
        log::warn(QStringLiteral("❌ Purchase verification failed: ") + *failure);
        hideOverlay();
        if (!sessionStillLive(QStringLiteral("verification exception"))) co_return;
        showError(l10n().iapPurchaseVerificationFailed(*failure));
    }
    // Completion waits for the server's yes. A transaction completed earlier would not be reported
    // again by StoreKit, and a payment the server had not recorded could not be retried.
    if (verified && update.pendingCompletePurchase) {
        log::info(QStringLiteral("🔄 Completing purchase transaction: ") + id);
        try {
            co_await _store->store().completePurchase(update);
            log::info(QStringLiteral("✅ Purchase transaction completed"));
        } catch (const std::exception& e) {
            // Only logged, since the server has already accepted the purchase; the caller still
            // gets its result below.
            log::warn(QStringLiteral("⚠️ completePurchase failed for verified txn %1 (left for the next launch): %2").arg(id, QString::fromUtf8(e.what())));
        }
    } else if (!verified) {
        log::info(QStringLiteral("⏭️ Leaving StoreKit txn %1 pending — server did not confirm entitlement").arg(id));
    }
    if (self && returning) returnVerified();
}

Task<> AppleIapController::attemptLogin() {
    QPointer<AppleIapController> self(this);
    AuthService* auth = context() ? context()->services().auth : nullptr;
    if (!auth) co_return;
    log::info(QStringLiteral("🔄 Attempting login after the verified purchase"));
    showOverlay(l10n().iapLoggingIn());
    std::optional<QString> thrown;
    try {
        const AuthResult result = co_await auth->login(_args.email, _args.password);
        if (!self) co_return;
        // Tested before success and failure, so that a login overtaken by a newer sign-in shows no
        // error and leaves the navigation to that sign-in.
        if (result.outcome == AuthResultOutcome::supersededBySuccessor) {
            log::info(QStringLiteral("⏭️ IAP login stood down: a newer sign-in owns this session (%1)").arg(result.message.value_or(QString())));
            hideOverlay();
            co_return;
        }
        // The login worked, but its session was replaced during the wait; going home now would act
        // for a session that is no longer current.
        if (result.success && result.ownership && !result.ownership->canWrite()) {
            log::info(QStringLiteral("⏭️ IAP login succeeded for a session that has since changed; not navigating home"));
            hideOverlay();
            co_return;
        }
        if (result.success) {
            log::info(QStringLiteral("✅ Login successful"));
            hideOverlay();
            if (sessionStillLive(QStringLiteral("post-login navigation")) && navigator()) {
                // Takes the place of finish, because the whole route is reset and no result goes
                // to an opener. The flag and dispose come first, as the reset can remove this
                // page.
                _closing = true;
                dispose();
                navigator()->resetTo(Navigator::Route::Home);
            }
            co_return;
        }
        const QString message = result.message.value_or(QString());
        log::warn(QStringLiteral("❌ Login failed: ") + message);
        hideOverlay();
        showError(l10n().iapLoginFailed(message));
        if (pages().snackbar)
            pages().snackbar->showApiPathHintIfNeeded(message, l10n().apiPathUnavailableMessage(), l10n().ok(), l10n().checkTimeTimezoneHint());
    } catch (const std::exception& e) {
        thrown = errorText(e);
    }
    if (thrown && self) {
        log::warn(QStringLiteral("❌ Login error: ") + *thrown);
        hideOverlay();
        showError(l10n().iapLoginError(*thrown));
        if (pages().snackbar)
            pages().snackbar->showApiPathHintIfNeeded(*thrown, l10n().apiPathUnavailableMessage(), l10n().ok(), l10n().checkTimeTimezoneHint());
    }
}

} // namespace qn
