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

} // namespace qn
