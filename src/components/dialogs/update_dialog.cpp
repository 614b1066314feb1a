/*
 * Copies the update service's found update into the dialog's own fields when shown, and reads the
 * download state live from the service. changed() announces the copied fields and
 * progressChanged() the live ones, the latter also forwarded from the service. The service is held
 * by a QPointer, so it reads as null once destroyed, and the methods that use it check for that.
 */
#include "components/dialogs/update_dialog.h"
#include "app/view_context.h"

#include "core/log/log.h"
#include "services/platform/url_opener.h"
#include "services/update/update_service.h"
#include "utils/server_html.h"
#include "utils/url_policies.h"

#include <QTextDocument>
#include <cmath>

namespace qn {

UpdateDialog::UpdateDialog(QObject* parent) : QObject(parent) {}

UpdateDialog* UpdateDialog::instance() { return &ViewContext::instance().updateDialog(); }


// The old service is disconnected first so that its progress no longer reaches this dialog. Null
// detaches the dialog.
void UpdateDialog::setService(UpdateService* service) {
    if (_service) disconnect(_service, nullptr, this, nullptr);
    _service = service;
    if (!service) return;
    connect(service, &UpdateService::downloadChanged, this, &UpdateDialog::progressChanged);
}

void UpdateDialog::show() {
    if (!_service || !_service->updateInfo()) {
        // Nothing found (always so on the Linux desktop): the dialog closes before it is seen.
        log::info(QStringLiteral("UpdateDialog: no update to show; closing"));
        // Matters when an earlier update is still on screen; otherwise close() does nothing.
        close();
        return;
    }
    const UpdateInfo& info = *_service->updateInfo();
    _version = info.version;
    _currentVersion = _service->appVersion().isEmpty() ? QStringLiteral("...") : _service->appVersion();
    _releaseNotes = restrictedNotes(info.releaseNotes);
    _size = info.size;
    // The empty check keeps an update without a download address from matching the empty store
    // address and passing for a store page.
    _opensStore = !storePageUrl().isEmpty() && info.downloadUrl == storePageUrl();
    _open = true;
    emit changed();
    // bytesText depends on _size but is announced by this signal, so changed() alone would leave
    // the old size on view.
    emit progressChanged();
}

void UpdateDialog::close() {
    if (!_open) return;
    _open = false;
    emit changed();
}

void UpdateDialog::update() {
    if (!_service) return;
    if (_opensStore) close();
    // Not awaited: the progress shows here, the end is told by the message line.
    _service->startDownload();
}

void UpdateDialog::cancelDownload() {
    if (_service) _service->cancelDownload();
}

// The policy decides before either opener is called, so a custom opener gets only accepted
// addresses too.
bool UpdateDialog::openLink(const QString& link) {
    const std::optional<QUrl> url = SsoLaunchUrlPolicy::launchableUri(link);
    if (!url) {
        log::info(QStringLiteral("UpdateDialog: release-note link refused (not https with a host)"));
        return false;
    }
    return _openLink ? _openLink(*url) : UrlOpener::open(url->toString());
}

bool UpdateDialog::downloading() const { return _service && _service->isDownloading(); }

double UpdateDialog::progress() const { return _service ? _service->downloadProgress() : 0.0; }

QString UpdateDialog::percentText() const { return QString::number(std::lround(progress() * 100)) + QLatin1Char('%'); }

QString UpdateDialog::bytesText() const {
    if (_size <= 0) return {};
    const auto received = static_cast<qint64>(static_cast<double>(_size) * progress());
    return formatBytes(received) + QStringLiteral(" / ") + formatBytes(_size);
}

// The unit is chosen before rounding, so 1048575 bytes still read "1024.0 KB" and one byte more
// reads "1.0 MB".
QString UpdateDialog::formatBytes(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024) return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// The Markdown is bounded before parsing and the HTML sanitized after it, as the conversion
// produces markup of its own. Blank notes return early because toHtml() gives a full page skeleton
// even for an empty document.
QString UpdateDialog::restrictedNotes(const QString& notes) {
    if (notes.trimmed().isEmpty()) return {};
    QTextDocument document;
    document.setMarkdown(boundServerMarkdown(notes));
    return sanitizeServerHtml(document.toHtml()).trimmed();
}

} // namespace qn
