#include "app/notice_presenter.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "services/ui/snackbar_service.h"

namespace qn {

void NoticePresenter::networkSharingPortReserved(int port) {
    _messageLine->showError(appLocalizationsQml()->catalogue().networkSharingPortDisabledError(QString::number(port)));
}

void NoticePresenter::proxyChainIgnoredInAutoSelector() {
    _messageLine->showInfo(QStringLiteral("Proxy chain is not supported in auto-selector mode and will be ignored."), 4000);
}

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
