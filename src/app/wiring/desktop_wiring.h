#pragma once
// Desktop and views: the window, the tray, update checks, the TV detector and the message line.
#include "app/tv_back_navigation.h"
#include "services/desktop/tray_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/platform/tv_detector.h"
#include "services/ui/snackbar_service.h"
#include "services/update/update_service.h"

#include <memory>

namespace qn {

struct AppParts;
class NodeTapView;

struct DesktopWiring {
    explicit DesktopWiring(AppParts& root);
    void wire(AppParts& root);

    WindowManagerService windowManager;
    TrayService tray;
    UpdateService updates;
    TVDetector tvDetector;
    AppTvBackNavigation tvBack{tray};
    SnackbarService snackbar;
    // What the tray's node taps are handed as their view.
    std::shared_ptr<NodeTapView> trayTapView;
};

} // namespace qn
