/*
 * Keeps the account's subscriptions and a map of pending cancellations, and turns both into the
 * filtered rows of a list model. Loads, cancels, undos, renewals and purchases run as coroutines,
 * each guarding itself with a QPointer because the page can go while it waits. Three counters keep
 * late answers out: the load sequence drops overtaken loads, the auth generation drops results of
 * an earlier session, and a revision for each service drops verdicts older than a local cancel or
 * undo. State is changed first and then shown through publish(), which rebuilds the rows and
 * signals the view.
 */
#include "screens/subscriptions/subscriptions_controller.h"
#include "screens/subscriptions/apple_subscription_launcher.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/api_path_exceptions.h"
#include "screens/tickets/ticket_support.h"
#include "services/subscriptions/pending_cancellation_store.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "screens/renew/renew_controller.h"
#include "screens/renewal/plan_purchase_launcher.h"
#include "storage/auth_session_generation.h"
#include "utils/icu_dates.h"
#include "utils/server_html.h"

#include <QDate>
#include <QLocale>

namespace qn {

namespace {

// The position in this list is the filter index the view uses, so filterLabels() must name the
// same five entries in the same order. The first entry, nullopt, means no filter. The values are
// lower case because publish() compares them with the lowered status.
const QList<std::optional<QString>>& filterValues() {
    static const QList<std::optional<QString>> values{std::nullopt, QStringLiteral("active"), QStringLiteral("pending"),
                                                      QStringLiteral("suspended"), QStringLiteral("cancelled")};
    return values;
}

quint64 sessionNow() { return AuthSessionGeneration::current(); }

// Rethrowing is the way to read an exception_ptr. The pointer must not be null, which holds for
// the callers here: they pass what a catch block has just stored.
QString describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// Matching ignores case, so "Active" and "active" get the same label. A status outside these four
// is shown as it came.
QString subscriptionStatusLabel(const QString& status) {
    const AppLocalizations& l = tickets::catalogue();
    const QString s = status.toLower();
    if (s == QLatin1String("active")) return l.subscriptionActive();
    if (s == QLatin1String("pending")) return l.subscriptionPending();
    if (s == QLatin1String("suspended")) return l.subscriptionSuspended();
    if (s == QLatin1String("cancelled")) return l.subscriptionCancelled();
    return status;
}

QString billingCycleText(const QString& billingCycle) {
    const AppLocalizations& l = tickets::catalogue();
    // Folds the spellings of one cycle together: "Semi-Annually" and "semi annually" both become
    // "semiannually", and "One Time" becomes "onetime". A cycle that matches nothing below is
    // shown from the unfolded text.
    const QString cycle = billingCycle.trimmed().toLower().remove(u'-').remove(u' ');
    if (cycle == QLatin1String("monthly")) return l.billingCycleMonthly();
    if (cycle == QLatin1String("quarterly")) return l.billingCycleQuarterly();
    if (cycle == QLatin1String("semiannually")) return l.billingCycleSemiAnnually();
    if (cycle == QLatin1String("annually")) return l.annually();
    if (cycle == QLatin1String("biennially")) return l.billingCycleBiennially();
    if (cycle == QLatin1String("triennially")) return l.billingCycleTriennially();
    if (cycle == QLatin1String("onetime")) return l.billingCycleOneTime();
    if (cycle == QLatin1String("free")) return l.billingCycleFree();
    return boundedServerText(billingCycle);
}

QString subscriptionCycleText(const WhmcsSubscription& subscription) { return billingCycleText(subscription.billingcycle); }

// A day as every page writes it: the abbreviated month, day and year in the order, words and digits of
// the view's language. A text that is no date is shown as the server sent it.
QString subscriptionDateText(const QString& text) {
    // The first ten characters are the ISO day, so a 19-character date and time loses its last
    // nine and still parses.
    const QDate date = QDate::fromString(text.trimmed().left(10), Qt::ISODate);
    if (!date.isValid()) return text;
    // Midnight is built in UTC, so the value depends on no local time zone or daylight-saving
    // change.
    return formatDateSkeleton(QDateTime(date, QTime(0, 0), Qt::UTC), QStringLiteral("yMMMd"), tickets::viewLocale(), true);
}

// Texts are worked out at each read from the stored row, while the pending flag is the one
// publish() put there. A change in the pending map is therefore seen only after the next
// publish().
QVariant SubscriptionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& r = _rows.at(index.row());
    const WhmcsSubscription& s = r.subscription;
    switch (role) {
    case ServiceIdRole: return s.id;
    case NameRole: return boundedServerText(s.name);
    case CycleRole: return subscriptionCycleText(s);
    case StatusTextRole: return subscriptionStatusLabel(s.status);
    case StatusColorRole: return tickets::statusBaseColor(s.status);
    case AmountRole: return s.formattedRecurringAmount();
    case DueRole: return s.nextduedate.isEmpty() ? QString() : subscriptionDateText(s.nextduedate);
    case PendingRole: return r.pending;
    case PendingTextRole: return r.pending ? tickets::catalogue().subscriptionPendingCancellation(subscriptionDateText(s.nextduedate)) : QString();
    // Offered on the same terms as the detail page's canCancel: the service allows it and no
    // cancellation is pending.
    case CanCancelRole: return s.canBeCancelled() && !r.pending;
    // Web-billed only: an unknown billing source does not qualify.
    case CanRenewRole: return s.isIap == std::optional<bool>(false) && s.status.toLower() == QLatin1String("active") && !r.pending;
    default: return {};
    }
}

QHash<int, QByteArray> SubscriptionListModel::roleNames() const {
    return {{ServiceIdRole, "serviceId"},     {NameRole, "name"},       {CycleRole, "cycle"},
            {StatusTextRole, "statusText"},   {StatusColorRole, "statusColor"}, {AmountRole, "amount"},
            {DueRole, "due"},                 {PendingRole, "pending"}, {PendingTextRole, "pendingText"},
            {CanCancelRole, "canCancel"},     {CanRenewRole, "canRenew"}};
}

// The whole model is reset, so a row number from before this call may name another subscription
// afterwards.
void SubscriptionListModel::setRows(QList<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

SubscriptionsController::SubscriptionsController(QObject* parent) : AccountPageController(parent), _authGeneration(sessionNow()) {}

// An open reason question still has askReason() waiting on it. Answering false lets that coroutine
// resume and end as unconfirmed, so nothing is filed for a page that is being destroyed.
SubscriptionsController::~SubscriptionsController() {
    if (_reasonAnswer) _reasonAnswer->complete(false);
}

// The store is picked up before the first load because restoreThenLoad() starts by reading it.
// With no context it stays null, and the code that uses it then skips restoring and persisting.
void SubscriptionsController::servicesReady() {
    if (!_store && context()) _store = context()->services().pendingCancellations;
    spawn(QStringLiteral("Subscriptions.load"), restoreThenLoad());
}

// Created at first use and kept. The coroutines copy the shared pointer before they wait, so the
// service outlives the controller if the page goes during a request.
std::shared_ptr<SubscriptionService> SubscriptionsController::service() {
    if (!_service) _service = std::make_shared<SubscriptionService>(pages().accountApi);
    return _service;
}

// The order of the tests matters: loading hides an old error, and an error hides the row count.
// Empty refers to the filtered model, so a filter that matches nothing gives Empty even when the
// account has subscriptions.
SubscriptionsController::Phase SubscriptionsController::phase() const {
    if (_isLoading) return Phase::Loading;
    if (_errorMessage) return Phase::Failed;
    return _model.rowCount() == 0 ? Phase::Empty : Phase::Ready;
}

QStringList SubscriptionsController::filterLabels() const {
    const AppLocalizations& l = l10n();
    return {l.all(), l.subscriptionActive(), l.subscriptionPending(), l.subscriptionSuspended(), l.subscriptionCancelled()};
}

QList<QColor> SubscriptionsController::filterColors() const {
    QList<QColor> colours;
    for (const auto& v : filterValues()) colours << tickets::statusBaseColor(v.value_or(QString()));
    return colours;
}

int SubscriptionsController::filterIndex() const { return int(filterValues().indexOf(_selectedFilter)); }

void SubscriptionsController::selectFilter(int index) {
    // An index out of range or the filter already chosen causes no model reset. Filtering works on
    // the list already loaded and sends no request.
    if (index < 0 || index >= filterValues().size() || filterValues().at(index) == _selectedFilter) return;
    _selectedFilter = filterValues().at(index);
    publish();
}

bool SubscriptionsController::isPending(qint64 id) const {
    const auto it = _pending.find(id);
    // Presence in the map is not enough: entries restored from the store can hold false, which
    // means known and not pending.
    return it != _pending.end() && it->second;
}

// The one place where rows are built, from the full list, the filter and the pending map. With
// "active" chosen, a status of "Active" passes and "Suspended" is left out. It has to run after
// each change to any of the three, or the view keeps old rows.
void SubscriptionsController::publish() {
    QList<SubscriptionListModel::Row> rows;
    for (const WhmcsSubscription& s : _subscriptions) {
        if (_selectedFilter && !_selectedFilter->isEmpty() && s.status.toLower() != *_selectedFilter) continue;
        rows.append({s, isPending(s.id)});
    }
    _model.setRows(rows);
    emit changed();
}

void SubscriptionsController::setActionRunning(bool running) {
    _actionRunning = running;
    emit changed();
}

void SubscriptionsController::refresh() {
    if (!hasServices()) return;
    // The pointer is passed as a parameter, not captured, because a coroutine's parameters live in
    // its frame while a lambda's captures die with the temporary lambda.
    spawn(QStringLiteral("Subscriptions.refresh"), [](QPointer<SubscriptionsController> self) -> Task<> {
        if (!self) co_return;
        const LoadOutcome outcome = co_await self->loadSubscriptions(true);
        (void)outcome;
    }(this));
}

// Stored verdicts come first so that known flags are in place before the server is asked. The
// server's verdicts then overwrite them in mergePending().
Task<> SubscriptionsController::restoreThenLoad() {
    QPointer<SubscriptionsController> self(this);
    co_await seedPendingCancellations();
    if (gone(self)) co_return;
    const LoadOutcome outcome = co_await loadSubscriptions(false);
    (void)outcome;
}

Task<SubscriptionsController::LoadOutcome> SubscriptionsController::loadSubscriptions(bool refresh) {
    // Taking a new number is what overtakes the older loads: when load 5 starts while load 4
    // waits, load 4 finds 4 != 5 at its next check and publishes nothing.
    const quint64 seq = ++_loadSeq;
    // The result is shared so that cancelSubscription() can await this same load through _inFlight
    // instead of starting another.
    SharedFuture<LoadOutcome> load = share(performLoad(seq, refresh));
    _inFlight = load;
    QPointer<SubscriptionsController> self(this);
    const LoadOutcome outcome = co_await load;
    // Only the newest load clears the slot. If load 4 ends while load 5 runs, _inFlight already
    // belongs to load 5 and must stay.
    if (self && _loadSeq == seq) _inFlight.reset();
    co_return outcome;
}

bool SubscriptionsController::isSuperseded(quint64 seq, const QString& stage) const {
    if (seq == _loadSeq) return false;
    log::info(QStringLiteral("Subscriptions load %1 was SUPERSEDED by load %2 — publishing nothing (%3)").arg(seq).arg(_loadSeq).arg(stage));
    return true;
}

// Fetches the list, then the pending verdicts for its ids, and applies both together only when the
// page is still there, no newer load has begun and the session is unchanged. These conditions are
// tested again after each wait, since any of them can change during it. A superseded load leaves
// _isLoading alone, because the newer load has set it for itself and will clear it.
Task<SubscriptionsController::LoadOutcome> SubscriptionsController::performLoad(quint64 seq, bool refresh) {
    QPointer<SubscriptionsController> self(this);
    const quint64 generation = sessionNow();
    adoptAuthGeneration(generation);
    // A refresh empties the list at once. A cancel asked for meanwhile, say from the detail page,
    // then finds its service absent and joins the running load instead of acting on old data.
    if (refresh) _subscriptions.clear();
    _errorMessage.reset();
    _isLoading = true;
    publish();
    std::exception_ptr failure;
    try {
        const std::shared_ptr<SubscriptionService> requests = service();
        const QList<WhmcsSubscription> list = co_await requests->fetchSubscriptions();
        if (gone(self)) co_return LoadOutcome::failed;
        if (isSuperseded(seq, QStringLiteral("after the subscription fetch"))) co_return LoadOutcome::superseded;
        QList<qint64> ids;
        for (const WhmcsSubscription& s : list) ids << s.id;
        // The revisions must be copied before the check is sent. Copied afterwards, they would
        // already include a cancel made during the wait, and mergePending() could not tell that
        // the verdict is older.
        const std::map<qint64, int> snapshot = _revisions;
        const std::map<qint64, bool> verdicts = co_await requests->checkPendingBatch(ids);
        if (gone(self)) co_return LoadOutcome::failed;
        if (isSuperseded(seq, QStringLiteral("after the pending check"))) co_return LoadOutcome::superseded;
        // The request may have been answered for the account that was signed in at the start, so
        // its list and verdicts are kept only if that session still stands.
        if (sessionNow() == generation) {
            _subscriptions = list;
            mergePending(verdicts, snapshot);
            _isLoading = false;
            _lastLoadFailed = false;
            publish();
            co_return LoadOutcome::success;
        }
        log::info(QStringLiteral("Pending cancellation: DISCARDING a batch result from auth generation %1 — the session is now %2")
                      .arg(generation)
                      .arg(sessionNow()));
        _subscriptions.clear();
        // Moves to the new session at once, dropping the old flags and seeding again. The load
        // then counts as failed, so a later cancel loads anew before it decides that a service is
        // missing.
        adoptAuthGeneration(sessionNow());
        _isLoading = false;
        _lastLoadFailed = true;
        _errorMessage = l10n().subscriptionRefreshFailed();
        publish();
        co_return LoadOutcome::failed;
    } catch (...) {
        failure = std::current_exception();
    }
    if (gone(self)) co_return LoadOutcome::failed;
    // An overtaken load must not show its error over the newer load's state, so this test comes
    // before any field is written.
    if (isSuperseded(seq, QStringLiteral("while failing: ") + describeError(failure))) co_return LoadOutcome::superseded;
    log::warn(QStringLiteral("Failed to load subscriptions: ") + describeError(failure));
    _errorMessage = translate(failure);
    _isLoading = false;
    _lastLoadFailed = true;
    publish();
    co_return LoadOutcome::failed;
}

// Pending flags and revisions are keyed by service id alone, with nothing to say whose they are,
// so they cannot be carried into another session. Does nothing while the generation is the same.
void SubscriptionsController::adoptAuthGeneration(quint64 generation) {
    if (generation == _authGeneration) return;
    log::info(QStringLiteral("Pending cancellation: adopting auth generation %1 (was %2) — clearing %3 flag(s) from the previous session")
                  .arg(generation)
                  .arg(_authGeneration)
                  .arg(_pending.size()));
    _pending.clear();
    _revisions.clear();
    // Has to be set before the seed is started, because the seed discards its record when the
    // generation it read under differs from this field.
    _authGeneration = generation;
    spawn(QStringLiteral("Subscriptions.seed"), seedPendingCancellations());
}

// Fills the pending map from the durable store. A missing store or an empty record leaves
// everything as it is.
Task<> SubscriptionsController::seedPendingCancellations() {
    if (!_store) co_return;
    QPointer<SubscriptionsController> self(this);
    const quint64 generation = sessionNow();
    const std::map<qint64, bool> stored = co_await _store->read();
    if (!self || stored.empty()) co_return;
    // Two ways to be out of date: the session changed during the read, or this controller has not
    // yet adopted the session the read began under. In both cases the flags could belong to
    // another account.
    if (sessionNow() != generation || generation != _authGeneration) {
        log::info(QStringLiteral("Pending cancellation: DISCARDING a restored record from auth generation %1 — the session is now %2")
                      .arg(generation)
                      .arg(sessionNow()));
        co_return;
    }
    int restored = 0;
    for (const auto& [id, verdict] : stored)
        if (_pending.emplace(id, verdict).second) ++restored;
    if (restored == 0) co_return;
    log::info(QStringLiteral("Pending cancellation: restored %1 known verdict(s) from the durable store").arg(restored));
    publish();
}

// Applies the server's verdicts except where the user acted in the meantime. A service the server
// gave no verdict for keeps its flag.
void SubscriptionsController::mergePending(const std::map<qint64, bool>& verdicts, const std::map<qint64, int>& snapshot) {
    std::map<qint64, bool> collected;
    for (const auto& [id, verdict] : verdicts) {
        const auto now = _revisions.find(id);
        const auto then = snapshot.find(id);
        // A missing entry counts as revision 0. If the snapshot had none and a cancel landed
        // during the check, the comparison is 1 against 0, and the verdict, which may predate that
        // cancel, is skipped.
        if ((now == _revisions.end() ? 0 : now->second) != (then == snapshot.end() ? 0 : then->second)) {
            log::info(QStringLiteral("Pending cancellation: skipping the server verdict for service %1 — a local cancel/undo succeeded after the "
                                     "check was issued")
                          .arg(id));
            continue;
        }
        if (verdict) _pending[id] = true;
        else _pending.erase(id);
        // Collects false verdicts too, so the store learns that a cancellation is no longer
        // pending. Skipped services are left out, and their stored value is not overwritten here.
        collected[id] = verdict;
    }
    if (!collected.empty() && _store) spawn(QStringLiteral("Subscriptions.persist"), _store->writeAll(collected));
}

// Searches the full list, not the filtered rows, so a service hidden by the filter is still found.
// The result is a copy that stays valid when a load replaces the list.
std::optional<WhmcsSubscription> SubscriptionsController::current(qint64 id) const {
    for (const WhmcsSubscription& s : _subscriptions)
        if (s.id == id) return s;
    return std::nullopt;
}

void SubscriptionsController::cancel(int row) {
    // The row counts within the filtered model. The subscription is copied into the coroutine at
    // once, because a publish() during the flow can renumber the rows.
    if (row < 0 || row >= _model.rows().size() || !hasServices()) return;
    spawn(QStringLiteral("Subscriptions.cancel"), cancelSubscription(_model.rows().at(row).subscription));
}

void SubscriptionsController::undo(int row) {
    if (row < 0 || row >= _model.rows().size() || !hasServices()) return;
    spawn(QStringLiteral("Subscriptions.undo"), undoCancellation(_model.rows().at(row).subscription));
}

// Decides what a cancel tap leads to. The service is first looked up in the newest list, joining
// or starting a load if that list cannot be relied on. A service not known to be web-billed goes
// to showBillingGuidance(); the others get the reason question and then fileAction(). Session and
// pending state are tested after the question, since it can stay open for any length of time.
// Pending flag and store change only once the request has gone through.
Task<> SubscriptionsController::cancelSubscription(WhmcsSubscription subscription) {
    QPointer<SubscriptionsController> self(this);
    // Taken before the first wait, so the later comparisons refer to the session in which the user
    // tapped.
    const quint64 generation = sessionNow();
    const qint64 id = subscription.id;
    std::optional<WhmcsSubscription> found = current(id);
    if (!found && _inFlight) {
        log::info(QStringLiteral("Cancel routing: service %1 is absent while a load is IN FLIGHT — joining it before deciding anything").arg(id));
        // A copy of the shared future is awaited because _inFlight can be reset or replaced by
        // another load while this coroutine is suspended.
        const SharedFuture<LoadOutcome> load = *_inFlight;
        const LoadOutcome outcome = co_await load;
        if (gone(self)) co_return;
        if (outcome == LoadOutcome::superseded) {
            log::info(QStringLiteral("Cancel routing: the load joined for service %1 was SUPERSEDED — abandoning this tap silently; the newer "
                                     "load owns the screen and any message about it")
                          .arg(id));
            co_return;
        }
        if (outcome == LoadOutcome::failed) {
            showError(l10n().subscriptionRefreshFailed());
            co_return;
        }
        found = current(id);
    }
    // After a failed load the list says nothing about whether the service exists, so absence
    // counts only after a load that succeeded.
    if (!found && _lastLoadFailed) {
        log::info(QStringLiteral("Cancel routing: service %1 is absent, but the last load FAILED — re-loading before deciding anything").arg(id));
        const LoadOutcome outcome = co_await loadSubscriptions(true);
        if (gone(self)) co_return;
        if (outcome == LoadOutcome::success) {
            // Starts over with the fresh list. The successful load has cleared _lastLoadFailed, so
            // the second pass either finds the service or reports it as no longer available. A
            // superseded load falls through without a message.
            co_await cancelSubscription(subscription);
        } else if (outcome == LoadOutcome::failed) {
            showError(l10n().subscriptionRefreshFailed());
        }
        co_return;
    }
    if (!found) {
        log::info(QStringLiteral("Cancel routing: service %1 is no longer in the refreshed subscription list").arg(id));
        showError(l10n().subscriptionNoLongerAvailable());
        // Tapped on its detail page: that page shows a service the account no longer has.
        if (Navigator* nav = navigator(); nav && nav->current() == Navigator::Route::SubscriptionDetail) nav->pop();
        co_return;
    }
    // isIap has three states, and only a definite false goes on to file a request. Both true and
    // absent lead to the guidance dialog, so a service with unknown billing is not cancelled on a
    // guess.
    if (found->isIap != std::optional<bool>(false)) {
        if (!found->isIap) log::info(QStringLiteral("Cancel routing: is_iap absent for service %1 — showing the indeterminate-billing guidance "
                                                    "instead of filing a WHMCS request")
                                         .arg(id));
        co_await showBillingGuidance(*found);
        co_return;
    }
    const CancelReasonResult answer = co_await askReason(*found);
    if (gone(self) || !answer.confirmed) co_return;
    const QString reason = buildCancelReasonPayload(answer.text, answer.tag);
    // The session may have changed while the question was open. A tap made under generation 7 is
    // not filed under generation 8; the user is told and the list is loaded again.
    if (sessionNow() != generation) {
        log::info(QStringLiteral("Cancel routing: the signed-in account changed while the cancel flow for service %1 was open (generation %2 -> "
                                 "%3) — refusing to file this request under the new session's credentials")
                      .arg(id)
                      .arg(generation)
                      .arg(sessionNow()));
        if (pages().snackbar) pages().snackbar->showError(l10n().subscriptionActionSessionChanged(), SnackbarService::kDefaultDurationMs, 0);
        refresh();
        co_return;
    }
    // A load or another flow can have marked the service pending while the question was open. The
    // due date comes from the newest copy of the service, or from the earlier one if the list no
    // longer has it.
    if (isPending(id)) {
        log::info(QStringLiteral("Cancel routing: service %1 became ALREADY pending cancellation while this flow was open — refusing to file a "
                                 "second request")
                      .arg(id));
        const QString due = current(id).value_or(*found).nextduedate;
        if (pages().snackbar) pages().snackbar->showInfo(l10n().subscriptionPendingCancellation(subscriptionDateText(due)), SnackbarService::kDefaultDurationMs, 0);
        refresh();
        co_return;
    }
    const bool landed = co_await fileAction(id, reason, generation);
    if (gone(self) || !landed) co_return;
    showSuccess(l10n().subscriptionCancelSuccess(subscriptionDateText(found->nextduedate)));
    // Raising the revision makes a pending check already under way skip this service. Without it,
    // a verdict from before the cancel could clear the flag set on the next line.
    ++_revisions[id];
    _pending[id] = true;
    publish();
    // Comes last, after the view is up to date, and no member is used once the wait is over.
    if (_store) co_await _store->write(id, true);
}

// Works on the subscription it was given and does not look it up again: an undo needs only its id
// and, for the question, its name. The generation is taken before the dialog, so fileAction()
// compares with the session in which the user was asked.
Task<> SubscriptionsController::undoCancellation(WhmcsSubscription subscription) {
    QPointer<SubscriptionsController> self(this);
    const quint64 generation = sessionNow();
    const qint64 id = subscription.id;
    const bool confirmed = co_await DialogService::showPremiumConfirmation(
        pages().dialogs ? pages().dialogs : DialogService::current(), l10n().cancel(), l10n().undoCancellation(),
        l10n().undoCancellationMessage(subscription.name), l10n().undoCancellation());
    if (gone(self) || !confirmed) co_return;
    const bool landed = co_await fileAction(id, std::nullopt, generation);
    if (gone(self) || !landed) co_return;
    showSuccess(l10n().undoCancellationSuccess());
    // As after a cancel, the raised revision keeps an older verdict of "pending" from bringing the
    // flag back.
    ++_revisions[id];
    _pending.erase(id);
    publish();
    // The store gets an explicit false where the map just loses its entry, so the next seed does
    // not restore the cancellation.
    if (_store) spawn(QStringLiteral("Subscriptions.persist"), _store->write(id, false));
}

// Shared by cancel and undo: a reason means cancel, nullopt means undo, and a reason that is
// present but empty is still a cancel. Returns true only when the service reported success, the
// page is still there and the session is the same, so the callers may change the pending state on
// true without further tests.
Task<bool> SubscriptionsController::fileAction(qint64 id, std::optional<QString> cancelReason, quint64 generation) {
    QPointer<SubscriptionsController> self(this);
    const QString what = cancelReason ? QStringLiteral("Cancel routing") : QStringLiteral("Undo cancellation");
    // Remembered apart from the controller so that the overlay can be taken down even if the page
    // goes during the request. The QPointer turns null if the context itself is destroyed.
    const QPointer<ViewContext> overlayContext(context());
    showOverlay(QString());
    setActionRunning(true);
    std::exception_ptr failure;
    bool done = false;
    try {
        // Captures only the number and not the controller, so it can still be called after the
        // page has gone.
        SubscriptionService::ShouldContinue sameSession = [generation] { return sessionNow() == generation; };
        const std::shared_ptr<SubscriptionService> requests = service();
        if (cancelReason) done = co_await requests->cancelSubscription(*cancelReason, id, sameSession);
        else done = co_await requests->undoCancellation(id, sameSession);
    } catch (...) {
        failure = std::current_exception();
    }
    // Must stay ahead of the test for a page that has gone; after an early return the overlay
    // would be left showing.
    hideOverlayIn(overlayContext);
    if (gone(self)) co_return false;
    setActionRunning(false);
    if (failure) {
        // Rethrown to tell a withdrawn request from a real failure. The withdrawn one gets an
        // information message and a reload; the others leave the empty handler and are shown as
        // translated errors below.
        try {
            std::rethrow_exception(failure);
        } catch (const ApiPathOperationCancelled& e) {
            log::info(QStringLiteral("%1: withdrawn before dispatch for service %2 — the signed-in account changed while the request was being "
                                     "routed (%3); NOTHING was sent")
                          .arg(what)
                          .arg(id)
                          .arg(QString::fromUtf8(e.what())));
            if (pages().snackbar) pages().snackbar->showInfo(l10n().subscriptionActionSessionChanged(), SnackbarService::kDefaultDurationMs, 0);
            refresh();
            co_return false;
        } catch (...) {
        }
        showError(translate(failure));
        co_return false;
    }
    if (!done) {
        if (cancelReason) showError(l10n().subscriptionCancelFailed());
        co_return false;
    }
    // The request succeeded, but for the account that was signed in before. Returning false keeps
    // the callers from marking a service of the new session, and the reload brings in that
    // session's own list.
    if (sessionNow() != generation) {
        log::info(QStringLiteral("%1: the signed-in account changed while service %2 was being updated (generation %3 -> %4) — the request "
                                 "stands for the PREVIOUS account, so the new session's pending state is NOT touched")
                      .arg(what)
                      .arg(id)
                      .arg(generation)
                      .arg(sessionNow()));
        if (pages().snackbar) pages().snackbar->showInfo(l10n().subscriptionActionSessionChanged(), SnackbarService::kDefaultDurationMs, 0);
        refresh();
        co_return false;
    }
    co_return true;
}

void SubscriptionsController::renew(int row) {
    // The flag is set only inside openRenew(), which therefore tests it again before it goes on.
    if (row < 0 || row >= _model.rows().size() || !hasServices() || _renewInFlight) return;
    spawn(QStringLiteral("Subscriptions.renew"), openRenew(_model.rows().at(row).subscription));
}

// Opens the renew page, waits until it closes and acts on its result. The in-flight flag is raised
// for the whole stay, so a second renewal cannot start beside it.
Task<> SubscriptionsController::openRenew(WhmcsSubscription subscription) {
    Navigator* nav = navigator();
    if (_renewInFlight || !nav) co_return;
    QPointer<SubscriptionsController> self(this);
    const quint64 generation = sessionNow();
    const quint64 endCount = AuthSessionGeneration::endCount();
    // Both values must match: an end of session recorded by the counter is a change even if the
    // generation number reads the same. It holds copies of the two numbers, so it depends on no
    // object's lifetime.
    std::function<bool()> unchanged = [generation, endCount] {
        return sessionNow() == generation && AuthSessionGeneration::endCount() == endCount;
    };
    _renewInFlight = true;
    emit changed();
    RenewPageArguments args;
    args.serviceId = subscription.id;
    args.subscription = subscription;
    args.sessionUnchanged = unchanged;
    args.sessionEndCount = endCount;
    // The arguments have to be in place before the push that opens the page they are meant for.
    pages().arguments->renew = std::move(args);
    const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::RenewSubscription);
    if (!self) co_return;
    _renewInFlight = false;
    emit changed();
    // A page closed without a value gives nullopt, which equals none of the results below, so then
    // only a changed session leads to any action.
    const std::optional<int> result = closed ? std::optional<int>(closed->toInt()) : std::nullopt;
    const bool ended = !unchanged() || result == int(RenewPageResult::sessionEnded);
    if (ended || result == int(RenewPageResult::invalidCredentials)) {
        // The test of the current route keeps this from closing some other page that has come to
        // the top in the meantime.
        if (nav->current() == Navigator::Route::Subscriptions && nav->canPop()) nav->pop();
        co_return;
    }
    if (result == int(RenewPageResult::renewed) || result == int(RenewPageResult::invoiceOpened)) {
        const LoadOutcome outcome = co_await loadSubscriptions(true);
        (void)outcome;
    }
}

// Hands the detail page copies of the row's data and two callbacks that run the flows of this
// controller. The arguments are filled before the push because the page reads them in
// servicesReady().
void SubscriptionsController::openDetail(int row) {
    Navigator* nav = navigator();
    if (row < 0 || row >= _model.rows().size() || !hasServices() || !nav) return;
    const SubscriptionListModel::Row& r = _model.rows().at(row);
    QPointer<SubscriptionsController> self(this);
    SubscriptionDetailArguments args;
    args.subscription = r.subscription;
    args.pending = r.pending;
    // The QPointer makes the callback do nothing once this controller is gone or has lost its
    // services, although the arguments that hold it may live on.
    args.onCancel = [self](WhmcsSubscription s) {
        if (self && self->hasServices()) spawn(QStringLiteral("Subscriptions.cancel"), self->cancelSubscription(std::move(s)));
    };
    args.onUndo = [self](WhmcsSubscription s) {
        if (self && self->hasServices()) spawn(QStringLiteral("Subscriptions.undo"), self->undoCancellation(std::move(s)));
    };
    pages().arguments->subscriptionDetail = std::move(args);
    spawn(QStringLiteral("Subscriptions.detail"), nav->push(Navigator::Route::SubscriptionDetail));
}

void SubscriptionsController::buyPlan() {
    if (!hasServices() || _purchaseInFlight) return;
    spawn(QStringLiteral("Subscriptions.buyPlan"), openPlanPurchase());
}

// Runs the purchase flow with the in-flight flag raised, then lowers it before acting on the
// result, so the button works again while the list reloads.
Task<> SubscriptionsController::openPlanPurchase() {
    Navigator* nav = navigator();
    if (_purchaseInFlight || !nav) co_return;
    QPointer<SubscriptionsController> self(this);
    _purchaseInFlight = true;
    emit changed();
    // Tells the flow whether this page still exists and is the one on top. It is asked at the time
    // of the call, so it follows navigation that happens during the flow.
    std::function<bool()> ownerActive = [self] {
        return self && self->navigator() && self->navigator()->current() == Navigator::Route::Subscriptions;
    };
    const PlanPurchaseLaunchResult result = co_await openPlanPurchaseFlow(nav, pages(), std::move(ownerActive));
    if (!self) co_return;
    _purchaseInFlight = false;
    emit changed();
    switch (result) {
    case PlanPurchaseLaunchResult::opened:
    // The list is reloaded even when the flow only opened something, as the purchase may show up
    // in it.
    case PlanPurchaseLaunchResult::purchaseVerified: {
        const LoadOutcome outcome = co_await loadSubscriptions(true);
        (void)outcome;
        break;
    }
    case PlanPurchaseLaunchResult::missingCredentials: showError(l10n().signInAgain()); break;
    case PlanPurchaseLaunchResult::credentialsUnavailable: showError(l10n().iapPleaseWaitAndTryAgain()); break;
    case PlanPurchaseLaunchResult::invalidCredentials:
    case PlanPurchaseLaunchResult::sessionEnded:
        // The page leaves itself when the session can no longer be used, but only if it is on top
        // and there is a page to return to.
        if (nav->current() == Navigator::Route::Subscriptions && nav->canPop()) nav->pop();
        break;
    case PlanPurchaseLaunchResult::cancelled: break;
    }
}

// Explains why no request is filed, and offers the store's page and, with unknown billing, another
// attempt. Without a dialog service that has a context it ends without doing anything.
Task<> SubscriptionsController::showBillingGuidance(WhmcsSubscription subscription) {
    DialogService* dialogs = pages().dialogs ? pages().dialogs : DialogService::current();
    if (!dialogs || !dialogs->hasContext()) co_return;
    // Nothing is sent from here: the store's own settings cancel a store-billed service.
    enum Choice { closeChoice = 0, openStore = 1, retryChoice = 2 };
    PremiumDialogRequest request;
    request.type = PremiumDialogType::warning;
    const PremiumDialogAction open{l10n().iapCancelOpenAppleSubscriptions(), true, false, true, openStore};
    const PremiumDialogAction close{l10n().close(), false, false, true, closeChoice};
    // Tests whether the value is present, not whether it is true. cancelSubscription() sends no
    // service here whose value is a definite false, so present means store-billed and absent means
    // unknown.
    if (subscription.isIap) {
        request.title = l10n().iapCancelAppleBillingTitle();
        request.message = l10n().iapCancelAppleBillingMessage(subscriptionDateText(subscription.nextduedate), subscription.name);
        request.actions = {open, close};
    } else {
        request.title = l10n().iapCancelUnknownBillingTitle();
        request.message = l10n().iapCancelUnknownBillingMessage(subscription.name);
        request.actions = {open, PremiumDialogAction{l10n().retry(), false, false, true, retryChoice}, close};
    }
    QPointer<SubscriptionsController> self(this);
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    if (gone(self)) co_return;
    if (chosen == openStore) {
        // The launcher asks this between its steps, so it stops offering further ones once this
        // page has gone.
        std::function<bool()> mounted = [self] { return !gone(self); };
        co_await AppleSubscriptionLauncher::open(pages().urls, dialogs, pages().snackbar, std::move(mounted));
        co_return;
    }
    // Closing the dialog and dismissing it without a choice both end here; nullopt equals neither
    // number.
    if (chosen != retryChoice) co_return;
    const LoadOutcome outcome = co_await loadSubscriptions(true);
    if (gone(self)) co_return;
    if (outcome == LoadOutcome::success) {
        // Starts the cancel flow again so that the reloaded billing source is used. If it is still
        // unknown this dialog returns, and each further round needs another tap on retry.
        co_await cancelSubscription(subscription);
    } else if (outcome == LoadOutcome::failed) {
        showError(l10n().subscriptionRefreshFailed());
    }
}

// chooseReason() casts the position in this list to a CancelReasonTag, so the labels must stay in
// the order of its values.
QStringList SubscriptionsController::reasonLabels() const {
    const AppLocalizations& l = l10n();
    return {l.cancelReasonNotUsing(), l.cancelReasonSwitchingOrPrice(), l.cancelReasonTechnical(), l.cancelReasonSeasonal(), l.cancelReasonOther()};
}

void SubscriptionsController::setReasonText(const QString& text) {
    // The cut counts UTF-16 units, and a character outside the basic plane takes two. At twice the
    // limit, a text of kCancelReasonMaxChars such characters still fits whole.
    const QString bounded = text.left(kCancelReasonMaxChars * 2);
    if (bounded == _reasonText) return;
    _reasonText = bounded;
    emit reasonChanged();
}

void SubscriptionsController::chooseReason(int index) {
    // A choice counts only while a question is open. The last tag is the upper bound, so an index
    // past it is never cast.
    if (!_reasonAnswer || index < 0 || index > int(CancelReasonTag::other)) return;
    _reasonTag = CancelReasonTag(index);
    emit reasonChanged();
}

void SubscriptionsController::answerReason(bool confirmed) {
    if (!_reasonAnswer) return;
    // The completer is copied and the member cleared before completing. A second tap then finds no
    // open question, and code resumed by the answer can ask a new one without having it wiped.
    Completer<bool> answer = *_reasonAnswer;
    _reasonAnswer.reset();
    emit reasonChanged();
    answer.complete(confirmed);
}

// Opens the reason question through the properties the view reads and waits for answerReason().
// Tag and text are read only after a confirmation; otherwise the default result goes back.
Task<CancelReasonResult> SubscriptionsController::askReason(WhmcsSubscription subscription) {
    // One question at a time: an earlier one still open is answered with false, so its flow ends
    // instead of waiting for ever.
    if (_reasonAnswer) _reasonAnswer->complete(false);
    _reasonAnswer.emplace();
    _reasonMessage = l10n().cancelSubscriptionMessage(subscriptionDateText(subscription.nextduedate), subscription.name);
    // Tag and text are cleared before the signal, so the view does not show the choice made for
    // another service.
    _reasonTag.reset();
    _reasonText.clear();
    emit reasonChanged();
    const SharedFuture<bool> future = _reasonAnswer->future();
    QPointer<SubscriptionsController> self(this);
    const bool confirmed = co_await future;
    CancelReasonResult result;
    if (!self || !confirmed) co_return result;
    result.confirmed = true;
    result.tag = _reasonTag;
    result.text = _reasonText;
    co_return result;
}

// The preview methods set the state directly and publish it, after detaching the services.
// _isLoading and the error must both be cleared here, since phase() puts either of them ahead of
// the rows.
void SubscriptionsController::previewRows(QList<WhmcsSubscription> rows, QList<qint64> pending) {
    detachServices();
    _subscriptions = std::move(rows);
    for (qint64 id : pending) _pending[id] = true;
    _isLoading = false;
    _errorMessage.reset();
    publish();
}

void SubscriptionsController::previewError(const QString& text) {
    detachServices();
    _subscriptions.clear();
    _isLoading = false;
    _errorMessage = text;
    publish();
}

void SubscriptionsController::previewLoading() {
    detachServices();
    _isLoading = true;
    publish();
}

// Shows the question with no coroutine waiting for the answer. A negative index leaves no reason
// chosen; any other is cast without a range check, so the caller must pass a valid tag.
void SubscriptionsController::previewReasonDialog(const WhmcsSubscription& subscription, int index, const QString& text) {
    _reasonAnswer.emplace();
    _reasonMessage = l10n().cancelSubscriptionMessage(subscriptionDateText(subscription.nextduedate), subscription.name);
    _reasonTag = index >= 0 ? std::optional<CancelReasonTag>(CancelReasonTag(index)) : std::nullopt;
    _reasonText = text;
    emit reasonChanged();
}

} // namespace qn
