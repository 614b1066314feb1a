/*
 * Words each typed notice through the shared catalogue when it arrives, then hands it to the
 * message line or awaits a dialog. Dialog notices first ask dialogs() for a facility with a
 * context and end without showing anything if there is none. canWarnOfClockSkew() and
 * canShowSyncNotices() make that same test, so that a caller can ask beforehand. The VPN notices
 * share two fields that remember the system proxy advice: whether it was told, and in which words.
 */
#include "app/notice_presenter.h"

#include "app/l10n_qml.h"
#include "app/notice_texts.h"
#include "app_localizations.h"
#include "core/log/log.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"

namespace qn {

void NoticePresenter::networkSharingPortReserved(int port) {
    _messageLine->showError(appLocalizationsQml()->catalogue().networkSharingPortDisabledError(QString::number(port)));
}

void NoticePresenter::proxyChainIgnoredInAutoSelector() {
    _messageLine->showInfo(appLocalizationsQml()->catalogue().proxyChainIgnoredInAutoSelector(), 4000);
}

void NoticePresenter::vpnNotice(const VpnNotice& notice) {
    const QString text = vpnNoticeText(notice, &appLocalizationsQml()->catalogue());
    if (notice.kind == VpnNotice::Kind::systemProxyNotSet) {
        // Told once a session: every reconnect would repeat it.
        if (_systemProxyTold) return;
        // Set for the life of this presenter: a second systemProxyNotSet returns above, even if
        // its port or reason differs.
        _systemProxyTold = true;
        // Kept exactly as shown, because vpnNoticesResolved() recognises the advice by comparing
        // texts.
        _systemProxyText = text;
    }
    if (notice.information) _messageLine->showInfo(text, notice.durationMs);
    else _messageLine->showError(text, notice.durationMs);
}

// Hides the message line whichever notice it shows, with one exception. After the proxy advice was
// told with text T, a visible line reading T stays; if a later notice has replaced it, the texts
// differ and the line is hidden.
void NoticePresenter::vpnNoticesResolved() {
    // The proxy advice comes with a tunnel that is up: its coming up does not end it.
    if (_messageLine->visible() && !_systemProxyText.isEmpty() && _messageLine->text() == _systemProxyText) return;
    _messageLine->hide();
}

void NoticePresenter::productChangedNodeReselected(bool autoSelected) {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    _messageLine->showInfo(autoSelected ? l.productChangedSelectServer() : l.productChangedSelectServerFailed(), 4000);
}

// No usable network: an error dialog that says so and how to turn a connection on; nothing here
// opens the system's settings, so its one button only closes it.
Task<> NoticePresenter::networkUnavailable() {
    // Looked up anew for each dialog rather than stored, so the answer fits the window present
    // now.
    DialogService* dialogs = this->dialogs();
    if (!dialogs || !dialogs->hasContext()) co_return;
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    PremiumDialogRequest request;
    request.title = l.networkUnavailableTitle();
    request.message = l.networkUnavailableMessage();
    request.type = PremiumDialogType::error;
    PremiumDialogAction ok;
    ok.label = l.ok();
    ok.isPrimary = true;
    ok.closesDialog = true;
    ok.value = 1;
    request.actions = {ok};
    // Said in the log with the title it shows: whoever drives the window (the end-to-end roads)
    // knows a notice waits to be closed.
    log::info(QStringLiteral("[NoticePresenter] No usable network, notice shown: ") + request.title);
    // The request is moved away here, so the log line above has to read its title first. The task
    // ends once the dialog is closed; how it was closed makes no difference.
    const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
    Q_UNUSED(closed);
}

// A provider that is set has the last word: if it returns null, there is no fallback to the
// application's current facility.
DialogService* NoticePresenter::dialogs() const { return _dialogs ? _dialogs() : DialogService::current(); }

Task<> NoticePresenter::proxyNeedsManualConfiguration(int port) {
    DialogService* dialogs = this->dialogs();
    if (!dialogs || !dialogs->hasContext()) {
        log::info(QStringLiteral("[NoticePresenter] No window to show the manual proxy configuration in"));
        co_return;
    }
    PremiumDialogRequest request = proxyManualConfigDialog(port, &appLocalizationsQml()->catalogue());
    const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
    Q_UNUSED(closed);
}

bool NoticePresenter::canWarnOfClockSkew() const {
    DialogService* dialogs = this->dialogs();
    return dialogs && dialogs->hasContext();
}

Task<> NoticePresenter::showClockSkewDialog(ClockSkewSample sample) {
    Q_UNUSED(sample);
    DialogService* dialogs = this->dialogs();
    if (!dialogs || !dialogs->hasContext()) co_return;
    PremiumDialogRequest request = clockSkewDialog(&appLocalizationsQml()->catalogue());
    const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
    Q_UNUSED(closed);
}

void NoticePresenter::showClockSkewLine() { _messageLine->showError(clockSkewLineText(&appLocalizationsQml()->catalogue()), 8000); }

bool NoticePresenter::canShowSyncNotices() const {
    DialogService* dialogs = this->dialogs();
    return dialogs && dialogs->hasContext();
}

void NoticePresenter::settingsUploadStopped() { _messageLine->showError(appLocalizationsQml()->catalogue().syncSettingsUploadStopped(), 8000); }

void NoticePresenter::syncedRulesShadowPushDomains(const QStringList& domains) {
    _messageLine->showError(appLocalizationsQml()->catalogue().apnsSyncConflictWarning(domains.join(QStringLiteral(", "))), 8000);
}

// Each outcome reads as title, colon, message. `detail` goes into the upToDate and downloadFailed
// messages; the other three ignore it. No duration is passed, so the message line's default
// applies.
void NoticePresenter::updateNotice(UpdateNotice notice, const QString& detail) {
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    const QString sep = QStringLiteral(": ");
    switch (notice) {
    case UpdateNotice::noUpdate: _messageLine->showInfo(l.updateNoUpdateAvailable() + sep + l.updateNoUpdateAvailableMessage()); break;
    case UpdateNotice::upToDate: _messageLine->showSuccess(l.updateUpToDate() + sep + l.updateUpToDateMessage(detail)); break;
    case UpdateNotice::checkFailed: _messageLine->showError(l.updateCheckFailed() + sep + l.updateCheckFailedMessage()); break;
    case UpdateNotice::downloadCancelled: _messageLine->showInfo(l.updateDownloadCancelled() + sep + l.updateDownloadCancelledMessage()); break;
    case UpdateNotice::downloadFailed: _messageLine->showError(l.updateDownloadFailed() + sep + l.updateDownloadFailedMessage(detail)); break;
    }
}

} // namespace qn
