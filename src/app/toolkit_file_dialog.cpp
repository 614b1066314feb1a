/*
 * Turns a dialog answered by callbacks into calls that can be awaited. A choose method fills in
 * the properties the view reads, then ask() creates the completer in _answer and suspends on its
 * future. accept(), reject(), hostFailed() and the destructor end in finish(), which completes
 * that future. A non-null _answer means both "the dialog is open" and "busy", so it is set and
 * cleared only together with changed().
 */
#include "app/toolkit_file_dialog.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/log/log.h"
#include "services/ui/snackbar_service.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

namespace qn {

// A coroutine still suspended in ask() gets a cancel here instead of waiting for an answer that
// can no longer come.
ToolkitFileDialog::~ToolkitFileDialog() { finish(std::nullopt); }

QUrl ToolkitFileDialog::folder() const {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::homePath();
    return QUrl::fromLocalFile(dir);
}

QUrl ToolkitFileDialog::proposedFile() const {
    if (_proposedName.isEmpty()) return {};
    return QUrl::fromLocalFile(QDir(folder().toLocalFile()).filePath(_proposedName));
}

Task<std::optional<QStringList>> ToolkitFileDialog::chooseOpenPaths(QString title, QStringList extensions, bool multiple) {
    // Refused before any field is written, so the dialog already showing keeps its title and
    // filters. The caller sees the same value as for a cancel.
    if (_answer) co_return std::nullopt;  // one dialog at a time
    _saving = false;
    _multiple = multiple;
    _title = title;
    _proposedName.clear();
    // The extensions "json" and "txt" give the single filter "json, txt (*.json *.JSON *.txt
    // *.TXT)". An empty list gives no filter at all.
    QStringList patterns;
    for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    _nameFilters = patterns.isEmpty() ? QStringList{} : QStringList{extensions.join(QStringLiteral(", ")) + QStringLiteral(" (") +
                                                                   patterns.join(QLatin1Char(' ')) + QStringLiteral(")")};
    std::optional<QStringList> paths = co_await ask();
    co_return paths;
}

Task<std::optional<QString>> ToolkitFileDialog::chooseSavePath(QString title, QString proposedName) {
    if (_answer) co_return std::nullopt;
    _saving = true;
    _multiple = false;
    _title = title;
    _proposedName = proposedName;
    _nameFilters = {QStringLiteral("JSON (*.json)")};
    const std::optional<QStringList> paths = co_await ask();
    if (!paths || paths->isEmpty()) co_return std::nullopt;
    const QString first = paths->first();
    co_return first;
}

Task<std::optional<QStringList>> ToolkitFileDialog::ask() {
    log::info(QStringLiteral("[ToolkitFileDialog] No desktop portal answered: asking with the toolkit's own dialog"));
    _answer = std::make_unique<Completer<std::optional<QStringList>>>();
    ++_request;
    // Taken before changed() is emitted: a handler that answers at once makes finish() empty
    // _answer, and reading the future from it afterwards would dereference null.
    const SharedFuture<std::optional<QStringList>> answer = _answer->future();
    emit changed();
    std::optional<QStringList> paths = co_await answer;
    co_return paths;
}

void ToolkitFileDialog::accept(const QVariant& files) {
    QStringList paths;
    const QVariantList list = files.canConvert<QVariantList>() ? files.toList() : QVariantList{files};
    for (const QVariant& v : list) {
        const QUrl url = v.userType() == QMetaType::QUrl ? v.toUrl() : QUrl(v.toString());
        const QString path = url.isLocalFile() ? url.toLocalFile() : (QDir::isAbsolutePath(v.toString()) ? v.toString() : QString());
        if (!path.isEmpty()) paths << path;
    }
    finish(paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths));
}

void ToolkitFileDialog::reject() { finish(std::nullopt); }

void ToolkitFileDialog::hostFailed() {
    if (!_answer) return;
    log::warn(QStringLiteral("[ToolkitFileDialog] The toolkit's file dialog could not be loaded: the request ends without a file"));
    const quint64 request = _request;
    QTimer::singleShot(0, this, [this, request] {
        // If request 3 failed but request 4 is open by the time the timer fires, the numbers
        // differ and request 4 is left alone.
        if (!_answer || request != _request) return;
        SnackbarService::instance().showError(appLocalizationsQml()->catalogue().fileChooserUnavailable());
        finish(std::nullopt);
    });
}

void ToolkitFileDialog::finish(std::optional<QStringList> paths) {
    if (!_answer) return;
    // Emptied before completing, so a caller that resumes at once can start its next request
    // without being refused as busy.
    std::unique_ptr<Completer<std::optional<QStringList>>> answer = std::move(_answer);
    emit changed();
    answer->complete(std::move(paths));
}

} // namespace qn
