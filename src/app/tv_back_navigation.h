#pragma once
// The TV remote's Back button over the application's page stack, its styled confirmation and the
// tray's orderly quit.
#include "services/platform/tv_detector.h"

namespace qn {

class Navigator;
class TrayService;

class AppTvBackNavigation final : public TvBackNavigation {
public:
    explicit AppTvBackNavigation(TrayService& tray) : _tray(tray) {}

    bool atHome() const override;
    bool hasMountedView() const override;
    Task<bool> confirmExit() override;
    bool popRoute() override;
    void closeApplication() override;

private:
    static Navigator* navigator();
    TrayService& _tray;
};

} // namespace qn
