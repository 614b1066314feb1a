#include "components/dialogs/launch_announcement_dialog.h"

#include "core/async/spawn.h"
#include "app/account_page_controller.h"
#include "screens/announcements/announcements_controller.h"
#include "services/account/app_state_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/quorbix_vpn_consts.h"
#include "utils/server_html.h"

#include <QDebug>
#include <QPointer>

namespace qn {

LaunchAnnouncementDialog::~LaunchAnnouncementDialog() {
    if (_closed) _closed->complete();
}

void LaunchAnnouncementDialog::setServices(PagesServices pages, AppStateService* appState) {
    _pages = std::move(pages);
    _appState = appState;
}

void LaunchAnnouncementDialog::homeShown() {
    if (!_pages.ready() || _checkPending) return;
    if (_appState && _appState->userStateNotifier.value() != UserState::loginNormal) return;
    _checkPending = true;
    spawn(QStringLiteral("LaunchAnnouncement.check"), checkOnLaunch());
}

void LaunchAnnouncementDialog::close() {
    if (!_open) return;
    _open = false;
    emit changed();
    qInfo() << "Announcement shown and closed";
    if (_closed) {
        Completer<void> done = *_closed;
        _closed.reset();
        done.complete();
    }
}

void LaunchAnnouncementDialog::openLink(const QString& url) {
    // The same rule as the announcements page: a web address with a host, in the browser.
    spawn(QStringLiteral("LaunchAnnouncement.link"), openServerLinkWith(_pages.urls, url));
}

void LaunchAnnouncementDialog::preview(const QString& title, const QString& html) {
    _title = title;
    _html = sanitizeServerHtml(html);
    _open = true;
    emit changed();
}

Task<> LaunchAnnouncementDialog::checkOnLaunch() {
    QPointer<LaunchAnnouncementDialog> self(this);
    SettingsService* settings = _pages.settings;
    try {
        if (!settings) co_return;
        const bool due = co_await settings->shouldShowNotifications();
        if (due && self) {
            co_await checkNotifications();
            co_await settings->markNotificationsShown();
        }
    } catch (...) {
    }
    if (self) _checkPending = false;
}

Task<> LaunchAnnouncementDialog::checkNotifications() {
    QPointer<LaunchAnnouncementDialog> self(this);
    try {
        const QString language = announcementsLanguage();
        WHMCSService service(_pages.accountApi);
        const MultilingualAnnouncement answer = co_await service.getLatestAnnouncement(language);
        if (!self) co_return;
        if (!answer.success || !answer.data) {
            qInfo() << "No announcements available or request failed";
            co_return;
        }
        // An unpublished version is never shown: the published default stands in for it.
        std::optional<WHMCSAnnouncement> chosen;
        for (const auto& [name, version] : *answer.data)
            if (name == language && version.published) chosen = version;
        if (!chosen)
            for (const auto& [name, version] : *answer.data)
                if (name == QLatin1String("default") && version.published) chosen = version;
        if (!chosen) {
            qInfo().noquote() << "No announcement found for language: " + QuorbixVPNConsts::lang();
            co_return;
        }
        _title = chosen->title;
        _html = sanitizeServerHtml(chosen->announcement);
        _open = true;
        _closed.emplace();
        const SharedFuture<void> closed = _closed->future();
        emit changed();
        co_await closed;
    } catch (...) {
        qInfo() << "Failed to check notifications";
    }
}

} // namespace qn
