#pragma once
// Takes the user to where a service billed through App Store purchases is cancelled: the store's
// subscription page, else the platform's settings of the application (declined on this desktop),
// else written instructions. Never fails.
#include "core/async/task.h"

#include <QUrl>
#include <functional>

namespace qn {

class DialogService;
class SnackbarService;
class UrlLauncher;

struct AppleSubscriptionLauncher {
    static const QUrl& subscriptionsUrl();
    static const QUrl& settingsUrl();
    static constexpr qint64 kTipMs = 3000;

    // mounted: whether the asking page still shows (the chain stops quietly once it does not).
    static Task<> open(UrlLauncher* urls, DialogService* dialogs, SnackbarService* snackbar, std::function<bool()> mounted);
};

} // namespace qn
