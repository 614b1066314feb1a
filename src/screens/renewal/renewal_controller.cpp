/*
 * Drives the web renewal page: loads the plans, creates an invoice for the selected one and hands
 * its address to the browser. A refusal because of an active service leads through a dialog, whose
 * answer either ends the attempt or repeats it with the nonce from the refusal. The page can close
 * during a co_await, so coroutines hold a QPointer to the controller and test it before touching
 * members again. _closing marks a page that is shutting down and makes session checks refuse;
 * _ended marks one that has already given its result. Dialog answers pass through one completer,
 * and _dialogSeq tells one showing from another.
 */
#include "screens/renewal/renewal_controller.h"

#include "screens/subscriptions/subscriptions_controller.h"
#include "app/account_model.h"
#include "app/navigator.h"
#include "app/services.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "screens/renew/renew_controller.h"
#include "services/account/account_credentials.h"
#include "services/account/registration_service.h"
#include "services/platform/url_launcher.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/snackbar_service.h"
#include "utils/url_policies.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace qn {

namespace {

const QString kSessionEnded = QStringLiteral("sessionEnded");
const QString kInvalidCredentials = QStringLiteral("invalidCredentials");

QString serviceLine(const DuplicateSubscriptionService& s, const AppLocalizations& l) {
    // The percentage is rounded to a whole number, so 79.6 is shown as 80. Known usage without a
    // percentage gets the line without usage.
    if (s.usageKnown && s.quotaUsedPct)
        return l.dupSubServiceLine(s.productName, s.daysLeft, qint64(std::round(*s.quotaUsedPct)));
    return l.dupSubServiceLineNoUsage(s.productName, s.daysLeft);
}

// Only kind "B" shows a price; every other kind gets the A wording. A missing price or currency
// becomes an empty string.
QString offerLabel(const DuplicateSubscriptionOffer& o, const AppLocalizations& l) {
    return o.kind == QLatin1String("B") ? l.dupSubOfferB(o.price.value_or(QString()), o.currencyCode.value_or(QString())) : l.dupSubOfferA();
}

QString leadName(DuplicateSubscriptionLead lead) {
    switch (lead) {
    case DuplicateSubscriptionLead::payUnpaid: return QStringLiteral("DuplicateSubscriptionLead.payUnpaid");
    case DuplicateSubscriptionLead::reset: return QStringLiteral("DuplicateSubscriptionLead.reset");
    case DuplicateSubscriptionLead::changePlan: return QStringLiteral("DuplicateSubscriptionLead.changePlan");
    case DuplicateSubscriptionLead::renew: return QStringLiteral("DuplicateSubscriptionLead.renew");
    case DuplicateSubscriptionLead::unknown: break;
    }
    return QStringLiteral("DuplicateSubscriptionLead.unknown");
}

// A web-billed service's link the service recommends: a traffic reset with an eligible offer, or a plan change.
std::optional<QuotaLinkKind> quotaActionFor(const DuplicateSubscriptionService& s) {
    // A reset recommendation without an eligible offer falls through to nullopt too, so no link is
    // shown that would lead to nothing.
    if (s.isIap || s.serviceId <= 0 || !s.recommendation) return std::nullopt;
    if (*s.recommendation == DuplicateSubscriptionRecommendation::reset &&
        std::any_of(s.offers.begin(), s.offers.end(), [](const DuplicateSubscriptionOffer& o) { return o.eligible; }))
        return QuotaLinkKind::offer;
    if (*s.recommendation == DuplicateSubscriptionRecommendation::changePlan && s.changePlanEligible) return QuotaLinkKind::changePlan;
    return std::nullopt;
}

// Returns a pointer into payload.services, valid only as long as that list is left alone. It is
// null when no lead id is given or no service carries it.
const DuplicateSubscriptionService* leadService(const DuplicateSubscriptionPayload& payload) {
    if (!payload.leadServiceId) return nullptr;
    for (const DuplicateSubscriptionService& s : payload.services)
        if (s.serviceId == *payload.leadServiceId) return &s;
    return nullptr;
}

// A lead counts only when the data behind its button is present: an unpaid order, a renewal
// address, or a lead service whose own recommended link is of the same kind. True also means that
// payload.lead is set, which dialogLead() relies on when it dereferences it.
bool leadRenderable(const DuplicateSubscriptionPayload& payload) {
    if (!payload.lead) return false;
    const DuplicateSubscriptionService* lead = leadService(payload);
    switch (*payload.lead) {
    case DuplicateSubscriptionLead::payUnpaid: return payload.unpaidOrder.has_value();
    case DuplicateSubscriptionLead::renew: return payload.renewUrl.has_value();
    case DuplicateSubscriptionLead::reset: return lead && quotaActionFor(*lead) == QuotaLinkKind::offer;
    case DuplicateSubscriptionLead::changePlan: return lead && quotaActionFor(*lead) == QuotaLinkKind::changePlan;
    case DuplicateSubscriptionLead::unknown: break;
    }
    return false;
}

// Used for both _quotaFailures and _quotaBusyKey. Joining id and kind keeps the state of one
// service's link apart from that of another.
QString actionKey(qint64 serviceId, QuotaLinkKind kind) { return QString::number(serviceId) + QLatin1Char(':') + quotaLinkKindWire(kind); }

// The cheapest eligible priced offer (kind "B" with a readable price).
std::optional<DuplicateSubscriptionOffer> cheapestPricedOffer(const DuplicateSubscriptionService& s) {
    std::optional<DuplicateSubscriptionOffer> best;
    double bestPrice = 0;
    for (const DuplicateSubscriptionOffer& o : s.offers) {
        if (!o.eligible || o.kind != QLatin1String("B") || !o.price) continue;
        bool ok = false;
        const double price = o.price->toDouble(&ok);
        if (!ok) continue;
        // The strict comparison keeps the first of equal prices: with 5.00, 3.50 and 3.50 the
        // second offer is returned.
        if (!best || price < bestPrice) {
            best = o;
            bestPrice = price;
        }
    }
    return best;
}

// Rounds to one decimal and drops it when it is zero. 12.34 gives 123 against 120 and prints
// "12.3"; 12.04 gives 120 against 120 and prints "12".
QString formatGb(double gb) { return QLocale::c().toString(std::round(gb * 10) / 10, 'f', std::round(gb * 10) == std::round(gb) * 10 ? 0 : 1); }

void logUnrenderableLead(const DuplicateSubscriptionPayload& payload) {
    // A missing or unknown lead passes silently; only a known lead that lacks its data is logged.
    if (!payload.lead || *payload.lead == DuplicateSubscriptionLead::unknown) return;
    if (leadRenderable(payload)) return;
    log::info(QStringLiteral("DuplicateSubscriptionDialog: lead %1 not renderable (service=%2) - default layout")
                  .arg(leadName(*payload.lead), payload.leadServiceId ? QString::number(*payload.leadServiceId) : QStringLiteral("null")));
}

} // namespace

RenewalController::RenewalController(QObject* parent) : AccountPageController(parent) {}

RenewalController::~RenewalController() {
    // Set before the dialog is completed, because QPointers to this object are cleared only later,
    // in the QObject destructor. A coroutine resumed by the completion then still sees that the
    // page has ended.
    _ended = true;
    if (_guard) _guard->dispose();
    // Releases a coroutine still waiting in showDialog(), which has no other way to resume once
    // the completer is gone.
    if (_dialogAnswer) _dialogAnswer->complete(-1);
}

void RenewalController::servicesReady() {
    if (pages().arguments && pages().arguments->purchase) {
        // The arguments are moved out of the shared slot, so a later opening without arguments
        // does not pick up these credentials.
        const PlanPurchaseArguments args = *std::exchange(pages().arguments->purchase, std::nullopt);
        _email = args.email;
        _password = args.password;
        _sessionUnchanged = args.sessionUnchanged;
        // With an end count, a guard closes the page through closeEndedSession(). Without one,
        // sessionStillLive() asks _sessionUnchanged itself at each stage.
        if (args.sessionEndCount) {
            QPointer<RenewalController> self(this);
            // The callbacks hold the controller weakly, so a call that comes after its destruction
            // reports a dead session and closes nothing.
            std::function<bool()> live = [self] { return self && !self->_ended && (!self->_sessionUnchanged || self->_sessionUnchanged()); };
            std::function<void()> ended = [self] {
                if (self) self->closeEndedSession();
            };
            _guard = std::make_unique<SessionEndGuard>(std::move(live), std::move(ended), *args.sessionEndCount);
            if (!_guard->sessionIsLive()) return;  // the guard closes the page after the next frame
        }
    }
    spawn(QStringLiteral("NonAppleRenewalPage.plans"), loadPlans());
}

// Creates the client on first use and reuses it afterwards. It throws without a service root, so
// callers invoke it inside their try block, where the message becomes the text of the error shown.
RegistrationService& RenewalController::registration() {
    if (!_registration && context() && context()->services().root)
        _registration = std::shared_ptr<RegistrationService>(context()->services().root->newRegistrationService());
    if (!_registration) throw std::runtime_error("no registration client");
    return *_registration;
}

// ---- session ----

bool RenewalController::sessionStillLive(const QString& stage) {
    // The guard shows the message and closes the page on its own, so this branch only refuses. A
    // page already closing is refused even while the session is live.
    if (_guard) {
        if (_guard->sessionIsLive() && !_closing) return true;
        log::info(QStringLiteral("NonAppleRenewalPage: session ended at %1 - refused").arg(stage));
        return false;
    }
    if (_sessionUnchanged && !_sessionUnchanged()) {
        log::info(QStringLiteral("NonAppleRenewalPage: session ended at %1 - refused").arg(stage));
        // Without a guard the first refused stage closes the page itself. _closing keeps later
        // stages from showing the message again.
        if (!_closing && !_ended) {
            _closing = true;
            showError(l10n().authSessionExpired());
            finish(kSessionEnded);
        }
        return false;
    }
    return !_closing;
}

void RenewalController::closeEndedSession() {
    if (_closing || _ended) return;
    // Set before the steps below, so that sessionStillLive() refuses any coroutine they resume.
    _closing = true;
    log::info(QStringLiteral("NonAppleRenewalPage: session ended - closing"));
    hideOverlay();
    showError(l10n().authSessionExpired());
    // Answers an open dialog with no choice, so the purchase waiting on it ends and does not stay
    // suspended.
    closeDialog();
    finish(kSessionEnded);
}

void RenewalController::finish(std::optional<QString> result) {
    // The first result wins; a later call returns here, so the route is popped at most once.
    if (_ended) return;
    _ended = true;
    _closedWith = result;
    if (_guard) _guard->dispose();
    Navigator* nav = navigator();
    // Pops only while Renewal is the current route, so that a page pushed over it is not closed in
    // its place.
    if (nav && nav->current() == Navigator::Route::Renewal) nav->pop(result ? std::optional<QVariant>(QVariant(*result)) : std::nullopt);
    emit changed();
}

void RenewalController::leave() {
    // _purchasing stays set until attemptPurchase() returns, which includes the time its dialog
    // waits for an answer, so the page cannot be left then either.
    if (_purchasing) return;
    finish(std::nullopt);
}

Task<> RenewalController::resetSessionForInvalidCredentials() {
    // Set before the sign-out, which itself ends the session. Otherwise closeEndedSession() could
    // finish the page with sessionEnded before the caller reports invalid credentials.
    _closing = true;
    if (context() && context()->account()) co_await context()->account()->signOutTask();
}

// ---- plans ----

RenewalController::Phase RenewalController::phase() const {
    // Loading comes before failure and failure before the list: after a failed reload _plans still
    // holds the earlier plans, yet the page shows the error.
    if (_loading) return Phase::Loading;
    if (_errorText) return Phase::Failed;
    return _plans.isEmpty() ? Phase::Empty : Phase::Ready;
}

QVariantList RenewalController::plans() const {
    // A "zh" prefix in either the default locale or the app's language is enough. A plan without a
    // Chinese name still falls back to the English one.
    const bool chinese = QLocale().name().startsWith(QLatin1String("zh")) || l10n().localeName().startsWith(QLatin1String("zh"));
    QVariantList rows;
    for (const IAPPresent& p : _plans)
        rows << QVariantMap{{QStringLiteral("name"), chinese && !p.nameZh.isEmpty() ? p.nameZh : p.nameEn},
                            {QStringLiteral("price"), QStringLiteral("$") + p.priceDollar + QStringLiteral(" / ") + billingCycleText(p.billingCycle)}};
    return rows;
}

// The selection is kept as a plan id and looked up on each call. No selection, or an id that is
// not in the list, gives -1.
int RenewalController::selected() const {
    for (int i = 0; i < _plans.size(); ++i)
        if (_selectedPlanId == _plans.at(i).id) return i;
    return -1;
}

void RenewalController::select(int index) {
    // The plan is fixed during a purchase because attemptPurchase() reads _selectedPlanId again
    // when it repeats after the dialog.
    if (index < 0 || index >= _plans.size() || _purchasing) return;
    _selectedPlanId = _plans.at(index).id;
    emit changed();
}

void RenewalController::reload() {
    if (!hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.plans"), loadPlans());
}

Task<> RenewalController::loadPlans() {
    if (_ended) co_return;
    QPointer<RenewalController> self(this);
    _loading = true;
    _errorText.reset();
    emit changed();
    std::optional<QString> failure;
    try {
        const QList<IAPPresent> plans = co_await registration().fetchAvailablePlans();
        if (gone(self) || _ended) co_return;
        _plans = plans;
        // Each successful load selects the first plan, so a reload drops an earlier choice. An
        // empty list clears the selection, and startPurchaseFlow() then stops with a notice.
        _selectedPlanId = plans.isEmpty() ? std::nullopt : std::optional<QString>(plans.first().id);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A fetch that threw arrives here without passing the test inside the try block, so the
    // members are protected a second time.
    if (gone(self) || _ended) co_return;
    _loading = false;
    if (failure) _errorText = l10n().iapUnableToProcessPurchase(*failure);
    emit changed();
}

// ---- purchase ----

void RenewalController::subscribe() {
    if (!hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.purchase"), startPurchaseFlow());
}

Task<> RenewalController::startPurchaseFlow() {
    if (!_selectedPlanId) {
        showInfo(l10n().iapNoProductsAvailable());
        co_return;
    }
    if (_purchasing) co_return;
    QPointer<RenewalController> self(this);
    _purchasing = true;
    emit changed();
    // One repeat is allowed. The first attempt has no nonce and 1 retry; the repeat carries the
    // nonce and 0, so a second duplicate refusal is shown as a plain error, not as another dialog.
    co_await attemptPurchase(std::nullopt, 1);
    if (gone(self)) co_return;
    _purchasing = false;
    emit changed();
}

Task<> RenewalController::attemptPurchase(std::optional<QString> nonce, int retriesRemaining) {
    QPointer<RenewalController> self(this);
    // Held apart from self, so the overlay can be taken down even if the controller is gone by the
    // time the request answers.
    const QPointer<ViewContext> overlay(context());
    hideOverlay();
    if (_ended || !sessionStillLive(QStringLiteral("attempt"))) co_return;
    if (_email.isEmpty() && pages().accountApi.credentials) {
        // Opened without the launcher (after a sign-in): the stored credentials of this session.
        try {
            const AccountCredentials credentials = co_await pages().accountApi.credentials->requireCredentials();
            if (gone(self)) co_return;
            _email = credentials.email;
            _password = credentials.password;
        } catch (...) {
        }
        if (gone(self)) co_return;
    }
    showOverlay(l10n().iapProcessingPurchase());
    // The outcome is stored and handled after the try block: a catch block may not contain
    // co_await, and the overlay has to be hidden in all three cases.
    std::optional<AddClientAndOrderBean> answer;
    std::optional<RegistrationException> refusal;
    std::optional<QString> failure;
    try {
        AddClientAndOrderBean bean = co_await registration().createInvoiceForExistingUser(nonce, _email.trimmed(), _password, *_selectedPlanId);
        answer = std::move(bean);
    } catch (const RegistrationException& e) {
        refusal = e;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    hideOverlayIn(overlay);
    if (gone(self) || _ended) co_return;
    if (failure) {
        showError(l10n().iapUnableToProcessPurchase(*failure));
        co_return;
    }
    if (refusal) {
        if (!sessionStillLive(QStringLiteral("error"))) co_return;
        const QString code = refusal->errorCode().value_or(QString());
        if (code == QLatin1String("AUTH_INVALID_CREDENTIALS")) {
            showError(l10n().iapInvalidCredentials());
            co_await resetSessionForInvalidCredentials();
            // The sign-out suspends, so the controller may be gone before it can finish.
            if (!gone(self)) finish(kInvalidCredentials);
            co_return;
        }
        if (code == QLatin1String("HAS_ACTIVE_SERVICE")) {
            std::optional<DuplicateSubscriptionPayload> payload =
                refusal->errorData() ? DuplicateSubscriptionPayload::fromJson(*refusal->errorData()) : std::nullopt;
            // The dialog appears only if the error data parses, can be acknowledged and a retry is
            // left. In the other cases the refusal's own message is shown.
            if (payload && payload->canAcknowledge() && retriesRemaining > 0) {
                co_await handleDuplicateWarning(*payload, refusal->message(), retriesRemaining);
                co_return;
            }
        }
        showError(refusal->message());
        co_return;
    }
    if (!sessionStillLive(QStringLiteral("response"))) co_return;
    // Tries the auto-login address, then the invoice address, then one made from the invoice id.
    // An empty string counts as missing: with autoLoginUrl "" and an invoiceUrl set, the
    // invoiceUrl is opened.
    std::optional<QString> url = answer->autoLoginUrl;
    if (!url || url->isEmpty()) url = answer->invoiceUrl;
    if ((!url || url->isEmpty()) && answer->invoiceId && !answer->invoiceId->isEmpty() && pages().remote)
        url = pages().remote->getInvoiceUrl(*answer->invoiceId);
    if (!url || url->isEmpty()) {
        showError(l10n().iapUnableToProcessPurchase(l10n().iapReasonMissingInvoiceUrl()));
        co_return;
    }
    co_await openLink(url, QStringLiteral("url launch"), false);
}

Task<> RenewalController::handleDuplicateWarning(DuplicateSubscriptionPayload payload, QString message, int retriesRemaining) {
    Q_UNUSED(message);
    QPointer<RenewalController> self(this);
    const std::optional<DuplicateSubscriptionChoice> choice = co_await showDialog(payload);
    if (gone(self) || _ended || !sessionStillLive(QStringLiteral("dialog choice"))) co_return;
    // Keeping the plan and closing the dialog both end the attempt here. The repeat sends the
    // nonce of this refusal and lowers the retries from 1 to 0.
    if (choice == DuplicateSubscriptionChoice::purchaseAnyway) co_await attemptPurchase(payload.nonce, retriesRemaining - 1);
}

// Payment and auto-login addresses carry sign-in tokens: https with a host only, never logged.
Task<> RenewalController::openLink(std::optional<QString> url, QString stage, bool fromDialog) {
    // fromDialog changes only what the person reads: it selects the dialog's error texts and
    // leaves out the payment notice on success.
    const std::optional<QUrl> uri = SsoLaunchUrlPolicy::launchableUri(url);
    if (!uri) {
        showError(fromDialog ? l10n().dupSubLinkMissing() : l10n().iapUnableToProcessPurchase(l10n().iapReasonLaunchFailed()));
        co_return;
    }
    QPointer<RenewalController> self(this);
    // This starting value also covers a missing launcher and a launch that throws; both are then
    // reported as a failed launch.
    LaunchUrlOutcome outcome = LaunchUrlOutcome::launchFailed;
    if (UrlLauncher* launcher = pages().urls) {
        try {
            // Asks for the session again at launch time, as it can end after the caller's own
            // check. A null self refuses as well.
            std::function<bool()> shouldLaunch = [self, stage] { return self && self->sessionStillLive(stage); };
            outcome = co_await launchUrlWithFallback(*launcher, *uri, std::move(shouldLaunch));
        } catch (...) {
            log::info(QStringLiteral("NonAppleRenewalPage: launch threw"));
        }
    }
    if (gone(self) || _ended) co_return;
    switch (outcome) {
    case LaunchUrlOutcome::cancelled: break;
    // Neither the desktop's browser nor the toolkit's handler took the page: as for an invoice, the
    // person reads that no browser is set up and what to do about it.
    case LaunchUrlOutcome::browserUnavailable:
        showError(fromDialog ? l10n().cannotOpenUrlBrowserUnavailable() : l10n().paymentPageNoBrowser());
        break;
    case LaunchUrlOutcome::launchFailed:
        showError(fromDialog ? l10n().dupSubLinkFailed() : l10n().paymentPageNoBrowser());
        break;
    case LaunchUrlOutcome::success:
        if (!fromDialog && pages().snackbar) pages().snackbar->showInfo(l10n().iapProcessingPayment());
        break;
    }
}

// ---- the duplicate-subscription dialog ----

Task<std::optional<DuplicateSubscriptionChoice>> RenewalController::showDialog(DuplicateSubscriptionPayload payload) {
    // An earlier showing that still waits is released with no choice before its completer is
    // replaced; otherwise its coroutine would stay suspended.
    if (_dialogAnswer) _dialogAnswer->complete(-1);
    logUnrenderableLead(payload);
    _payload = std::move(payload);
    _quotaFailures.clear();
    // Raised on opening here and on answering in answerDialog(), so that a slow quota link request
    // can tell that its dialog is no longer the one on screen.
    ++_dialogSeq;
    _dialogAnswer.emplace();
    emit dialogChanged();
    // Kept in a local because answerDialog() resets _dialogAnswer before it completes the answer.
    const SharedFuture<int> answer = _dialogAnswer->future();
    const int choice = co_await answer;
    // Only the two known choices are passed on; -1 and any other number become nullopt.
    if (choice == int(DuplicateSubscriptionChoice::keepPlan)) co_return DuplicateSubscriptionChoice::keepPlan;
    if (choice == int(DuplicateSubscriptionChoice::purchaseAnyway)) co_return DuplicateSubscriptionChoice::purchaseAnyway;
    co_return std::nullopt;
}

void RenewalController::answerDialog(int choice) {
    if (!_dialogAnswer) return;
    ++_dialogSeq;
    // The completer is taken out and the member reset before complete(). If the waiter resumes at
    // once and opens another dialog, a reset afterwards would wipe the new completer.
    Completer<int> answer = *_dialogAnswer;
    _dialogAnswer.reset();
    emit dialogChanged();
    answer.complete(choice);
}

void RenewalController::closeDialog() { answerDialog(-1); }

QString RenewalController::dialogTitle() const {
    if (!_payload) return QString();
    // The exhausted title needs the layout that puts a lead first and at least one service whose
    // usage is known and used up.
    for (const DuplicateSubscriptionService& s : _payload->services)
        if (s.usageKnown && s.exhausted && dialogLeadFirst()) return l10n().dupSubTitleExhausted();
    return l10n().dupSubTitle();
}

RenewalController::DialogLead RenewalController::dialogLead() const {
    if (!_payload || !leadRenderable(*_payload)) return DialogLead::LeadNone;
    switch (*_payload->lead) {
    case DuplicateSubscriptionLead::payUnpaid: return DialogLead::LeadPayUnpaid;
    case DuplicateSubscriptionLead::renew: return DialogLead::LeadRenew;
    case DuplicateSubscriptionLead::reset: return DialogLead::LeadReset;
    case DuplicateSubscriptionLead::changePlan: return DialogLead::LeadChangePlan;
    case DuplicateSubscriptionLead::unknown: break;
    }
    return DialogLead::LeadNone;
}

QVariantList RenewalController::dialogServices() const {
    QVariantList rows;
    if (!_payload) return rows;
    const AppLocalizations& l = l10n();
    const DialogLead lead = dialogLead();
    // Only these two leads concern a single service, so only they move a row to the top. Paying an
    // order or renewing leaves the order as received.
    const bool focusLead = lead == DialogLead::LeadReset || lead == DialogLead::LeadChangePlan;
    QVariantList focused;
    for (const DuplicateSubscriptionService& s : _payload->services) {
        QVariantList offers;
        for (const DuplicateSubscriptionOffer& o : s.offers)
            if (o.eligible) offers << QVariantMap{{QStringLiteral("label"), offerLabel(o, l)}, {QStringLiteral("url"), s.offerUrl.value_or(QString())}};
        QVariantMap row{{QStringLiteral("id"), s.serviceId},
                        {QStringLiteral("line"), serviceLine(s, l)},
                        {QStringLiteral("exhausted"), s.usageKnown && s.exhausted},
                        {QStringLiteral("offers"), offers}};
        // The lead layouts: usage, and the recommended link (or the note a refusal left in its place).
        if (lead != DialogLead::LeadNone) {
            // Turned into a fraction and held within 0 and 1: 45 percent gives 0.45, and 120
            // percent gives 1.
            if (s.usageKnown && s.quotaUsedPct) row.insert(QStringLiteral("usage"), std::clamp(*s.quotaUsedPct / 100.0, 0.0, 1.0));
            if (s.usageKnown && s.quotaUsedGb && s.quotaTotalGb)
                row.insert(QStringLiteral("usageLine"), l.dupSubUsageLine(formatGb(*s.quotaUsedGb), formatGb(*s.quotaTotalGb)));
            if (const std::optional<QuotaLinkKind> kind = quotaActionFor(s)) {
                const QString key = actionKey(s.serviceId, *kind);
                // A link refused for good is replaced by a note, which stays until the next dialog
                // clears _quotaFailures.
                const auto failed = _quotaFailures.find(key);
                if (failed != _quotaFailures.end()) {
                    row.insert(QStringLiteral("quotaNote"), failed->second == QuotaLinkFailure::usageChanged ? l.dupSubQuotaUsageChanged()
                                                                                                              : l.dupSubQuotaNotAvailable());
                } else {
                    row.insert(QStringLiteral("quotaKey"), QStringLiteral("dup_sub_quota_%1_%2").arg(s.serviceId).arg(quotaLinkKindWire(*kind)));
                    // dialogOpenQuotaLink() turns this number back into the link kind, so the two
                    // mappings have to change together.
                    row.insert(QStringLiteral("quotaKind"), *kind == QuotaLinkKind::offer ? 0 : 1);
                    row.insert(QStringLiteral("quotaLabel"), *kind == QuotaLinkKind::offer ? l.dupSubViewResetOptions() : l.dupSubChangePlan());
                    const std::optional<DuplicateSubscriptionOffer> cheapest = *kind == QuotaLinkKind::offer ? cheapestPricedOffer(s) : std::nullopt;
                    row.insert(QStringLiteral("quotaDetail"), cheapest ? offerLabel(*cheapest, l) : QString());
                    row.insert(QStringLiteral("quotaBusy"), _quotaBusyKey == key);
                }
            }
        }
        const bool isLead = focusLead && _payload->leadServiceId == s.serviceId;
        row.insert(QStringLiteral("focused"), isLead);
        (isLead ? focused : rows) << row;
    }
    // The lead row comes first and the others keep their order: services 3, 7 and 9 with lead 7
    // are listed as 7, 3, 9.
    return focused + rows;
}

std::optional<qint64> RenewalController::soleRenewableServiceId() const {
    std::optional<qint64> found;
    if (!_payload) return found;
    for (const DuplicateSubscriptionService& s : _payload->services) {
        if (s.isIap || s.serviceId < 1) continue;
        // A second candidate makes the choice ambiguous. Services 5 and 8 give nullopt, while 5
        // beside an in-app billed one gives 5.
        if (found) return std::nullopt;
        found = s.serviceId;
    }
    return found;
}

bool RenewalController::dialogRenewVisible() const {
    if (!_payload || dialogLeadFirst()) return false;
    return soleRenewableServiceId().has_value() || _payload->renewUrl.has_value();
}

bool RenewalController::dialogManageRenewals() const { return _payload && _payload->renewUrl.has_value(); }

void RenewalController::dialogRenew() {
    if (!_payload || !hasServices()) return;
    // With exactly one renewable service the app's own renewal page opens. With none or several,
    // the general renewal address goes to the browser.
    if (const std::optional<qint64> id = soleRenewableServiceId()) {
        spawn(QStringLiteral("NonAppleRenewalPage.nativeRenew"), openNativeRenew(*id));
        return;
    }
    spawn(QStringLiteral("NonAppleRenewalPage.dialogLink"), openLink(_payload->renewUrl, QStringLiteral("dialog link"), true));
}

void RenewalController::dialogManage() {
    if (!_payload || !hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.dialogLink"), openLink(_payload->renewUrl, QStringLiteral("dialog link"), true));
}

void RenewalController::dialogPayUnpaid() {
    if (!_payload || !_payload->unpaidOrder || !hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.dialogLink"), openLink(_payload->unpaidOrder->invoiceUrl, QStringLiteral("dialog link"), true));
}

void RenewalController::dialogOpenOffer(const QString& url) {
    if (!hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.dialogLink"), openLink(url, QStringLiteral("dialog link"), true));
}

void RenewalController::dialogOpenQuotaLink(qint64 serviceId, int kind) {
    if (!hasServices()) return;
    spawn(QStringLiteral("NonAppleRenewalPage.quotaLink"), openQuotaLink(serviceId, kind == 0 ? QuotaLinkKind::offer : QuotaLinkKind::changePlan));
}

Task<> RenewalController::openQuotaLink(qint64 serviceId, QuotaLinkKind kind) {
    // One request runs at a time for the whole dialog; presses on any quota link are ignored until
    // the key is cleared at the end.
    if (_quotaBusyKey) co_return;
    if (!dialogOpen() || !sessionStillLive(QStringLiteral("quota link"))) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link refused - dialog not current or session ended"));
        co_return;
    }
    const QString key = actionKey(serviceId, kind);
    _quotaBusyKey = key;
    emit dialogChanged();
    QPointer<RenewalController> self(this);
    // dialogOpen() alone is not enough after the wait: this dialog may have been answered and a
    // new one opened, which the changed number reveals.
    const quint64 dialogAtStart = _dialogSeq;
    std::function<bool()> shouldContinue = [self] { return self && self->dialogOpen() && self->sessionStillLive(QStringLiteral("quota link")); };
    std::optional<QString> url;
    // Kept for later, so that a failure is classified and shown only if the same dialog is open
    // and the session still holds.
    std::exception_ptr failure;
    try {
        RenewalService renewals(pages().accountApi);
        QString answer = co_await renewals.quotaLink(serviceId, kind, std::move(shouldContinue));
        url = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The same dialog still open (not answered, not replaced by a new refusal).
    const bool sameDialog = dialogOpen() && _dialogSeq == dialogAtStart;
    if (!sameDialog) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: dismissed during quota link fetch - nothing opened"));
    } else if (!sessionStillLive(QStringLiteral("quota link answer"))) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: session ended during quota link fetch - nothing opened"));
    } else if (failure) {
        answerQuotaFailure(key, failure);
    } else if (!SsoLaunchUrlPolicy::launchableUri(url)) {
        log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link not launchable"));
        showError(l10n().dupSubLinkMissing());
    } else {
        co_await openLink(url, QStringLiteral("quota link"), true);
    }
    // openLink() suspends as well, hence the second test. Every branch above meets here, because a
    // key left set would block all further quota links.
    if (!self) co_return;
    _quotaBusyKey.reset();
    emit dialogChanged();
}

void RenewalController::answerQuotaFailure(const QString& key, std::exception_ptr error) {
    const AppLocalizations& l = l10n();
    const QuotaLinkFailure failure = classifyQuotaLinkFailure(error);
    switch (failure) {
    case QuotaLinkFailure::notAvailable:
    case QuotaLinkFailure::usageChanged:
        // Stored under the link's key, so dialogServices() shows a note where the link was. The
        // temporary, rate limit and network cases below only show a message and keep the link for
        // another try.
        _quotaFailures[key] = failure;
        emit dialogChanged();
        return;
    case QuotaLinkFailure::temporary:
    case QuotaLinkFailure::ineligibleReasonUnknown: showError(l.dupSubQuotaTryAgain()); return;
    case QuotaLinkFailure::localDefect: showError(l.dupSubLinkMissing()); return;
    case QuotaLinkFailure::rateLimited: showError(l.dupSubQuotaRateLimited()); return;
    case QuotaLinkFailure::network: showError(l.dupSubQuotaNetwork()); return;
    case QuotaLinkFailure::authRefused:
        // The stored credentials are refused: the account is signed out and the page closes.
        spawn(QStringLiteral("NonAppleRenewalPage.quotaAuthRefused"), resetSessionForInvalidCredentials());
        closeDialog();
        finish(kInvalidCredentials);
        return;
    case QuotaLinkFailure::cancelled: log::info(QStringLiteral("DuplicateSubscriptionDialog: quota link withdrawn")); return;
    }
}

Task<> RenewalController::openNativeRenew(qint64 serviceId) {
    Navigator* nav = navigator();
    if (!nav || _ended || !sessionStillLive(QStringLiteral("native renew"))) co_return;
    QPointer<RenewalController> self(this);
    RenewPageArguments args;
    args.serviceId = serviceId;
    // The pushed page asks through this controller, so it is refused as well once this page is
    // closing or gone.
    args.sessionUnchanged = [self] { return self && self->sessionStillLive(QStringLiteral("native renew page")); };
    if (_guard) args.sessionEndCount = AuthSessionGeneration::endCount();
    // Signing out through this controller sets its _closing first, so this page can still report
    // invalid credentials and not an ended session.
    args.onInvalidCredentials = [self]() -> Task<> {
        if (self) co_await self->resetSessionForInvalidCredentials();
    };
    pages().arguments->renew = std::move(args);
    const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::RenewSubscription);
    if (gone(self)) co_return;
    // Any other way of closing the renewal page leaves the dialog open for a further choice.
    if (closed && closed->toInt() == int(RenewPageResult::invalidCredentials)) {
        closeDialog();
        finish(kInvalidCredentials);
    }
}

// ---- previews ----

void RenewalController::previewPlans(const QList<IAPPresent>& plans) {
    detachServices();
    _plans = plans;
    _selectedPlanId = plans.isEmpty() ? std::nullopt : std::optional<QString>(plans.first().id);
    _loading = false;
    _errorText.reset();
    emit changed();
}

void RenewalController::previewState(bool loading, const QString& error) {
    detachServices();
    _loading = loading;
    _errorText = error.isEmpty() ? std::nullopt : std::optional<QString>(error);
    // An error also empties the list. Without an error the plans stay, so with loading false
    // phase() gives Ready if some were set and Empty if not.
    if (!error.isEmpty()) _plans.clear();
    emit changed();
}

void RenewalController::previewDialog(const DuplicateSubscriptionPayload& payload) {
    _payload = payload;
    _quotaFailures.clear();
    // No coroutine waits on this completer. It is there because answerDialog() returns at once
    // without one, and the previewed dialog could not be closed.
    _dialogAnswer.emplace();
    emit dialogChanged();
}

} // namespace qn
