/*
 * Runs the new-ticket form: loads the departments, holds the fields and attachments, validates
 * them and files the ticket. The invokable calls check hasServices() and then spawn a coroutine,
 * which tests gone(self) after its awaits, since the page can close while a request runs. The
 * field setters store the value and emit changed(), from which the view reads the form again. A
 * submit goes through validation, the attachment copies, the diagnostics appendix and the create
 * request, and closes the page with true.
 */
#include "screens/tickets/new_ticket_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/time/required_clock.h"
#include "services/ui/snackbar_service.h"
#include "screens/tickets/ticket_support.h"
#include "utils/server_html.h"

namespace qn {

NewTicketController::NewTicketController(QObject* parent) : AccountPageController(parent) {}

void NewTicketController::servicesReady() { loadDepartments(); }

NewTicketController::Phase NewTicketController::phase() const {
    // Loading is tested first, so it wins over an error; Form also covers a load that succeeded
    // with no departments, where the selection stays -1 and validation refuses the submit.
    if (_loadingDepartments) return Phase::Loading;
    if (_departmentsError) return Phase::Failed;
    return Phase::Form;
}

QStringList NewTicketController::departmentNames() const {
    QStringList names;
    for (const auto& d : _departments) names << boundedServerText(d.name);
    return names;
}

void NewTicketController::setDepartmentIndex(int index) {
    // An index outside the list is ignored, so with no departments loaded nothing can be selected
    // here, and -1 cannot be set through this path. With three departments 0 to 2 are accepted.
    if (index < 0 || index >= _departments.size() || index == _selected) return;
    _selected = index;
    emit changed();
}

QStringList NewTicketController::priorityValues() const {
    // These untranslated words are what _priority holds and what is sent with the ticket.
    // priorityLabels() must keep the same order, because the view's index selects from both lists.
    return {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
}

QStringList NewTicketController::priorityLabels() const {
    const AppLocalizations& l = l10n();
    return {l.ticketPriorityLow(), l.ticketPriorityMedium(), l.ticketPriorityHigh()};
}

QList<QColor> NewTicketController::priorityColors() const {
    QList<QColor> colours;
    // Built from priorityValues(), so the colours line up with the priorities by index.
    for (const QString& p : priorityValues()) colours << tickets::priorityChipColor(p);
    return colours;
}

void NewTicketController::setPriorityIndex(int index) {
    const QStringList values = priorityValues();
    // The index is turned into its word before comparing: with "Medium" stored, index 1 changes
    // nothing and emits nothing, while index 2 stores "High".
    if (index < 0 || index >= values.size() || values.at(index) == _priority) return;
    _priority = values.at(index);
    emit changed();
}

void NewTicketController::setSubject(const QString& text) {
    if (text == _subject) return;
    _subject = text;
    emit changed();
}

void NewTicketController::setMessage(const QString& text) {
    if (text == _message) return;
    _message = text;
    emit changed();
}

void NewTicketController::setIncludeDiagnostics(bool on) {
    if (on == _includeDiagnostics) return;
    _includeDiagnostics = on;
    emit changed();
}

QStringList NewTicketController::attachmentNames() const {
    QStringList names;
    for (const auto& f : _attachments) names << f.name;
    return names;
}

QStringList NewTicketController::attachmentSizes() const {
    QStringList sizes;
    for (const auto& f : _attachments) sizes << tickets::formatAttachmentSize(f.size);
    return sizes;
}

void NewTicketController::setAttachments(QList<PickedFile> files) {
    // Replaces the whole list rather than adding to it, so a new pick drops the files chosen
    // earlier.
    _attachments = std::move(files);
    emit changed();
}

QString NewTicketController::guidelines() const {
    // The extensions and the size limit come from the shared ticket helpers, so this text follows
    // any change made to them there.
    return l10n().attachmentGuidelines(tickets::allowedAttachmentExtensions().join(QStringLiteral(", ")), tickets::kLargestAttachmentMb);
}

void NewTicketController::loadDepartments() {
    if (hasServices()) spawn(QStringLiteral("NewTicket.departments"), loadDepartmentsTask());
}
void NewTicketController::pickAttachments() {
    if (hasServices()) spawn(QStringLiteral("NewTicket.pick"), pickAttachmentsTask());
}
void NewTicketController::removeAttachment(int index) {
    if (index < 0 || index >= _attachments.size()) return;
    _attachments.removeAt(index);
    emit changed();
}
void NewTicketController::submit() {
    // _submitting keeps a second tap from filing the ticket twice while the first request is
    // running.
    if (hasServices() && !_submitting) spawn(QStringLiteral("NewTicket.submit"), submitTask());
}

Task<> NewTicketController::loadDepartmentsTask() {
    QPointer<NewTicketController> self(this);
    // The state goes back to loading and the old error is cleared before the request, so a retry
    // after a failure shows Loading instead of Failed.
    _loadingDepartments = true;
    _departmentsError.reset();
    emit changed();
    try {
        WHMCSService service = whmcs();
        // The client answers them in the reverse of the server's order: its last one comes first.
        const QList<WhmcsSupportDepartment> departments = co_await service.fetchSupportDepartments();
        if (gone(self)) co_return;
        _departments = departments;
        // A reload discards the user's earlier choice and selects the first entry again, because
        // the old index may mean another department in the new list.
        _selected = departments.isEmpty() ? -1 : 0;
        _loadingDepartments = false;
        emit changed();
    } catch (...) {
        if (gone(self)) co_return;
        _departmentsError = translate(std::current_exception());
        _loadingDepartments = false;
        emit changed();
    }
}

Task<> NewTicketController::pickAttachmentsTask() {
    QPointer<NewTicketController> self(this);
    const tickets::AttachmentPick pick = co_await tickets::pickAttachments(pages().picker);
    if (gone(self)) co_return;
    // An error and files can arrive together: the error is shown and the files are still taken.
    // Without a file list the current attachments stay as they are.
    if (!pick.error.isEmpty()) showError(pick.error);
    if (!pick.files) co_return;
    setAttachments(*pick.files);
}

bool NewTicketController::validate() {
    const AppLocalizations& l = l10n();
    // The three checks run together, without stopping at the first failure, so a blank form shows
    // all its messages at once. Text of spaces alone counts as empty, and a field that passes has
    // its old message cleared.
    _departmentError = _selected < 0 ? l.departmentValidationError() : QString();
    _subjectError = _subject.trimmed().isEmpty() ? l.subjectValidationError() : QString();
    _messageError = _message.trimmed().isEmpty() ? l.messageValidationError() : QString();
    emit changed();
    return _departmentError.isEmpty() && _subjectError.isEmpty() && _messageError.isEmpty();
}

Task<> NewTicketController::submitTask() {
    // A failed validation returns before _submitting is set, so the user can correct the fields
    // and submit again.
    if (!validate()) co_return;
    QPointer<NewTicketController> self(this);
    // The view context and the services are copied before the first await, so the overlay and the
    // snackbar can still be reached if the page closes meanwhile.
    const QPointer<ViewContext> ctx(context());
    const PagesServices services = pages();
    _submitting = true;
    emit changed();
    showOverlay(l10n().creatingTicketMessage());
    try {
        QList<TicketAttachmentUpload> uploads;
        // The attachments are copied before any await, so removing a file while the request is
        // prepared does not change what is sent.
        for (const PickedFile& f : _attachments) uploads.append({f.name, f.content});
        const QString message =
            co_await tickets::appendDiagnosticsIfNeeded(_includeDiagnostics, _message.trimmed(), services.diagnostics, requiredClock(services.clock, "NewTicketController"));
        if (gone(self)) co_return;
        // Department, priority and subject are read after the appendix, as they stand then.
        const qint64 department = _departments.at(_selected).id;
        const QString priority = _priority;
        const QString subject = _subject.trimmed();
        WHMCSService service(services.accountApi);
        const WhmcsTicketCreateResult created = co_await service.createTicket(department, subject, message, priority, uploads);
        Q_UNUSED(created);
        // The overlay goes and the success message shows before the gone() test, so a user who
        // left the page still learns that the ticket was created.
        hideOverlayIn(ctx);
        if (services.snackbar) services.snackbar->showSuccess(l10n().ticketCreatedMessage());
        if (gone(self)) co_return;
        // _submitting stays true on success, which keeps submit() blocked while the page closes.
        // The popped true tells the ticket list to reload.
        if (Navigator* nav = navigator()) nav->pop(QVariant(true));
    } catch (...) {
        hideOverlayIn(ctx);
        if (services.snackbar) services.snackbar->showError(translate(std::current_exception()));
        if (gone(self)) co_return;
        // Only a failure releases the form; the fields and attachments are kept, so the user can
        // try again without retyping.
        _submitting = false;
        emit changed();
    }
}

void NewTicketController::previewDepartments(QList<WhmcsSupportDepartment> departments) {
    // Services are detached before the sample state is set; the selection then follows the same
    // rule as a real load, first entry or -1.
    detachServices();
    _departments = std::move(departments);
    _selected = _departments.isEmpty() ? -1 : 0;
    _loadingDepartments = false;
    _departmentsError.reset();
    emit changed();
}

void NewTicketController::previewError(const QString& text) {
    detachServices();
    _loadingDepartments = false;
    _departmentsError = text;
    emit changed();
}

} // namespace qn
