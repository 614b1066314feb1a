/*
 * Composes a redacted diagnostics document in the background while the dialog already shows as
 * loading, then offers it for copying. show() opens the dialog and waits for close(), while
 * _collect() fills in the text or the error. The two are tied only by the session number, which
 * decides whether a finished result may still be displayed.
 */
#include "components/dialogs/diagnostics_dialog.h"
#include "core/time/required_clock.h"
#include "app/view_context.h"

#include "app/l10n_qml.h"
#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "core/time/clock.h"
#include "services/ui/snackbar_service.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qn {

DiagnosticsDialog::DiagnosticsDialog(QObject* parent) : QObject(parent) {}

DiagnosticsDialog* DiagnosticsDialog::instance() { return &ViewContext::instance().diagnosticsDialog(); }


void DiagnosticsDialog::openDialog() { spawn(QStringLiteral("DiagnosticsDialog.show"), show()); }

Task<> DiagnosticsDialog::show() {
    // Closing first releases the earlier show(). If that one ran as session 1, close() moves the
    // number to 2 and the next line to 3, so its late result is discarded.
    if (_open) close();
    const quint64 session = ++_session;
    Completer<bool> closed;
    const auto whenClosed = closed.future();
    _closed = closed;
    _open = true;
    _phase = Phase::Loading;
    _text.clear();
    _errorText.clear();
    emit changed();
    if (_sources) {
        spawn(QStringLiteral("DiagnosticsDialog.collect"), _collect(session, _sources()));
    } else {
        _phase = Phase::Failed;
        _errorText = QStringLiteral("diagnostics are not available");
        emit changed();
    }
    const bool done = co_await whenClosed;
    Q_UNUSED(done);
}

Task<> DiagnosticsDialog::_collect(quint64 session, DiagnosticsSources sources) {
    QString text;
    QString error;
    bool ready = false;
    try {
        // The document is composed and timed on the clock of the services it reads.
        Clock& clock = requiredClock(sources.clock, "DiagnosticsDialog");
        Task<Json> compose = DiagnosticsService::compose(std::move(sources));
        const std::optional<Json> document =
            co_await withTimeout<Json>(std::move(compose), kComposeTimeoutMs, clock, QStringLiteral("DiagnosticsDialog.compose"));
        // An empty result means the time limit ran out; throwing sends it down the same path as a
        // failed composition, so the dialog shows an error text.
        if (!document) throw TimeoutException(kComposeTimeoutMs);
        // Redaction comes before the text is stored, so the view and the clipboard only ever get
        // the export form.
        const Json exported = DiagnosticsService::redactForExport(*document);
        text = toQString(exported.dump(2));
        ready = true;
    } catch (...) {
        error = describeException(std::current_exception());
    }
    // Closed or opened again meanwhile: this result belongs to no dialog on screen.
    if (session != _session || !_open) co_return;
    _phase = ready ? Phase::Ready : Phase::Failed;
    _text = text;
    _errorText = error;
    emit changed();
}

void DiagnosticsDialog::copy() {
    // In the other phases _text is empty, and copying would replace the clipboard's content with
    // nothing.
    if (!_open || _phase != Phase::Ready) return;
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(_text);
    if (_snackbar) _snackbar->showSuccess(appLocalizationsQml()->catalogue().diagnosticsCopied());
    close();
}

void DiagnosticsDialog::close() {
    if (!_open) return;
    // Invalidates a collection still running; it is not cancelled, its result is just dropped.
    ++_session;
    _open = false;
    emit changed();
    if (!_closed) return;
    Completer<bool> closed = *_closed;
    // Cleared before completing, so a resumed caller that opens the dialog again keeps its new
    // completer.
    _closed.reset();
    closed.complete(true);
}

} // namespace qn
