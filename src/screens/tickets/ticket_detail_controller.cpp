/*
 * Drives the page of one ticket: the id from the page arguments leads to a fetch, the fetched
 * ticket is kept in _detail, and applyDetail turns it into rows for the message model. The texts
 * and colours of the header are computed from _detail on each read, so they need no updating of
 * their own. Invokable actions start coroutines that do the work, and page state is announced
 * through the single changed signal. The page can go away while a coroutine waits, so coroutines
 * hold a QPointer to the controller and keep the services and view context they still need in
 * locals.
 */
#include "screens/tickets/ticket_detail_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/time/required_clock.h"
#include "services/ui/snackbar_service.h"
#include "screens/tickets/ticket_support.h"
#include "services/ui/dialog_service.h"
#include "utils/icu_dates.h"
#include "utils/server_html.h"

namespace qn {

QVariant TicketMessageModel::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the end gives an empty value; with three rows, row 3 is
    // already outside.
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case AuthorRole: return r.author;
    case DateTextRole: return r.dateText;
    case HtmlRole: return r.html;
    case DiagnosticsRole: return r.diagnostics;
    case IsAdminRole: return r.isAdmin;
    // The names keep the order of the row's attachments, so a position in this list is the
    // attachmentIndex that openAttachment() expects.
    case AttachmentNamesRole: {
        QStringList names;
        for (const auto& a : r.attachments) names << boundedServerText(a.filename);
        return names;
    }
    default: return {};
    }
}

QHash<int, QByteArray> TicketMessageModel::roleNames() const {
    return {{AuthorRole, "author"}, {DateTextRole, "dateText"}, {HtmlRole, "html"}, {IsAdminRole, "isAdmin"},
            {AttachmentNamesRole, "attachmentNames"}, {DiagnosticsRole, "diagnostics"}};
}

// The swap has to sit between the begin and end calls: attached views drop their old indexes at
// the reset and read the new rows after it.
void TicketMessageModel::setRows(QList<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

TicketDetailController::TicketDetailController(QObject* parent) : AccountPageController(parent) {}

// The id must be stored before load(), because the fetch reads _ticketId. The page arguments must
// be present by now.
void TicketDetailController::servicesReady() {
    _ticketId = pages().arguments->ticketId;
    load();
}

// Loading wins over a stored error, so whoever sets _loadError must also clear _isLoading for the
// error to show.
TicketDetailController::Phase TicketDetailController::phase() const {
    if (_isLoading) return Phase::Loading;
    if (_loadError) return Phase::Failed;
    return Phase::Ready;
}

QString TicketDetailController::statusText() const {
    return _detail ? tickets::localizeTicketStatus(l10n(), _detail->status) : QString();
}
QColor TicketDetailController::statusColor() const { return tickets::statusBaseColor(_detail ? _detail->status : QString()); }
// A priority of nothing but spaces counts as none and gives an empty text.
QString TicketDetailController::priorityText() const {
    if (!_detail || _detail->priority.trimmed().isEmpty()) return QString();
    return tickets::localizeTicketPriority(l10n(), _detail->priority.trimmed());
}
QColor TicketDetailController::priorityColor() const { return tickets::priorityChipColor(_detail ? _detail->priority : QString()); }
QString TicketDetailController::createdText() const {
    return _detail ? formatDateSkeleton(_detail->date, QStringLiteral("yMMMd"), tickets::viewLocale(), true) : QString();
}
QString TicketDetailController::lastReplyText() const {
    // The service stamps a ticket nobody answered with its opening time: no reply, no "Last Reply".
    if (!_detail || !_detail->lastReply || !hasReplies()) return QString();
    return formatDateSkeleton(*_detail->lastReply, QStringLiteral("yMMMd"), tickets::viewLocale(), true);
}
// False until a ticket has loaded. The comparison ignores case and outer spaces, so " Closed"
// counts as closed, while a status unknown to the app still leaves closing possible.
bool TicketDetailController::canClose() const {
    return _detail && _detail->status.trimmed().toLower() != QLatin1String("closed");
}
bool TicketDetailController::hasReplies() const { return _detail && !_detail->actualReplies().isEmpty(); }

// Setting the same text again emits nothing, so a bound text field is not notified about a value
// it already shows.
void TicketDetailController::setReplyText(const QString& text) {
    if (text == _replyText) return;
    _replyText = text;
    emit changed();
}

void TicketDetailController::setIncludeDiagnostics(bool on) {
    if (on == _includeDiagnostics) return;
    _includeDiagnostics = on;
    emit changed();
}

QStringList TicketDetailController::pendingAttachmentNames() const {
    QStringList names;
    for (const PickedFile& f : _pending) names << f.name;
    return names;
}

// Rebuilds the whole thread from one fetched ticket. It does not emit changed: callers do that
// once their loading and error fields are set too, so the header is read in a consistent state.
void TicketDetailController::applyDetail(const WhmcsTicketDetail& detail) {
    _detail = detail;
    const QLocale locale = tickets::viewLocale();
    auto dateText = [&locale](const QDateTime& d) { return formatDateSkeleton(d.toLocalTime(), QStringLiteral("yMMMdHm"), locale); };
    QList<TicketMessageModel::Row> rows;
    const AppLocalizations& l = l10n();
    auto row = [&](const QString& author, const QDateTime& date, const QString& message, bool isAdmin,
                   const QList<WhmcsTicketAttachmentMeta>& attachments) {
        // The diagnostics block is cut off before the rich text is made, so it reaches the view
        // only through its own role.
        const tickets::SplitTicketMessage split = tickets::splitDiagnostics(message);
        // A message the service sends without a name is the user's own or the support team's.
        QString shown = boundedServerText(author.trimmed(), kMaxAuthorLength);
        if (shown.isEmpty()) shown = isAdmin ? l.ticketAuthorSupport() : l.ticketAuthorYou();
        return TicketMessageModel::Row{shown, dateText(date), messageAsRichText(split.text), isAdmin, attachments, split.diagnostics};
    };
    // The opening post: a first reply with id 0 stands in for a blank opening message.
    if (detail.firstReplyIsOpeningPost()) {
        const WhmcsTicketReply& first = detail.replies.first();
        // The files come from the ticket and not from this reply, and the post is marked as not
        // from an admin, so a missing name reads as the user's own.
        rows.append(row(first.name, first.date, first.message, false, detail.attachments));
    } else {
        rows.append(row(detail.name, detail.date, detail.message, false, detail.attachments));
    }
    // hasReplies() tests this same list, so the thread has rows after the opening post exactly
    // when it returns true.
    for (const WhmcsTicketReply& r : detail.actualReplies()) rows.append(row(r.name, r.date, r.message, r.isAdmin, r.attachments));
    _messages.setRows(std::move(rows));
}

// Without services this and the four actions after it do nothing. With them, the coroutine is
// handed to spawn and the caller gets no result back.
void TicketDetailController::load() {
    if (hasServices()) spawn(QStringLiteral("TicketDetail.load"), loadTicket());
}
void TicketDetailController::refreshThread() {
    if (hasServices()) spawn(QStringLiteral("TicketDetail.refresh"), refreshTicket());
}
void TicketDetailController::submitReply() {
    if (hasServices()) spawn(QStringLiteral("TicketDetail.reply"), submitReplyTask());
}
void TicketDetailController::closeTicket() {
    if (hasServices()) spawn(QStringLiteral("TicketDetail.close"), closeTicketTask());
}
void TicketDetailController::pickAttachments() {
    if (hasServices()) spawn(QStringLiteral("TicketDetail.pick"), pickAttachmentsTask());
}
// An index outside the list, such as -1 or the list's size, is ignored without a signal.
void TicketDetailController::removeAttachment(int index) {
    if (index < 0 || index >= _pending.size()) return;
    _pending.removeAt(index);
    emit changed();
}
// Both positions come from the view and may be out of date after a refresh, hence the range
// checks. The task takes the attachment by value, so replacing the rows during the download does
// not affect it.
void TicketDetailController::openAttachment(int messageRow, int attachmentIndex) {
    if (!hasServices() || messageRow < 0 || messageRow >= _messages.rows().size()) return;
    const auto& files = _messages.rows().at(messageRow).attachments;
    if (attachmentIndex < 0 || attachmentIndex >= files.size()) return;
    spawn(QStringLiteral("TicketDetail.attachment"), openAttachmentTask(files.at(attachmentIndex)));
}
void TicketDetailController::openLink(const QString& url) {
    spawn(QStringLiteral("TicketDetail.link"), openServerLink(url));
}

// A failed fetch ends in _loadError instead of an exception, so submitReplyTask(), which awaits
// this, still goes on to its success notice when only the reload fails.
Task<> TicketDetailController::loadTicket() {
    QPointer<TicketDetailController> self(this);
    _isLoading = true;
    _loadError.reset();
    emit changed();
    try {
        WHMCSService service = whmcs();
        const WhmcsTicketDetail detail = co_await service.fetchTicketDetail(_ticketId);
        // The page may have been destroyed during the fetch, so no member may be touched before
        // this check.
        if (gone(self)) co_return;
        applyDetail(detail);
        _isLoading = false;
        emit changed();
    } catch (...) {
        if (gone(self)) co_return;
        _loadError = translate(std::current_exception());
        _isLoading = false;
        emit changed();
    }
}

// Leaves _isLoading alone, so a thread on screen stays visible during the fetch. Success also
// clears the error of an earlier failed load, which moves the phase from Failed to Ready.
Task<> TicketDetailController::refreshTicket() {
    QPointer<TicketDetailController> self(this);
    try {
        WHMCSService service = whmcs();
        const WhmcsTicketDetail detail = co_await service.fetchTicketDetail(_ticketId);
        if (gone(self)) co_return;
        applyDetail(detail);
        _loadError.reset();
        emit changed();
    } catch (...) {
        // A failed pull leaves the thread as it is.
    }
}

// The true handed to the navigator is what makes the tickets list reload.
void TicketDetailController::closePage() {
    if (Navigator* nav = navigator()) nav->pop(QVariant(true));
}

Task<> TicketDetailController::submitReplyTask() {
    const QString text = _replyText.trimmed();
    // Picked files alone are not enough for a reply: blank text stops here, before any flag or
    // overlay is set.
    if (text.isEmpty()) {
        showError(l10n().replyValidationError());
        co_return;
    }
    QPointer<TicketDetailController> self(this);
    // Copied before the first wait, since the overlay must still be taken down when the controller
    // no longer exists.
    const QPointer<ViewContext> ctx(context());
    const PagesServices services = pages();
    _isSubmitting = true;
    emit changed();
    showOverlay(l10n().sendingReplyMessage());
    try {
        // A report that fails or takes too long gives back the plain text, so diagnostics do not
        // hold up the reply for good.
        const QString message = co_await tickets::appendDiagnosticsIfNeeded(_includeDiagnostics, text, services.diagnostics, requiredClock(services.clock, "TicketDetailController"));
        if (gone(self)) {
            hideOverlayIn(ctx);
            co_return;
        }
        // Built after the diagnostics wait, so it holds the files pending at this moment, whereas
        // the text was fixed at the start.
        QList<TicketAttachmentUpload> uploads;
        for (const PickedFile& f : _pending) uploads.append({f.name, f.content});
        WHMCSService service(services.accountApi);
        co_await service.replyTicket(_ticketId, message, uploads);
        if (gone(self)) {
            hideOverlayIn(ctx);
            co_return;
        }
        // Cleared only once the service has taken the reply. If sending fails, text and files stay
        // in the composer for another try.
        _replyText.clear();
        _pending.clear();
        emit changed();
        emit replyCleared();
        co_await loadTicket();
        hideOverlayIn(ctx);
        if (services.snackbar) services.snackbar->showSuccess(l10n().replySuccessMessage());
        if (gone(self)) co_return;
        // _isSubmitting stays true on this path because the page is leaving; only a failure resets
        // it.
        closePage();
    } catch (...) {
        if (services.snackbar) services.snackbar->showError(translate(std::current_exception()));
        hideOverlayIn(ctx);
        if (gone(self)) co_return;
        _isSubmitting = false;
        emit changed();
    }
}

Task<> TicketDetailController::closeTicketTask() {
    if (!_detail) co_return;
    QPointer<TicketDetailController> self(this);
    const QPointer<ViewContext> ctx(context());
    // The application's current dialog service steps in when the page was given none.
    DialogService* dialogs = pages().dialogs ? pages().dialogs : DialogService::current();
    const bool confirmed =
        co_await DialogService::showPremiumConfirmation(dialogs, l10n().closeTicketDialogCancel(), l10n().closeTicketDialogConfirm(),
                                                        l10n().closeTicketDialogContent(), l10n().closeTicketDialogTitle());
    if (!confirmed || gone(self)) co_return;
    // Still filled after the dialog, because nothing in this class empties _detail once it is set.
    const qint64 id = _detail->id;
    const PagesServices services = pages();
    _isClosing = true;
    emit changed();
    showOverlay(l10n().closingTicketMessage());
    try {
        WHMCSService service(services.accountApi);
        co_await service.closeTicket(id);
        if (services.snackbar) services.snackbar->showSuccess(l10n().ticketClosedMessage());
        hideOverlayIn(ctx);
        if (gone(self)) co_return;
        closePage();
    } catch (...) {
        if (services.snackbar) services.snackbar->showError(translate(std::current_exception()));
        hideOverlayIn(ctx);
        if (gone(self)) co_return;
        _isClosing = false;
        emit changed();
    }
}

Task<> TicketDetailController::pickAttachmentsTask() {
    QPointer<TicketDetailController> self(this);
    const tickets::AttachmentPick pick = co_await tickets::pickAttachments(pages().picker);
    if (gone(self)) co_return;
    if (!pick.error.isEmpty()) showError(pick.error);
    // No files means the pick was cancelled or refused, and the earlier selection stays.
    if (!pick.files) co_return;
    // A new pick replaces the earlier one: choosing a.png and later b.png leaves only b.png.
    _pending = *pick.files;
    emit changed();
}

Task<> TicketDetailController::openAttachmentTask(WhmcsTicketAttachmentMeta attachment) {
    if (!_detail) co_return;
    QPointer<TicketDetailController> self(this);
    const QPointer<ViewContext> ctx(context());
    const PagesServices services = pages();
    const qint64 ticket = _detail->id;
    showOverlay(l10n().downloadingAttachmentMessage());
    try {
        WHMCSService service(services.accountApi);
        const TicketAttachmentData data =
            co_await service.downloadTicketAttachment(ticket, attachment.relatedId, attachment.relatedType, attachment.index);
        // The server's name does not reach the path as sent: "../../x.png" with index 0 and
        // related id 7 becomes "ticket_7_attachment_0_x.png".
        const QString name = tickets::safeTicketAttachmentFileName(data.fileName, attachment.index, attachment.relatedId);
        const QString path = tickets::writeAttachmentFile(services.attachmentDir, name, data.content);
        // Taken down before the opener is awaited, so the overlay does not stay up while the
        // desktop starts another application.
        hideOverlayIn(ctx);
        // Only kinds that a viewer shows go to the default application; anything else is shown in
        // the file manager and never run.
        if (services.opener) {
            if (tickets::isSafeToOpen(name)) {
                const bool opened = co_await services.opener->openFile(path);
                Q_UNUSED(opened);
            } else {
                const bool shown = co_await services.opener->showInFolder(path);
                Q_UNUSED(shown);
            }
        }
    } catch (...) {
        if (services.snackbar) services.snackbar->showError(l10n().downloadAttachmentErrorMessage(translate(std::current_exception())));
        hideOverlayIn(ctx);
    }
}

// Uses the same applyDetail() as a fetched ticket, so a preview shows the rows a real load would.
void TicketDetailController::previewDetail(const WhmcsTicketDetail& detail) {
    detachServices();
    applyDetail(detail);
    _isLoading = false;
    _loadError.reset();
    emit changed();
}

void TicketDetailController::previewError(const QString& text) {
    detachServices();
    _isLoading = false;
    _loadError = text;
    emit changed();
}

} // namespace qn
