/*
 * Shows the account's support tickets, reloads them on demand and briefly highlights one that was
 * posted to the page. Load and pull-to-refresh both pass a cooldown check, fetch the list, turn it
 * into model rows and then move the notification service's seen marker forward in the background.
 * Failures feed a backoff shared by the two, and a success clears it. Opening a ticket or the
 * new-ticket form waits for that page to close and reloads if it answered true.
 */
#include "screens/tickets/support_tickets_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "screens/tickets/ticket_support.h"
#include "services/account/notification_poll_service.h"
#include "utils/server_html.h"

#include <QDebug>

namespace qn {

QVariant TicketListModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the current list, so an index held from before a shorter reload
    // gives an empty value instead of reading past the end.
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case TicketIdRole: return r.id;
    case SubjectRole: return r.subject;
    case StatusTextRole: return r.statusText;
    case StatusColorRole: return r.statusColor;
    case SubtitleRole: return r.subtitle;
    default: return {};
    }
}

QHash<int, QByteArray> TicketListModel::roleNames() const {
    // The names by which QML delegates read the roles; renaming one here breaks the delegates that
    // use it.
    return {{TicketIdRole, "ticketId"}, {SubjectRole, "subject"}, {StatusTextRole, "statusText"},
            {StatusColorRole, "statusColor"}, {SubtitleRole, "subtitle"}};
}

void TicketListModel::setRows(QList<Row> rows) {
    // The swap must sit between the begin and end calls. A full reset makes attached views rebuild
    // their items instead of tracking single changes.
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

int TicketListModel::indexOfTicket(qint64 id) const {
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows.at(i).id == id) return i;
    // -1 means that the ticket is not in the loaded list, as can happen when a highlighted ticket
    // lies beyond the fetch limit.
    return -1;
}

SupportTicketsController::SupportTicketsController(QObject* parent) : AccountPageController(parent) {}

SupportTicketsController::~SupportTicketsController() {
    // The clock is reached through the services, hence the hasServices() test before the pending
    // highlight timer is cancelled.
    if (_highlightTimer && hasServices()) clock().cancelTimer(*_highlightTimer);
}

SupportTicketsController::Phase SupportTicketsController::phase() const {
    if (_isLoading) return Phase::Loading;
    if (_loadError) return Phase::Failed;
    // During a pull the empty list stays blank rather than saying there is nothing.
    if (!_result || (_result->tickets.isEmpty() && !_refreshing)) return Phase::Empty;
    return Phase::Ready;
}

void SupportTicketsController::servicesReady() {
    reload();
    // Takes a highlight posted before the page opened; the callback set next handles those posted
    // while it is open. The callback holds a QPointer, so a call after the page is destroyed does
    // nothing.
    takePostedHighlight();
    pages().arguments->ticketHighlightPosted = [self = QPointer<SupportTicketsController>(this)] {
        if (self) self->takePostedHighlight();
    };
}

void SupportTicketsController::takePostedHighlight() {
    if (!hasServices()) return;
    // The exchange clears the posted id as it is read, so one post highlights once and a later
    // call finds nothing.
    if (const std::optional<qint64> id = std::exchange(pages().arguments->highlightTicketId, std::nullopt)) highlight(*id);
}

TicketRefreshBackoff& SupportTicketsController::backoff() {
    // Lives as long as the page, on the page's clock.
    if (!_backoff) _backoff = std::make_unique<TicketRefreshBackoff>(clock());
    return *_backoff;
}

void SupportTicketsController::reload() {
    if (!hasServices()) return;
    spawn(QStringLiteral("SupportTickets.load"), loadTickets());
}

void SupportTicketsController::refresh() {
    if (!hasServices()) return;
    spawn(QStringLiteral("SupportTickets.refresh"), refreshTickets());
}

void SupportTicketsController::openTicket(qint64 ticketId) {
    if (!hasServices()) return;
    spawn(QStringLiteral("SupportTickets.openTicket"), openTicketTask(ticketId));
}

void SupportTicketsController::openNewTicket() {
    if (!hasServices()) return;
    spawn(QStringLiteral("SupportTickets.openNewTicket"), openNewTicketTask());
}

// Having no scope is not an error for the list: a missing poll service or a throw gives nullopt,
// the tickets still load, and advanceSeenMarker() then returns without marking anything.
std::optional<NotificationPollScope> SupportTicketsController::captureScope() const {
    if (!pages().poll) return std::nullopt;
    try {
        return pages().poll->captureScope();
    } catch (...) {
        return std::nullopt;
    }
}

void SupportTicketsController::showCooldownNotice() {
    showInfo(l10n().ticketRefreshCooldownNotice(backoff().cooldownSecondsShown()));
}

void SupportTicketsController::recordTicketFetchFailure(std::exception_ptr error) {
    // The failure is counted first and the exception is rethrown only to look at its type. A
    // credentials change whose teardown completed resets the count again, so it causes no
    // cooldown; other errors keep the failure recorded. The pointer must not be null, as
    // rethrowing a null one is undefined.
    backoff().recordFailure();
    try {
        std::rethrow_exception(error);
    } catch (const WHMCSException& e) {
        if (e.code() == QLatin1String("loginCredentialsChanged") &&
            e.teardownResult() == TicketCredentialTeardownResult::completed)
            backoff().reset();
    } catch (...) {
    }
}

void SupportTicketsController::applyResult(const WhmcsTicketListResult& result) {
    // The raw result is kept beside the rows because phase() decides between Empty and Ready from
    // it.
    _result = result;
    const AppLocalizations& l = l10n();
    QList<TicketListModel::Row> rows;
    for (const WhmcsTicketSummary& t : result.tickets) {
        const QString word = tickets::localizeTicketStatus(l, t.status);
        // The date shown is that of the last reply, or the ticket's own when nobody has replied:
        // opened on 3 March and answered on 9 March, it shows 9 March.
        const QDateTime shown = t.lastReply.value_or(t.date);
        rows.append({t.id, boundedServerText(t.subject), word, tickets::statusBaseColor(t.status),
                     word + QStringLiteral(" · ") + tickets::formatListDate(shown)});
    }
    _model.setRows(std::move(rows));
}

Task<> SupportTicketsController::loadTickets() {
    // Tested before any state changes, so a load refused during the cooldown leaves the page as it
    // was and shows just the notice.
    if (backoff().isCoolingDown()) {
        showCooldownNotice();
        co_return;
    }
    QPointer<SupportTicketsController> self(this);
    _isLoading = true;
    _loadError.reset();
    emit changed();
    // Captured before the request, so the seen marker is later filed under the scope in which the
    // tickets were asked for, even if that has changed by the time the answer arrives.
    const std::optional<NotificationPollScope> scope = captureScope();
    try {
        WHMCSService service = whmcs();
        const WhmcsTicketListResult result = co_await service.fetchTickets(kFetchLimit);
        if (gone(self)) co_return;
        backoff().reset();
        applyResult(result);
        _isLoading = false;
        emit changed();
        // Spawned rather than awaited: the rows are already on screen and need not wait for the
        // marker, nor can its failure reach the catch block below.
        spawn(QStringLiteral("SupportTickets.seen"), advanceSeenMarker(result, scope));
    } catch (...) {
        if (gone(self)) co_return;
        recordTicketFetchFailure(std::current_exception());
        // The handlers inside recordTicketFetchFailure() have ended by now, so current_exception()
        // names the fetch error again.
        _loadError = translate(std::current_exception());
        _isLoading = false;
        emit changed();
    }
}

Task<> SupportTicketsController::refreshTickets() {
    if (backoff().isCoolingDown()) {
        showCooldownNotice();
        co_return;
    }
    QPointer<SupportTicketsController> self(this);
    // Sets _refreshing instead of _isLoading, so the rows stay visible during a pull where
    // loadTickets() would switch the page to Loading.
    _refreshing = true;
    emit changed();
    const std::optional<NotificationPollScope> scope = captureScope();
    try {
        WHMCSService service = whmcs();
        const WhmcsTicketListResult result = co_await service.fetchTickets(kFetchLimit);
        if (gone(self)) co_return;
        backoff().reset();
        applyResult(result);
        _refreshing = false;
        emit changed();
        spawn(QStringLiteral("SupportTickets.seen"), advanceSeenMarker(result, scope));
    } catch (...) {
        if (gone(self)) co_return;
        recordTicketFetchFailure(std::current_exception());
        _loadError = translate(std::current_exception());
        _refreshing = false;
        emit changed();
    }
}

// Takes its arguments by value because it is spawned and can outlive the load that started it.
Task<> SupportTicketsController::advanceSeenMarker(WhmcsTicketListResult result, std::optional<NotificationPollScope> scope) {
    NotificationPollService* poll = pages().poll;
    if (!scope || !poll) co_return;
    std::optional<QDateTime> latest;
    for (const WhmcsTicketSummary& t : result.tickets) {
        // Finds the newest reply and skips tickets without one: replies at 10:00, none and 12:30
        // give 12:30. If no ticket has a reply, nothing is marked.
        if (t.lastReply && (!latest || *t.lastReply > *latest)) latest = t.lastReply;
    }
    if (!latest) co_return;
    try {
        // The feed items are marked read only after the marker call succeeds; if it throws, both
        // are left for the next load to try. The error is dropped because the list itself is
        // unaffected.
        co_await poll->markTicketsSeen(*latest, *scope);
        poll->markFeedItemsRead(NotificationCategory::ticketReplies, *scope);
    } catch (...) {
    }
}

Task<> SupportTicketsController::openTicketTask(qint64 ticketId) {
    Navigator* nav = navigator();
    if (!nav) co_return;
    QPointer<SupportTicketsController> self(this);
    // The detail page's ticket id travels through the shared arguments, so it has to be set before
    // the push.
    pages().arguments->ticketId = ticketId;
    const std::optional<QVariant> result = co_await nav->push(Navigator::Route::TicketDetail);
    // A page closed without an answer, or with false, changed nothing worth fetching. On true the
    // reload still goes through the cooldown check in loadTickets().
    if (gone(self) || !result || !result->toBool()) co_return;
    co_await loadTickets();
}

Task<> SupportTicketsController::openNewTicketTask() {
    Navigator* nav = navigator();
    if (!nav) co_return;
    QPointer<SupportTicketsController> self(this);
    // The new-ticket form pops true once its ticket is created, so backing out of it costs no
    // request.
    const std::optional<QVariant> result = co_await nav->push(Navigator::Route::NewTicket);
    if (gone(self) || !result || !result->toBool()) co_return;
    co_await loadTickets();
}

void SupportTicketsController::highlight(qint64 ticketId) {
    if (ticketId <= 0) return;
    _highlighted = ticketId;
    emit changed();
    if (!hasServices()) return;
    // Without this the timer of an earlier highlight would fire during the new one and clear it
    // too soon.
    if (_highlightTimer) clock().cancelTimer(*_highlightTimer);
    QPointer<SupportTicketsController> self(this);
    _highlightTimer = clock().startTimer(kHighlightMs, [self]() {
        if (!self) return;
        // The handle is dropped once the timer has fired, so neither the next highlight nor the
        // destructor cancels a finished timer.
        self->_highlightTimer.reset();
        self->_highlighted.reset();
        emit self->changed();
    });
}

void SupportTicketsController::previewRows(QList<WhmcsTicketSummary> rows) {
    detachServices();
    WhmcsTicketListResult result;
    result.tickets = std::move(rows);
    // Sample rows go through the same conversion as fetched ones, so a preview shows the real
    // status words, colours and dates.
    applyResult(result);
    _isLoading = false;
    _loadError.reset();
    emit changed();
}

void SupportTicketsController::previewError(const QString& text) {
    detachServices();
    _isLoading = false;
    _loadError = text;
    emit changed();
}

} // namespace qn
