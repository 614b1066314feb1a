/*
 * Takes one subscription through a renewal: load the options, fetch a quote, create the renewal
 * from that quote, open the payment page in a browser and poll until the renewal is applied.
 * servicesReady() starts the chain, and each stage is a coroutine that checks after its await that
 * the controller lives, the page is mounted and the session has not ended before it uses the
 * answer. Latches such as _applied, _outcomeUnknown and _linkInvalid keep paying off once another
 * create would be wrong. The debounce and poll timers share the page's clock, and finish() leaves
 * the page once, with a result for the caller.
 */
#include "screens/renew/renew_controller.h"

#include "app/account_model.h"
#include "app/navigator.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/api_path_exceptions.h"
#include "screens/subscriptions/subscriptions_controller.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"
#include "utils/url_policies.h"

#include <QGuiApplication>

namespace qn {

namespace {

// Waits before successive polls. They add up to 91 s, so the time budget ends the run before the
// count limit does: after six polls 61 s are used and a seventh is booked; after that one 91 s
// exceed the 90 s allowed.
constexpr qint64 kPollDelaysMs[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
constexpr int kPollMaxCount = 8;
constexpr qint64 kPollBudgetMs = 90000;

QString unstated(const std::optional<QString>& text) { return text.value_or(QStringLiteral("unstated")); }

} // namespace

// The key made here is a first one; payTask() replaces it when it is about to pay a quote the key
// does not belong to.
RenewController::RenewController(QObject* parent) : AccountPageController(parent), _idempotencyKey(RenewalService::newIdempotencyKey()) {
    // The cast yields null when the application object has no GUI, and then nothing reacts to
    // resuming. Passing this as the context object lets Qt drop the connection with the
    // controller.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) resumed();
        });
}

RenewController::~RenewController() {
    // Set first, so a finish() reached during destruction returns at once and neither pops a route
    // nor signals.
    _ended = true;
    cancelTimers();
    if (_sessionGuard) _sessionGuard->dispose();
}

void RenewController::servicesReady() {
    if (pages().arguments && pages().arguments->renew) _args = *pages().arguments->renew;
    if (_args.sessionEndCount) {
        QPointer<RenewController> self(this);
        // With no sessionUnchanged callback the session counts as unchanged. Both lambdas hold a
        // weak pointer, so they do nothing once the controller is gone.
        std::function<bool()> live = [self] { return self && self->mounted() && (!self->_args.sessionUnchanged || self->_args.sessionUnchanged()); };
        std::function<void()> ended = [self] {
            if (self) self->closeEndedSession();
        };
        // The guard must exist before the options load is spawned, because the load already asks
        // sessionStillLive().
        _sessionGuard = std::make_unique<SessionEndGuard>(std::move(live), std::move(ended), *_args.sessionEndCount);
    }
    spawn(QStringLiteral("RenewSubscriptionPage.options"), loadOptions());
}

// Built on first use and kept, so accountApi has to be in place before the first request.
RenewalService& RenewController::service() {
    if (!_service) _service.emplace(pages().accountApi);
    return *_service;
}

// ---- session ----

bool RenewController::sessionStillLive(const QString& stage) {
    // With a guard this only refuses, and closing the page is left to the guard's ended callback.
    // Without one, the check below closes the page itself. Either way a caller that gets false
    // just has to stop.
    if (_sessionGuard) {
        if (_sessionGuard->sessionIsLive() && !_closing) return true;
        log::info(QStringLiteral("RenewSubscriptionPage: session ended at %1 - refused").arg(stage));
        return false;
    }
    if (_args.sessionUnchanged && !_args.sessionUnchanged()) {
        log::info(QStringLiteral("RenewSubscriptionPage: session ended at %1 - refused").arg(stage));
        if (mounted() && !_closing) {
            // Set before the error and finish(), so that later checks refuse without showing the
            // message a second time.
            _closing = true;
            cancelTimers();
            showError(l10n().authSessionExpired());
            finish(RenewPageResult::sessionEnded);
        }
        return false;
    }
    return !_closing;
}

// Builds the test that is handed to the service along with a request. It asks the same question as
// sessionStillLive() but neither logs nor closes the page itself, and it holds the controller
// weakly because a request can outlast it.
RenewalService::ShouldContinue RenewController::shouldContinueCheck() {
    QPointer<RenewController> self(this);
    return [self] {
        if (!self || !self->mounted() || self->_closing) return false;
        if (self->_sessionGuard) return self->_sessionGuard->sessionIsLive();
        return !self->_args.sessionUnchanged || self->_args.sessionUnchanged();
    };
}

void RenewController::closeEndedSession() {
    if (_closing || !mounted()) return;
    _closing = true;
    log::info(QStringLiteral("RenewSubscriptionPage: session ended - closing"));
    cancelTimers();
    hideOverlay();
    showError(l10n().authSessionExpired());
    finish(RenewPageResult::sessionEnded);
}

// Returns true when the error is dealt with and the caller must stop. Rethrowing is how the type
// behind an exception_ptr is found; anything but a refused credential returns false and is left to
// the caller.
bool RenewController::closeOnAuthRefusal(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RenewalAuthException& refusal) {
        log::info(QStringLiteral("RenewSubscriptionPage: endpoint refused the credential (%1)").arg(refusal.code()));
    } catch (...) {
        return false;
    }
    // If the page is already closing, this says true without starting a second sign-out.
    if (_closing || !mounted()) return _closing;
    _closing = true;
    cancelTimers();
    hideOverlay();
    showError(l10n().authSessionExpired());
    // The page stays up until the sign-out has run; meanwhile _closing blocks back() and new
    // polls.
    spawn(QStringLiteral("RenewSubscriptionPage.signOut"), signOutForAuthRefusal());
    return true;
}

Task<> RenewController::signOutForAuthRefusal() {
    QPointer<RenewController> self(this);
    if (_args.onInvalidCredentials) {
        // Copied into the coroutine's frame, so the callable outlives _args if the page is
        // destroyed during the sign-out.
        std::function<Task<>()> signOut = _args.onInvalidCredentials;
        co_await signOut();
    } else if (context() && context()->account()) {
        co_await context()->account()->signOutTask();
    }
    if (self && self->mounted()) self->finish(RenewPageResult::invalidCredentials);
}

// Leaves the page once; later calls return at the latch. The route is popped only while this page
// is on top, with the result passed as an int, or with no value when there is none. closed() is
// emitted in both cases.
void RenewController::finish(std::optional<RenewPageResult> result) {
    if (_ended) return;
    _ended = true;
    _result = result;
    cancelTimers();
    if (_sessionGuard) _sessionGuard->dispose();
    Navigator* nav = navigator();
    if (nav && nav->current() == Navigator::Route::RenewSubscription)
        nav->pop(result ? std::optional<QVariant>(QVariant(int(*result))) : std::nullopt);
    emit closed();
}

void RenewController::back() {
    // No leaving while a create is under way, or while the page is already closing with a result
    // of its own.
    if (_paying || _closing) return;
    // The strongest outcome wins: an applied renewal, then an existing renewal or an opened
    // payment page, then no result at all.
    if (_applied) finish(RenewPageResult::renewed);
    else if (_renewalId || _paymentOpened) finish(RenewPageResult::invoiceOpened);
    else finish(std::nullopt);
}

void RenewController::cancelTimers() {
    if (!pages().clock) return;
    // std::exchange empties the member before the cancel, so a spent id cannot be cancelled again
    // later.
    if (_quoteTimer) clock().cancelTimer(*std::exchange(_quoteTimer, std::nullopt));
    if (_pollTimer) clock().cancelTimer(*std::exchange(_pollTimer, std::nullopt));
}

// ---- texts ----

RenewController::Phase RenewController::phase() const {
    // Loading comes first, so a retry shows as loading even though older options may still be
    // held.
    if (_loadingOptions) return Phase::Loading;
    if (_optionsError) return Phase::Failed;
    return _options ? Phase::Ready : Phase::NoOptions;
}

QString RenewController::title() const { return _args.subscription ? _args.subscription->name : l10n().renewPageTitle(); }

QString RenewController::cycleValue() const { return _options ? billingCycleText(_options->fixedCycle()) : QString(); }

QString RenewController::cycleLine() const {
    QString cycle;
    if (_args.subscription) cycle = subscriptionCycleText(*_args.subscription);
    else if (_options) cycle = billingCycleText(_options->fixedCycle());
    // The freshest date wins: the one reported with the applied renewal, then the one from the
    // options, then the subscription's own. An empty subscription date counts as none, and without
    // a date the cycle stands alone.
    std::optional<QString> due = _appliedDue;
    if (!due && _options) due = _options->currentDue;
    if (!due && _args.subscription && !_args.subscription->nextduedate.isEmpty()) due = _args.subscription->nextduedate;
    if (!due) return cycle;
    return cycle + QStringLiteral(" · ") + l10n().nextDueDate() + QStringLiteral(": ") + subscriptionDateText(*due);
}

QString RenewController::incompleteText() const { return _incompleteCode ? incompleteMessage(*_incompleteCode, _incompleteInvoiceId) : QString(); }

QString RenewController::ineligibleText() const {
    if (!_options || _options->eligible) return QString();
    const AppLocalizations& l = l10n();
    const QString code = _options->reasonCode.value_or(QString());
    // These codes arrive as plain text with the options, so an unknown or absent one falls through
    // to the general wording.
    if (code == QLatin1String("IAP_SERVICE_INELIGIBLE")) return l.renewIapIneligible();
    if (code == QLatin1String("PAYPAL_WEB_FLOW_REQUIRED")) return l.renewPaypalWebNotice();
    if (code == QLatin1String("SERVICE_NOT_ACTIVE")) return l.renewServiceNotActive();
    if (code == QLatin1String("PENDING_CANCELLATION")) return l.renewPendingCancellationNotice();
    if (code == QLatin1String("BILLING_SOURCE_UNKNOWN")) return l.renewBillingSourceUnknown();
    return l.renewNotEligible();
}

// The subscription's own currency marks when the quote is in its currency ("$4.99 USD", as its card
// shows it), else the amount followed by the quote's currency code ("4.99 USD", as an invoice without
// marks shows it): one form of money on every page.
QString RenewController::money(const QString& amount) const {
    // Before a quote arrives the code is empty, and the subscription's marks are used if it has
    // some. Marks and code are cut to 16 characters, so an overlong value cannot stretch the page.
    const QString code = _quote ? _quote->currency.trimmed() : QString();
    if (const auto& s = _args.subscription; s && (!s->currencyPrefix.isEmpty() || !s->currencySuffix.isEmpty()) &&
                                            (code.isEmpty() || code.compare(s->currencyCode.trimmed(), Qt::CaseInsensitive) == 0))
        return s->currencyPrefix.left(16) + amount + s->currencySuffix.left(16);
    return code.isEmpty() ? amount : amount + u' ' + code.left(16);
}
QString RenewController::subtotalText() const { return _quote ? money(_quote->subtotal) : QString(); }
QString RenewController::discountText() const { return _quote && _quote->promoApplied() ? u'-' + money(_quote->discount) : QString(); }
QString RenewController::totalText() const { return _quote ? money(_quote->total) : QString(); }

QString RenewController::payLabel() const { return _quote ? l10n().renewPayButton(money(_quote->total)) : l10n().renewTotalLabel(); }

bool RenewController::payEnabled() const {
    // The same conditions as at the top of payTask(); change them together, or the button will
    // offer a payment the task silently drops.
    return _quote && !_applied && !_outcomeUnknown && !_linkInvalid && _paymentState != RenewPaymentState::nonPayable && !_quoteLoading &&
           !_quotePending && !_paying;
}

QString RenewController::conflictText() const {
    if (!_conflictInvoiceId) return QString();
    const AppLocalizations& l = l10n();
    // Has to come before the link test: settleCreated() removes the link on a mismatch, so the
    // other order would report the invoice as not payable.
    if (_conflictTotalMismatch) return l.renewOpenInvoiceTotalMismatch(QString::number(*_conflictInvoiceId));
    if (!_conflictPaymentUrl) return l.renewInvoiceNotPayable();
    return l.renewOpenRenewalConflict();
}

QString RenewController::conflictButton() const {
    if (!_conflictInvoiceId || !_conflictPaymentUrl) return QString();
    const AppLocalizations& l = l10n();
    QStringList parts{l.renewOpenInvoiceButton()};
    if (_conflictTotal) {
        std::optional<QString> currency = _options ? _options->currency : std::nullopt;
        // money() adds the marks of the quote or subscription, so it serves only when the invoice
        // names no currency or the quote's own. An invoice of 12.00 in EUR beside a USD quote
        // reads "12.00 EUR".
        if (!currency || currency->isEmpty() || (_quote && currency->compare(_quote->currency, Qt::CaseInsensitive) == 0)) {
            parts << money(*_conflictTotal);
        } else {
            parts << *_conflictTotal + u' ' + currency->trimmed().left(16);
        }
    }
    if (_conflictTimes && *_conflictTimes > 0) parts << l.renewOpenInvoicePeriods(*_conflictTimes);
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> RenewController::progressMessage() const {
    const AppLocalizations& l = l10n();
    // An applied renewal outranks the last polled status, and that outranks the mere fact that a
    // payment page was opened.
    if (_applied) return _appliedDue ? l.renewApplied(*_appliedDue) : l.renewAppliedNoDate();
    if (_lastStatus) {
        switch (_lastStatus->paymentState) {
        case RenewPaymentState::unpaid: return l.renewAwaitingPayment();
        case RenewPaymentState::paid: return l.renewProcessingApplication();
        case RenewPaymentState::cancelled: return l.renewInvoiceCancelled();
        case RenewPaymentState::nonPayable: return l.renewInvoiceNotPayable();
        }
    }
    if (_paymentOpened) return l.renewAwaitingPayment();
    return std::nullopt;
}

// Turns a stored exception into text for the user by rethrowing it and matching its type. Failures
// that are not renewal errors are logged by type name alone and get a general message.
QString RenewController::describeFailure(std::exception_ptr error) const {
    const AppLocalizations& l = l10n();
    try {
        std::rethrow_exception(error);
    } catch (const RenewalAuthException&) {
        return l.authSessionExpired();
    } catch (const RenewalException& e) {
        switch (e.errorCode()) {
        case RenewErrorCode::invalidRenewalInput: return l.renewInvalidInput();
        case RenewErrorCode::serviceNotFound: return l.renewServiceNotFound();
        case RenewErrorCode::serviceNotActive: return l.renewServiceNotActive();
        case RenewErrorCode::pendingCancellation: return l.renewPendingCancellationNotice();
        case RenewErrorCode::iapServiceIneligible: return l.renewIapIneligible();
        case RenewErrorCode::paypalWebFlowRequired: return l.renewPaypalWebNotice();
        case RenewErrorCode::billingSourceUnknown: return l.renewBillingSourceUnknown();
        case RenewErrorCode::quoteStale: return l.renewQuoteChanged();
        case RenewErrorCode::openRenewalConflict: return l.renewOpenRenewalConflict();
        case RenewErrorCode::openRenewalIncomplete:
        case RenewErrorCode::renewalTotalDivergence:
        case RenewErrorCode::zeroTotalApplyUnconfirmed: return incompleteMessage(e.errorCode(), e.conflictingInvoiceId());
        case RenewErrorCode::busy: return l.renewBusyRetry();
        case RenewErrorCode::promoInvalid: return l.renewPromoInvalid();
        case RenewErrorCode::promoWithMultiUnsupported: return l.renewPromoWithMulti();
        case RenewErrorCode::dependencyUnavailable: return l.renewTryAgainShortly();
        case RenewErrorCode::createOutcomeUnknown:
        case RenewErrorCode::createOutcomeSilent: return l.renewOutcomeUnknown();
        case RenewErrorCode::paymentLinkInvalid: return l.renewLinkInvalid();
        case RenewErrorCode::malformedResponse: return l.renewUnreadableResponse();
        case RenewErrorCode::missingCode: return l.renewRefusedNoReason();
        case RenewErrorCode::unrecognized:
            log::info(QStringLiteral("RenewSubscriptionPage: unrecognized renewal code %1").arg(e.wireCode().value_or(QString())));
            return l.renewUnexpectedError(e.message());
        default:
            log::info(QStringLiteral("RenewSubscriptionPage: out-of-contract quota code %1").arg(e.wireCode().value_or(QString())));
            return l.renewUnexpectedError(e.message());
        }
    } catch (const std::exception& e) {
        log::info(QStringLiteral("RenewSubscriptionPage: unexpected failure %1").arg(QString::fromLatin1(typeid(e).name())));
    } catch (...) {
        log::info(QStringLiteral("RenewSubscriptionPage: unexpected failure unknown"));
    }
    return l.renewUnexpectedFailure();
}

QString RenewController::incompleteMessage(RenewErrorCode code, std::optional<qint64> invoiceId) const {
    const AppLocalizations& l = l10n();
    // Each of the three cases has one wording with the invoice number and one without, as the
    // server may not name an invoice.
    const QString id = invoiceId ? QString::number(*invoiceId) : QString();
    if (code == RenewErrorCode::renewalTotalDivergence) return invoiceId ? l.renewTotalDivergence(id) : l.renewTotalDivergenceNoInvoice();
    if (code == RenewErrorCode::zeroTotalApplyUnconfirmed)
        return invoiceId ? l.renewZeroTotalUnconfirmed(id) : l.renewZeroTotalUnconfirmedNoInvoice();
    return invoiceId ? l.renewOpenRenewalIncomplete(id) : l.renewOpenRenewalIncompleteNoInvoice();
}

// ---- options and quotes ----

void RenewController::retry() {
    if (!hasServices()) return;
    spawn(QStringLiteral("RenewSubscriptionPage.options"), loadOptions());
}

Task<> RenewController::loadOptions() {
    QPointer<RenewController> self(this);
    _loadingOptions = true;
    _optionsError.reset();
    emit changed();
    if (!sessionStillLive(QStringLiteral("options"))) co_return;
    std::exception_ptr failure;
    try {
        RenewalService::ShouldContinue check = shouldContinueCheck();
        const RenewOptions options = co_await service().fetchOptions(_args.serviceId, std::move(check));
        // gone(self) must come first, since the tests after it read members. The session is asked
        // again because it may have ended during the request.
        if (gone(self) || !mounted() || !sessionStillLive(QStringLiteral("options response"))) co_return;
        _options = options;
        _loadingOptions = false;
        _times = int(options.timesMin);
        _webFlowUrl = options.webFlowUrl;
        // A renewal already open on the server fills the same conflict fields that a refused
        // create would, so both are shown the same way. Without one the fields are emptied, which
        // clears leftovers before a retry's result is shown.
        _conflictInvoiceId = options.openRenewal ? std::optional<qint64>(options.openRenewal->invoiceId) : std::nullopt;
        _conflictPaymentUrl = options.openRenewal ? options.openRenewal->paymentUrl : std::nullopt;
        _conflictTotal = options.openRenewal ? options.openRenewal->total : std::nullopt;
        _conflictTimes = options.openRenewal ? options.openRenewal->times : std::nullopt;
        _conflictTotalMismatch = false;
        emit changed();
        // With an open renewal no price is fetched by itself; changing the periods or the promo
        // code still asks for one.
        if (options.eligible && !options.openRenewal) scheduleQuote(true);
        co_return;
    } catch (const ApiPathOperationCancelled&) {
        // The request was given up, not failed, so only the loading mark is removed and no error
        // is shown.
        if (!gone(self) && mounted()) {
            _loadingOptions = false;
            emit changed();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self) || !mounted() || !sessionStillLive(QStringLiteral("options error"))) co_return;
    if (closeOnAuthRefusal(failure)) co_return;
    _loadingOptions = false;
    _optionsError = describeFailure(failure);
    emit changed();
}

void RenewController::setTimes(int wanted) {
    // Until the options arrive the range is 1 to 36, so a wish for 40 becomes 36. A value that
    // clamps to the current one changes nothing and costs no quote.
    const qint64 low = _options ? _options->timesMin : 1;
    const qint64 high = _options ? _options->timesMax : 36;
    const int clamped = int(std::clamp<qint64>(wanted, low, high));
    if (clamped == _times) return;
    _times = clamped;
    _quoteStale = false;
    _notice.reset();
    emit changed();
    scheduleQuote();
}

void RenewController::setPromo(const QString& text) {
    // Upper-cased before the cut, because upper-casing can lengthen a text ("ß" becomes "SS"); in
    // this order the result never exceeds 64.
    const QString bounded = text.toUpper().left(64);
    if (bounded == _promo) return;
    _promo = bounded;
    emit changed();
    scheduleQuote();
}

// A code is sent for a single period only. The typed text stays in _promo, so it applies again
// when the choice returns to one.
QString RenewController::effectivePromo() const { return _times > 1 ? QString() : _promo.trimmed(); }

// Gathers quick changes into one request: each call cancels the waiting timer, so three fast steps
// from 1 to 4 periods ask once, for 4. The immediate form skips the wait.
void RenewController::scheduleQuote(bool immediate) {
    if (!hasServices()) return;
    if (_quoteTimer) clock().cancelTimer(*std::exchange(_quoteTimer, std::nullopt));
    if (immediate) {
        spawn(QStringLiteral("RenewSubscriptionPage.quote"), requestQuote());
        return;
    }
    // Keeps paying off during the wait, while the quote still held belongs to the earlier choice.
    _quotePending = true;
    _quoteStale = false;
    emit changed();
    QPointer<RenewController> self(this);
    _quoteTimer = clock().startTimer(_args.quoteDebounceMs, [self] {
        if (!self) return;
        self->_quoteTimer.reset();
        spawn(QStringLiteral("RenewSubscriptionPage.quote"), self->requestQuote());
    });
}

Task<> RenewController::requestQuote() {
    if (!_options || !_options->eligible || !mounted()) co_return;
    if (!sessionStillLive(QStringLiteral("quote"))) co_return;
    QPointer<RenewController> self(this);
    // Marks this request as the newest. If a second one starts before the first is answered, the
    // first finds _quoteSeq at 2 instead of 1 and returns without a change; the second clears the
    // loading mark.
    const quint64 seq = ++_quoteSeq;
    _quoteLoading = true;
    _quoteError.reset();
    _quotePending = false;
    // The old price goes before the request is sent, so a failed quote leaves nothing that could
    // be paid.
    _quote.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        RenewalService::ShouldContinue check = shouldContinueCheck();
        const QString promo = effectivePromo();
        const RenewQuote quote = co_await service().quote(_args.serviceId, _times, promo, std::move(check));
        if (gone(self) || !mounted() || _quoteSeq != seq || !sessionStillLive(QStringLiteral("quote response"))) co_return;
        _quote = quote;
        _quoteLoading = false;
        // A stale mark means this quote was fetched because the price had changed or the invoice
        // differed. The notice and the conflict must then survive the new quote, or the user would
        // never read them.
        if (!_quoteStale) {
            clearConflict();
            _notice.reset();
        }
        emit changed();
        co_return;
    } catch (const ApiPathOperationCancelled&) {
        if (!gone(self) && mounted() && _quoteSeq == seq) {
            _quoteLoading = false;
            emit changed();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self) || !mounted() || _quoteSeq != seq || !sessionStillLive(QStringLiteral("quote error"))) co_return;
    if (closeOnAuthRefusal(failure)) co_return;
    _quoteLoading = false;
    try {
        std::rethrow_exception(failure);
    } catch (const RenewalException& refusal) {
        // The latch sets its own message and signals, so the general quote error is skipped.
        if (latchIncompleteRenewal(refusal)) co_return;
    } catch (...) {
    }
    _quoteError = describeFailure(failure);
    emit changed();
}

void RenewController::clearConflict() {
    _conflictInvoiceId.reset();
    _conflictPaymentUrl.reset();
    _conflictTotal.reset();
    _conflictTimes.reset();
    _conflictTotalMismatch = false;
}

// ---- paying ----

void RenewController::pay() {
    if (!hasServices()) return;
    spawn(QStringLiteral("RenewSubscriptionPage.pay"), payTask());
}

Task<> RenewController::payTask() {
    if (_paying || _applied || _outcomeUnknown || _linkInvalid || _paymentState == RenewPaymentState::nonPayable || !_quote || _quotePending ||
        _quoteLoading)
        co_return;
    // After a price change the first press only takes the notice away; the next press pays the new
    // price.
    if (_quoteStale) {
        _quoteStale = false;
        _notice.reset();
        emit changed();
        co_return;
    }
    // A copy, because a re-quote further down resets _quote while this one is still needed.
    const RenewQuote quote = *_quote;
    // One key per quote. Pressing again after a failure sends the same key with the same quote, so
    // the server can recognise the repeat; a new quote gets a new key.
    if (_keyQuoteId != quote.quoteId) {
        _idempotencyKey = RenewalService::newIdempotencyKey();
        _keyQuoteId = quote.quoteId;
    }
    QPointer<RenewController> self(this);
    // Set before the first await, so a second press returns at the top of the task.
    _paying = true;
    _notice.reset();
    emit changed();
    if (sessionStillLive(QStringLiteral("create"))) {
        std::exception_ptr failure;
        std::optional<RenewCreateResult> created;
        try {
            RenewalService::ShouldContinue check = shouldContinueCheck();
            RenewCreateResult answer = co_await service().create(_idempotencyKey, quote.quoteId, std::move(check));
            created = std::move(answer);
        } catch (const ApiPathOperationCancelled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        if (gone(self)) co_return;
        if (created && mounted() && sessionStillLive(QStringLiteral("create response"))) {
            co_await settleCreated(*created, quote);
            if (gone(self)) co_return;
        }
        // The refusal is carried out of the catch block because handling it awaits, and C++ allows
        // no co_await inside a handler. A cancelled create sets neither an answer nor a failure
        // and simply falls through to the end.
        std::optional<RenewalException> refusal;
        if (failure && mounted() && sessionStillLive(QStringLiteral("create error"))) {
            try {
                std::rethrow_exception(failure);
            } catch (const RenewalException& e) {
                refusal = e;
            } catch (...) {
                if (!closeOnAuthRefusal(failure)) _notice = describeFailure(failure);
            }
        }
        if (refusal) {
            co_await handleCreateRefusal(*refusal);
            if (gone(self)) co_return;
        }
    }
    // Reached on each path where the controller still exists, including a refused session;
    // otherwise back() would stay blocked.
    _paying = false;
    emit changed();
}

Task<> RenewController::settleCreated(RenewCreateResult result, RenewQuote quote) {
    // Stored before the answer is judged, so back() reports an opened invoice even when one of the
    // checks below turns it down.
    _renewalId = result.renewalId;
    if (!result.total) {
        log::info(QStringLiteral("RenewSubscriptionPage: create answered with no total (invoice=%1)").arg(result.invoiceId));
        // Without a total the invoice cannot be compared with the quote, so its link is not opened
        // and paying stays off.
        _linkInvalid = true;
        _notice = l10n().renewLinkInvalid();
        emit changed();
        co_return;
    }
    // The invoice must match the quoted price exactly, compared as text. With "4.99" quoted and
    // "5.99" invoiced nothing is opened: the invoice is recorded as a conflict without a link,
    // which hides its button, and a new quote is fetched.
    if (*result.total != quote.total) {
        _notice = l10n().renewTotalMismatch();
        _conflictInvoiceId = result.invoiceId;
        _conflictPaymentUrl.reset();
        _conflictTotal = result.total;
        _conflictTimes.reset();
        _conflictTotalMismatch = true;
        // Must be set before requestQuote(), which would otherwise clear the notice and the
        // conflict when the new price arrives.
        _quoteStale = true;
        emit changed();
        co_await requestQuote();
        co_return;
    }
    _paymentState = result.paymentState;
    switch (result.paymentState) {
    // No poll is booked here; resumed() starts polling when the application becomes active again,
    // as on the return from the browser.
    case RenewPaymentState::unpaid: co_await openPayment(result.paymentUrl, result.paymentUrlFallback, QStringLiteral("url launch")); break;
    case RenewPaymentState::paid:
        // Paid and applied are separate facts: a paid invoice whose renewal is not applied yet is
        // polled until it is.
        if (result.applicationState == RenewApplicationState::applied) {
            _applied = true;
            _appliedDue = result.appliedDue;
            _notice.reset();
        } else {
            _notice = l10n().renewProcessingApplication();
            schedulePoll();
        }
        break;
    case RenewPaymentState::cancelled: _notice = l10n().renewInvoiceCancelled(); break;
    case RenewPaymentState::nonPayable:
        log::info(QStringLiteral("RenewSubscriptionPage: invoice not payable at create (raw_status=%1)").arg(unstated(result.rawStatus)));
        _notice = l10n().renewInvoiceNotPayable();
        schedulePoll();
        break;
    }
    emit changed();
}

Task<> RenewController::handleCreateRefusal(RenewalException refusal) {
    switch (refusal.errorCode()) {
    case RenewErrorCode::paypalWebFlowRequired:
        _notice = l10n().renewPaypalWebNotice();
        _webFlowUrl = refusal.webFlowUrl();
        break;
    case RenewErrorCode::quoteStale:
        _notice = l10n().renewQuoteChanged();
        // Keeps the notice through the re-quote and turns the next press of pay into a mere
        // acknowledgement.
        _quoteStale = true;
        emit changed();
        co_await requestQuote();
        co_return;
    case RenewErrorCode::openRenewalConflict:
        _notice = l10n().renewOpenRenewalConflict();
        _conflictInvoiceId = refusal.conflictingInvoiceId();
        _conflictPaymentUrl = refusal.conflictingPaymentUrl();
        _conflictTotal = refusal.conflictingTotal();
        _conflictTimes = refusal.conflictingTimes();
        _conflictTotalMismatch = false;
        break;
    case RenewErrorCode::openRenewalIncomplete:
    case RenewErrorCode::renewalTotalDivergence:
    case RenewErrorCode::zeroTotalApplyUnconfirmed: latchIncompleteRenewal(refusal); co_return;
    case RenewErrorCode::createOutcomeUnknown:
        log::info(QStringLiteral("RenewSubscriptionPage: create outcome unknown (reason=%1)").arg(unstated(refusal.incompleteReason())));
        _notice = l10n().renewOutcomeUnknown();
        // An id already known is kept when the refusal brings none.
        if (const std::optional<qint64> id = refusal.renewalId()) _renewalId = id;
        // The renewal may exist on the server, so paying stays off instead of risking a second
        // one. With an id, polling can find out what became of it.
        _outcomeUnknown = true;
        emit changed();
        if (_renewalId) schedulePoll();
        co_return;
    // Paying stays possible here: the quote is unchanged, so the next press repeats the create
    // under the same key.
    case RenewErrorCode::createOutcomeSilent: _notice = l10n().renewOutcomeUnknown(); break;
    default: _notice = describeFailure(std::make_exception_ptr(refusal)); break;
    }
    emit changed();
}

// Handles the three refusals that speak of a renewal left incomplete. For other codes it returns
// false and changes nothing, so the caller can word the error itself.
bool RenewController::latchIncompleteRenewal(const RenewalException& refusal) {
    switch (refusal.errorCode()) {
    case RenewErrorCode::openRenewalIncomplete:
        log::info(QStringLiteral("RenewSubscriptionPage: open renewal incomplete (reason=%1)").arg(unstated(refusal.incompleteReason())));
        break;
    case RenewErrorCode::renewalTotalDivergence:
        log::info(QStringLiteral("RenewSubscriptionPage: renewal total divergence (quoted=%1, invoiced=%2)")
                      .arg(unstated(refusal.quotedTotal()), unstated(refusal.invoicedTotal())));
        break;
    case RenewErrorCode::zeroTotalApplyUnconfirmed:
        log::info(QStringLiteral("RenewSubscriptionPage: zero-total apply unconfirmed (reason=%1)").arg(unstated(refusal.incompleteReason())));
        break;
    default: return false;
    }
    _incompleteCode = refusal.errorCode();
    _incompleteInvoiceId = refusal.conflictingInvoiceId();
    if (const std::optional<qint64> id = refusal.renewalId()) _renewalId = id;
    // Conflict, web link, notice and quote error all give way, leaving the incomplete renewal as
    // the one message.
    clearConflict();
    _webFlowUrl.reset();
    _notice.reset();
    _quoteError.reset();
    emit changed();
    return true;
}

Task<> RenewController::openPayment(std::optional<QString> link, bool signInMayBeRequired, QString stage) {
    // Payment addresses can carry sign-in tokens: only https with a host opens, and none is logged.
    const std::optional<QUrl> uri = SsoLaunchUrlPolicy::launchableUri(link);
    if (!uri) {
        _notice = l10n().renewLinkInvalid();
        emit changed();
        co_return;
    }
    QPointer<RenewController> self(this);
    // The starting value also covers a page without a launcher, which then reports a failed
    // launch.
    LaunchUrlOutcome outcome = LaunchUrlOutcome::launchFailed;
    UrlLauncher* launcher = pages().urls;
    if (launcher) {
        try {
            // Lets the launch helper ask whether the session still holds; stage names the place in
            // the log if it does not.
            std::function<bool()> shouldLaunch = [self, stage] { return self && self->sessionStillLive(stage); };
            outcome = co_await launchUrlWithFallback(*launcher, *uri, std::move(shouldLaunch));
        } catch (...) {
            log::info(QStringLiteral("RenewSubscriptionPage: launch threw"));
            outcome = LaunchUrlOutcome::launchFailed;
        }
    }
    if (gone(self) || !mounted()) co_return;
    const AppLocalizations& l = l10n();
    switch (outcome) {
    case LaunchUrlOutcome::success:
        // Set only when the browser did open, as back() and progressMessage() take it as proof
        // that payment was begun.
        _paymentOpened = true;
        _notice = signInMayBeRequired ? l.renewFinishInBrowser() + u' ' + l.renewSignInMayBeRequired() : l.renewFinishInBrowser();
        break;
    case LaunchUrlOutcome::browserUnavailable: _notice = l.cannotOpenUrlBrowserUnavailable(); break;
    case LaunchUrlOutcome::launchFailed: _notice = l.dupSubLinkFailed(); break;
    case LaunchUrlOutcome::cancelled: break;
    }
    emit changed();
}

void RenewController::openWebFlow() {
    if (!hasServices() || !sessionStillLive(QStringLiteral("web flow"))) return;
    spawn(QStringLiteral("RenewSubscriptionPage.webFlow"), openPayment(_webFlowUrl, false, QStringLiteral("web flow")));
}

void RenewController::openConflictInvoice() {
    if (!hasServices() || !sessionStillLive(QStringLiteral("conflict invoice"))) return;
    spawn(QStringLiteral("RenewSubscriptionPage.conflictInvoice"), openPayment(_conflictPaymentUrl, false, QStringLiteral("conflict invoice")));
}

// ---- status polling ----

void RenewController::schedulePoll() {
    // Polling needs a renewal id to ask about, and ends once the renewal is applied or the page is
    // closing.
    if (_closing || !mounted() || !_renewalId || _applied || !hasServices()) return;
    if (_pollTimer) clock().cancelTimer(*std::exchange(_pollTimer, std::nullopt));
    if (_pollCount < kPollMaxCount && _pollElapsedMs < kPollBudgetMs) {
        // The table has seven entries, so the index stops at 6 and later polls would reuse the
        // last wait.
        const qint64 delay = kPollDelaysMs[std::min(_pollCount, 6)];
        QPointer<RenewController> self(this);
        _pollTimer = clock().startTimer(delay, [self, delay] {
            if (!self) return;
            self->_pollTimer.reset();
            // Only the planned waits count towards the budget, not the time the requests take.
            self->_pollElapsedMs += delay;
            ++self->_pollCount;
            spawn(QStringLiteral("RenewSubscriptionPage.poll"), self->pollStatus(true));
        });
        return;
    }
    // The budget is spent. The flag is raised and signalled once, and resumed() then books no more
    // polls; checkAgain() still works.
    if (!_pollStopped) {
        _pollStopped = true;
        emit changed();
    }
}

Task<> RenewController::pollStatus(bool reschedule) {
    if (!_renewalId || _pollInFlight || !mounted()) co_return;
    if (!sessionStillLive(QStringLiteral("status"))) co_return;
    QPointer<RenewController> self(this);
    // Allows one status request at a time. Each later exit with a living controller has to clear
    // it, or checkAgain() would stay blocked.
    _pollInFlight = true;
    emit changed();
    std::exception_ptr failure;
    try {
        RenewalService::ShouldContinue check = shouldContinueCheck();
        const RenewStatus status = co_await service().status(*_renewalId, std::move(check));
        if (gone(self)) co_return;
        if (!mounted() || !sessionStillLive(QStringLiteral("status response"))) {
            _pollInFlight = false;
            co_return;
        }
        // Logged on the change to not payable only, so repeated polls do not repeat the line.
        if (status.paymentState == RenewPaymentState::nonPayable && _paymentState != RenewPaymentState::nonPayable)
            log::info(QStringLiteral("RenewSubscriptionPage: invoice not payable (raw_status=%1)").arg(unstated(status.rawStatus)));
        applyStatus(status);
    } catch (const ApiPathOperationCancelled&) {
        if (!gone(self)) _pollInFlight = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) co_return;
    if (failure) {
        if (!mounted() || !sessionStillLive(QStringLiteral("status error")) || closeOnAuthRefusal(failure)) {
            _pollInFlight = false;
            co_return;
        }
        // A failed poll is shown but does not end the polling; the next one is booked below while
        // budget remains.
        _notice = describeFailure(failure);
    }
    _pollInFlight = false;
    if (mounted() && !_closing && !_applied) {
        // A cancelled invoice will not be paid, so polling stops for good instead of using up the
        // budget.
        if (_lastStatus && _lastStatus->paymentState == RenewPaymentState::cancelled) {
            if (_pollTimer) clock().cancelTimer(*std::exchange(_pollTimer, std::nullopt));
            _pollStopped = true;
        } else if (reschedule) {
            schedulePoll();
        }
    }
    emit changed();
}

void RenewController::applyStatus(const RenewStatus& status) {
    _lastStatus = status;
    _paymentState = status.paymentState;
    // After a create with unknown outcome the poll can reveal its invoice. Since paying stays off,
    // an unpaid one with a link is offered through the conflict fields, which give the user a
    // button to open it.
    if (_outcomeUnknown && status.invoiceId > 0) {
        if (status.paymentState == RenewPaymentState::unpaid && status.paymentUrl) {
            _conflictInvoiceId = status.invoiceId;
            _conflictPaymentUrl = status.paymentUrl;
            _conflictTotal = status.total;
            _conflictTimes.reset();
            _conflictTotalMismatch = false;
        } else if (_conflictInvoiceId == status.invoiceId &&
                   (status.paymentState == RenewPaymentState::cancelled || status.paymentState == RenewPaymentState::nonPayable)) {
            // The invoice number stays while link and amount go, so conflictText() changes to "not
            // payable" and the button disappears.
            _conflictPaymentUrl.reset();
            _conflictTotal.reset();
            _conflictTimes.reset();
        }
    }
    // progressMessage() already reports this state, so an older notice would only stand beside it.
    if (status.paymentState == RenewPaymentState::nonPayable) _notice.reset();
    if (status.applicationState == RenewApplicationState::applied) {
        _applied = true;
        _appliedDue = status.appliedDue;
        _notice.reset();
        // Nothing is left to ask once the renewal is applied, so a waiting poll is dropped.
        if (_pollTimer) clock().cancelTimer(*std::exchange(_pollTimer, std::nullopt));
    }
}

void RenewController::checkAgain() {
    // A check by hand neither uses up the poll budget nor books a further poll.
    if (!hasServices() || _pollInFlight) return;
    spawn(QStringLiteral("RenewSubscriptionPage.checkAgain"), pollStatus(false));
}

void RenewController::resumed() {
    if (!hasServices() || !_renewalId || _closing || _applied || _pollStopped) return;
    // Books a poll instead of sending one at once. Replacing a waiting timer does not advance the
    // count, so switching windows back and forth uses no budget.
    schedulePoll();
}

// ---- previews ----

void RenewController::previewOptions(const RenewOptions& options, const std::optional<RenewQuote>& quote,
                                     const std::optional<WhmcsSubscription>& subscription) {
    detachServices();
    _args.subscription = subscription;
    _options = options;
    _loadingOptions = false;
    // The page's own load may have failed before the preview took it over.
    _optionsError.reset();
    _times = int(options.timesMin);
    _webFlowUrl = options.webFlowUrl;
    _quote = quote;
    if (options.openRenewal) {
        _conflictInvoiceId = options.openRenewal->invoiceId;
        _conflictPaymentUrl = options.openRenewal->paymentUrl;
        _conflictTotal = options.openRenewal->total;
        _conflictTimes = options.openRenewal->times;
    }
    emit changed();
}

void RenewController::previewLoading() {
    detachServices();
    _loadingOptions = true;
    emit changed();
}

void RenewController::previewOptionsError(const QString& text) {
    detachServices();
    _loadingOptions = false;
    _optionsError = text;
    emit changed();
}

// Unlike the other previews it detaches nothing and lays a notice over the state already there; a
// given status also feeds progressMessage().
void RenewController::previewNotice(const QString& notice, std::optional<RenewStatus> status) {
    _notice = notice;
    _lastStatus = status;
    if (status) _renewalId = status->renewalId;
    emit changed();
}

} // namespace qn
