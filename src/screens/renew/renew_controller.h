/*
 * Exposes the renewal to QML as read-only state plus a few invokable actions, with the promo text
 * the one property QML may write. The getters compute their answers from private fields on each
 * read, and a single signal announces a change in any of them. The longer work sits in Task
 * methods that share those fields: the loaded options bound the number of periods, the quote
 * supplies the amounts, and the payment and polling fields carry on once an invoice exists.
 * Closing goes through one optional result, followed by a signal to the page's owner.
 */
#pragma once
// Renewing a web-billed subscription from inside the client: the renewal options, the periods and
// promo code with a live quote, raising the invoice under one idempotency key per quote, opening
// its payment page in the browser and following the renewal until it is applied. Every request
// and answer is checked against the sign-in session the page was opened for.
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/subscriptions/renewal_service.h"
#include "services/subscriptions/session_end_guard.h"
#include "services/subscriptions/whmcs_subscription.h"

#include <functional>
#include <memory>
#include <optional>

namespace qn {

// What the renew page closes with (as an int in the navigator's result).
enum class RenewPageResult { renewed, invoiceOpened, invalidCredentials, sessionEnded };

// All properties share the changed signal, so code that writes a field behind any getter has to
// emit it, or bindings keep the old value. One emission makes QML read every bound property again,
// which is why several fields are best updated before a single emit.
class RenewController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString cycleLine READ cycleLine NOTIFY changed)
    Q_PROPERTY(QString optionsError READ optionsError NOTIFY changed)
    Q_PROPERTY(QString incompleteText READ incompleteText NOTIFY changed)
    Q_PROPERTY(bool eligible READ eligible NOTIFY changed)
    Q_PROPERTY(QString ineligibleText READ ineligibleText NOTIFY changed)
    Q_PROPERTY(QString cycleValue READ cycleValue NOTIFY changed)
    Q_PROPERTY(int times READ times NOTIFY changed)
    Q_PROPERTY(bool canDecrement READ canDecrement NOTIFY changed)
    Q_PROPERTY(bool canIncrement READ canIncrement NOTIFY changed)
    Q_PROPERTY(bool promoVisible READ promoVisible NOTIFY changed)
    Q_PROPERTY(bool promoEnabled READ promoEnabled NOTIFY changed)
    Q_PROPERTY(QString promo READ promo WRITE setPromo NOTIFY changed)
    Q_PROPERTY(bool quoteVisible READ quoteVisible NOTIFY changed)
    Q_PROPERTY(QString quoteError READ quoteError NOTIFY changed)
    Q_PROPERTY(bool quoteBusy READ quoteBusy NOTIFY changed)
    Q_PROPERTY(QString subtotalText READ subtotalText NOTIFY changed)
    Q_PROPERTY(QString discountText READ discountText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString newDueText READ newDueText NOTIFY changed)
    Q_PROPERTY(QString payLabel READ payLabel NOTIFY changed)
    Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY changed)
    Q_PROPERTY(bool paying READ paying NOTIFY changed)
    Q_PROPERTY(QString conflictText READ conflictText NOTIFY changed)
    Q_PROPERTY(QString conflictButton READ conflictButton NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool applied READ applied NOTIFY changed)
    Q_PROPERTY(bool webFlowVisible READ webFlowVisible NOTIFY changed)
    Q_PROPERTY(bool pollStopped READ pollStopped NOTIFY changed)
    Q_PROPERTY(bool pollInFlight READ pollInFlight NOTIFY changed)

public:
    // Q_ENUM makes these names usable from QML, so renaming one also means changing the QML that
    // compares against it.
    enum class Phase { Loading, Failed, NoOptions, Ready };
    Q_ENUM(Phase)

    explicit RenewController(QObject* parent = nullptr);
    ~RenewController() override;

    // Tests and previews: the opener's arguments (the page otherwise takes them from its services).
    void setArguments(RenewPageArguments arguments) { _args = std::move(arguments); }
    // Empty while the page is open and also after going back with nothing started, so emptiness
    // alone does not tell whether the page has ended. As an int, renewed is 0 and sessionEnded is
    // 3; a value inserted between them would shift the numbers its receivers compare.
    std::optional<RenewPageResult> result() const { return _result; }

    Phase phase() const;
    QString title() const;
    QString cycleLine() const;
    QString optionsError() const { return _optionsError.value_or(QString()); }
    QString incompleteText() const;
    // False also before the options arrive, so it means ineligible only once they are loaded.
    bool eligible() const { return _options && _options->eligible; }
    QString ineligibleText() const;
    QString cycleValue() const;
    int times() const { return _times; }
    // The bounds are inclusive and come from the loaded options. With a minimum of 1 and a maximum
    // of 3, one period allows only increment, two allow both and three only decrement. Both are
    // false without options and once the renewal is applied.
    bool canDecrement() const { return !_applied && _options && _options->timesMin < _times; }
    bool canIncrement() const { return !_applied && _options && _times < _options->timesMax; }
    bool promoVisible() const { return _options && _options->promoSupported; }
    // A promo code can be edited only for a single period: 1 < 2 enables the field, and going to
    // two periods disables it without clearing the text here.
    bool promoEnabled() const { return !_applied && _times < 2; }
    QString promo() const { return _promo; }
    void setPromo(const QString& text);
    // Tests whether an error is present, not whether it has text, so an error holding an empty
    // string still shows the quote area. A pending request counts too, which keeps the area in
    // place before loading begins.
    bool quoteVisible() const { return _quote || _quoteLoading || _quotePending || _quoteError; }
    QString quoteError() const { return _quoteError.value_or(QString()); }
    // Also true when there is no quote at all, including after a failed one, so read it together
    // with quoteError. An earlier quote with only a request pending is not busy; it becomes busy
    // when _quoteLoading is set.
    bool quoteBusy() const { return !_quote || _quoteLoading; }
    QString subtotalText() const;
    QString discountText() const;
    QString totalText() const;
    // Passed on exactly as the quote gives it, and empty without a quote.
    QString newDueText() const { return _quote ? _quote->projectedDue : QString(); }
    QString payLabel() const;
    bool payEnabled() const;
    bool paying() const { return _paying; }
    QString conflictText() const;
    QString conflictButton() const;
    QString notice() const { return _notice.value_or(QString()); }
    QString progressText() const { return progressMessage().value_or(QString()); }
    bool applied() const { return _applied; }
    bool webFlowVisible() const { return _webFlowUrl.has_value(); }
    bool pollStopped() const { return _pollStopped; }
    bool pollInFlight() const { return _pollInFlight; }

    Q_INVOKABLE void retry();
    // Hands over the wanted number without consulting canDecrement: at one period setTimes
    // receives 0.
    Q_INVOKABLE void decrement() { setTimes(_times - 1); }
    Q_INVOKABLE void increment() { setTimes(_times + 1); }
    Q_INVOKABLE void pay();
    Q_INVOKABLE void openWebFlow();
    Q_INVOKABLE void openConflictInvoice();
    Q_INVOKABLE void checkAgain();
    // "Close" once applied (renewed) or under "Check again" (invoice opened).
    Q_INVOKABLE void closeApplied() { finish(RenewPageResult::renewed); }
    Q_INVOKABLE void closeOpened() { finish(RenewPageResult::invoiceOpened); }
    // The back button: held while paying or closing.
    Q_INVOKABLE void back();
    // The window came back to the foreground.
    Q_INVOKABLE void resumed();

    // The flows themselves, for tests.
    Task<> loadOptions();
    Task<> payTask();
    Task<> pollStatus(bool reschedule);

    void previewOptions(const RenewOptions& options, const std::optional<RenewQuote>& quote, const std::optional<WhmcsSubscription>& subscription);
    void previewLoading();
    void previewOptionsError(const QString& text);
    void previewNotice(const QString& notice, std::optional<RenewStatus> status);

signals:
    void changed();
    // The page has ended with this result (none: going back with nothing started).
    void closed();

protected:
    void servicesReady() override;

private:
    RenewalService& service();
    RenewalService::ShouldContinue shouldContinueCheck();
    bool mounted() const { return !_ended; }
    bool sessionStillLive(const QString& stage);
    void closeEndedSession();
    // Taking an exception_ptr keeps the failure alive outside its catch block. That matters to
    // coroutines, since co_await is not allowed inside a handler and any asynchronous follow-up
    // has to run after it.
    bool closeOnAuthRefusal(std::exception_ptr error);
    Task<> signOutForAuthRefusal();
    QString describeFailure(std::exception_ptr error) const;
    QString incompleteMessage(RenewErrorCode code, std::optional<qint64> invoiceId) const;
    std::optional<QString> progressMessage() const;
    // An amount of the quote in the form the account's other pages use for the same currency.
    QString money(const QString& amount) const;
    void setTimes(int wanted);
    QString effectivePromo() const;
    void scheduleQuote(bool immediate = false);
    Task<> requestQuote();
    // The result and quote are taken by value so the coroutine owns them across suspensions;
    // references could dangle, or show a quote replaced in the meantime.
    Task<> settleCreated(RenewCreateResult result, RenewQuote quote);
    Task<> handleCreateRefusal(RenewalException refusal);
    bool latchIncompleteRenewal(const RenewalException& refusal);
    Task<> openPayment(std::optional<QString> link, bool signInMayBeRequired, QString stage);
    void schedulePoll();
    void applyStatus(const RenewStatus& status);
    void clearConflict();
    void cancelTimers();
    // An empty result is a valid way to end, distinct from each of the enumerated outcomes.
    void finish(std::optional<RenewPageResult> result);

    RenewPageArguments _args;
    std::optional<RenewalService> _service;
    std::unique_ptr<SessionEndGuard> _sessionGuard;
    QString _idempotencyKey;
    // Names the quote _idempotencyKey belongs to, so the two must change together. Retrying one
    // quote under a fresh key could raise a second invoice, while a new quote under the old key
    // could be taken for the earlier request.
    std::optional<QString> _keyQuoteId;
    QString _promo;
    bool _closing = false;
    // Backs mounted(), and is separate from _closing, which does not affect that check.
    bool _ended = false;
    std::optional<RenewPageResult> _result;
    // Starts true so that the state already counts as loading before loadOptions has run.
    bool _loadingOptions = true;
    std::optional<RenewOptions> _options;
    std::optional<QString> _optionsError;
    int _times = 1;
    std::optional<RenewQuote> _quote;
    bool _quoteLoading = false;
    std::optional<QString> _quoteError;
    // An empty optional means no timer is held, so no particular id has to be reserved for that.
    std::optional<Clock::TimerId> _quoteTimer;
    bool _quotePending = false;
    quint64 _quoteSeq = 0;
    bool _paying = false;
    bool _quoteStale = false;
    std::optional<QString> _notice;
    std::optional<qint64> _renewalId;
    bool _paymentOpened = false;
    std::optional<RenewPaymentState> _paymentState;
    bool _applied = false;
    std::optional<QString> _appliedDue;
    std::optional<qint64> _conflictInvoiceId;
    std::optional<QString> _conflictPaymentUrl;
    std::optional<QString> _conflictTotal;
    std::optional<qint64> _conflictTimes;
    bool _conflictTotalMismatch = false;
    std::optional<QString> _webFlowUrl;
    std::optional<RenewErrorCode> _incompleteCode;
    std::optional<qint64> _incompleteInvoiceId;
    bool _outcomeUnknown = false;
    bool _linkInvalid = false;
    std::optional<Clock::TimerId> _pollTimer;
    int _pollCount = 0;
    qint64 _pollElapsedMs = 0;
    bool _pollInFlight = false;
    bool _pollStopped = false;
    std::optional<RenewStatus> _lastStatus;
};

} // namespace qn
