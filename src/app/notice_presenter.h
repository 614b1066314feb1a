#pragma once
// The one place where what services have to tell the user becomes the message line or a dialog, in
// the user's language. Services emit typed notices (an interface of theirs that this implements);
// they never show anything themselves.
#include "services/account/account_notices.h"
#include "services/api/clock_skew_service.h"
#include "services/settings/sync_notices.h"
#include "services/update/update_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/vpn_notices.h"

#include <QString>
#include <functional>

namespace qn {

class DialogService;
class SnackbarService;

class NoticePresenter final : public ConfigAdapterNotices, public VpnNotices, public ClockSkewWarnings, public AccountNotices,
                              public SyncNotices {
public:
    // dialogs: the window's dialog facility when one is mounted (unset: the application's current one).
    explicit NoticePresenter(SnackbarService* messageLine, std::function<DialogService*()> dialogs = {})
        : _messageLine(messageLine), _dialogs(std::move(dialogs)) {}

    void networkSharingPortReserved(int port) override;
    void proxyChainIgnoredInAutoSelector() override;
    // Outcomes of update checks and downloads the user asked for.
    void updateNotice(UpdateNotice notice, const QString& detail);

    void vpnNotice(const VpnNotice& notice) override;
    void vpnNoticesResolved() override;
    Task<> proxyNeedsManualConfiguration(int port) override;

    bool canWarnOfClockSkew() const override;
    Task<> showClockSkewDialog(ClockSkewSample sample) override;
    void showClockSkewLine() override;

    void productChangedNodeReselected(bool autoSelected) override;
    Task<> networkUnavailable() override;
    bool canShowSyncNotices() const override;
    void settingsUploadStopped() override;
    void syncedRulesShadowPushDomains(const QStringList& domains) override;

private:
    DialogService* dialogs() const;

    SnackbarService* _messageLine;
    std::function<DialogService*()> _dialogs;
    bool _systemProxyTold = false;
    QString _systemProxyText;
};

} // namespace qn
