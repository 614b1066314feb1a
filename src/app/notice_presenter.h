#pragma once
// The one place where what services have to tell the user becomes the message line or a dialog, in
// the user's language. Services emit typed notices (an interface of theirs that this implements);
// they never show anything themselves.
#include "services/update/update_service.h"
#include "services/vpn/config/config_adapter_service.h"

namespace qn {

class SnackbarService;

class NoticePresenter final : public ConfigAdapterNotices {
public:
    explicit NoticePresenter(SnackbarService* messageLine) : _messageLine(messageLine) {}

    void networkSharingPortReserved(int port) override;
    void proxyChainIgnoredInAutoSelector() override;
    // Outcomes of update checks and downloads the user asked for.
    void updateNotice(UpdateNotice notice, const QString& detail);

private:
    SnackbarService* _messageLine;
};

} // namespace qn
