/*
 * Runs a chain of fallbacks, one awaited step at a time, and stops at the first that reports
 * success. open() drives it: the web page is tried in an external application, then the platform's
 * default way, then the settings address, and last a dialog with written instructions. launch()
 * turns a refusal or a standard exception into false, so a failed hop leads to the next one
 * instead of ending the chain. The mounted callback is asked before the settings hop, before the
 * tip and before the dialog.
 */
#include "screens/subscriptions/apple_subscription_launcher.h"

#include "app/l10n_qml.h"
#include "core/log/log.h"
#include "services/platform/url_launcher.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"

namespace qn {

namespace {

enum class Mode { external, platformDefault };

// Read at each use: a language switch during a launch replaces the catalogue.
const AppLocalizations& catalogueNow() { return appLocalizationsQml()->catalogue(); }

// Label, address and mode are taken by value, so the coroutine frame owns them across the
// suspension; the raw urls pointer must stay valid until the task ends.
Task<bool> launch(UrlLauncher* urls, QString label, QUrl url, Mode mode) {
    try {
        bool opened = false;
        if (mode == Mode::external) opened = co_await urls->launchExternal(url);
        else opened = co_await urls->launchPlatformDefault(url);
        if (!opened)
            log::info(QStringLiteral("AppleSubscriptionLauncher: %1 returned false (platform declined, nothing opened) — continuing down the chain")
                          .arg(label));
        co_return opened;
    } catch (const PlatformFailure& e) {
        log::info(QStringLiteral("AppleSubscriptionLauncher: %1 refused (%2) — continuing down the chain").arg(label, e.message()));
    } catch (const std::exception& e) {
        log::info(QStringLiteral("AppleSubscriptionLauncher: %1 THREW an unexpected %2 — continuing down the chain")
                      .arg(label, QString::fromUtf8(e.what())));
    }
    co_return false;
}

// Advisory only: the launch is attempted whatever it answers.
Task<> probe(UrlLauncher* urls, QString label, QUrl url) {
    try {
        const bool can = co_await urls->canLaunch(url);
        if (!can)
            log::info(QStringLiteral("AppleSubscriptionLauncher: %1 cannot be opened (%2) — advisory, launching anyway")
                          .arg(label, url.toString()));
    } catch (const std::exception& e) {
        log::info(QStringLiteral("AppleSubscriptionLauncher: %1 probe failed (%2: %3) — advisory, launching anyway")
                      .arg(label, url.toString(), QString::fromUtf8(e.what())));
    }
}

} // namespace

const QUrl& AppleSubscriptionLauncher::subscriptionsUrl() {
    static const QUrl url(QStringLiteral("https://apps.apple.com/account/subscriptions"));
    return url;
}

const QUrl& AppleSubscriptionLauncher::settingsUrl() {
    static const QUrl url(QStringLiteral("App-Settings://"));
    return url;
}

Task<> AppleSubscriptionLauncher::open(UrlLauncher* urls, DialogService* dialogs, SnackbarService* snackbar, std::function<bool()> mounted) {
    // An empty callback counts as mounted. Capturing by reference holds because mounted is a
    // parameter in this coroutine's own frame.
    auto stillMounted = [&mounted] { return !mounted || mounted(); };
    bool unexpected = false;
    try {
        // This throw, like a failure from the dialog, reaches the handler below and ends as an
        // error snackbar.
        if (!urls) throw std::runtime_error("no URL launcher");
        co_await probe(urls, QStringLiteral("apple-page"), subscriptionsUrl());
        const bool external = co_await launch(urls, QStringLiteral("apple-page/external"), subscriptionsUrl(), Mode::external);
        if (external) co_return;
        const bool platform = co_await launch(urls, QStringLiteral("apple-page/platform-default"), subscriptionsUrl(), Mode::platformDefault);
        if (platform) co_return;
        if (!stillMounted()) co_return;
        co_await probe(urls, QStringLiteral("settings"), settingsUrl());
        const bool settings = co_await launch(urls, QStringLiteral("settings"), settingsUrl(), Mode::external);
        if (settings) {
            // The settings have opened by now, so a page that has gone merely loses the tip, which
            // is given 3000 ms, or three seconds.
            if (stillMounted() && snackbar) snackbar->showInfo(catalogueNow().subscriptionNavigateTip(), kTipMs);
            co_return;
        }
        log::info(QStringLiteral("AppleSubscriptionLauncher: every launch hop declined — showing the manual instructions dialog"));
        if (!stillMounted()) co_return;
        co_await DialogService::showPremiumInfo(dialogs, catalogueNow().manageSubscriptionsDialogContent(), catalogueNow().manageSubscriptionsDialogTitle(),
                                                catalogueNow().ok());
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("AppleSubscriptionLauncher: unexpected failure after the fallback chain: ") + QString::fromUtf8(e.what()));
        unexpected = true;
    }
    // Without a snackbar service the warning in the log is the only trace of the failure.
    if (unexpected && snackbar) snackbar->showError(catalogueNow().couldNotOpenSubscriptionSettings());
}

} // namespace qn
