/*
 * Fetches the latest announcement, picks a published version for the user's language and keeps it
 * open until it is closed. checkNotifications() suspends on _closed, which close() or the
 * destructor completes. Server text is bounded or sanitised before it reaches the properties, for
 * previews as well.
 */
#include "components/dialogs/launch_announcement_dialog.h"

#include "core/async/spawn.h"
#include "app/account_page_controller.h"
#include "screens/announcements/announcements_controller.h"
#include "services/ui/quorbix_vpn_consts.h"
#include "utils/server_html.h"

#include <QDebug>
#include <QPointer>

namespace qn {

LaunchAnnouncementDialog::~LaunchAnnouncementDialog() {
    // Releases a checkNotifications() still waiting for the dialog to close; after that wait it
    // touches no member.
    if (_closed) _closed->complete();
}

void LaunchAnnouncementDialog::setServices(PagesServices pages) { _pages = std::move(pages); }

void LaunchAnnouncementDialog::close() {
    if (!_open) return;
    _open = false;
    emit changed();
    qInfo() << "Announcement shown and closed";
    // Empty when preview() opened the dialog, since nobody waits for a preview to close.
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
    _title = boundedServerText(title);
    _html = sanitizeServerHtml(html);
    _open = true;
    emit changed();
}

Task<> LaunchAnnouncementDialog::checkNotifications() {
    // The dialog can be destroyed while the request is under way, so the pointer is tested before
    // any member is used again.
    QPointer<LaunchAnnouncementDialog> self(this);
    if (!_pages.ready()) co_return;  // previews: no account API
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
        // With language "fr", a published "fr" version wins. If "fr" is missing or unpublished, a
        // published "default" is taken, and if that is lacking too, nothing opens.
        for (const auto& [name, version] : *answer.data)
            if (name == language && version.published) chosen = version;
        if (!chosen)
            for (const auto& [name, version] : *answer.data)
                if (name == QLatin1String("default") && version.published) chosen = version;
        if (!chosen) {
            qInfo().noquote() << "No announcement found for language: " + QuorbixVPNConsts::lang();
            co_return;
        }
        _title = boundedServerText(chosen->title);
        _html = sanitizeServerHtml(chosen->announcement);
        _open = true;
        _closed.emplace();
        // Waiting on a local future keeps the wait independent of _closed, which close() resets
        // before completing.
        const SharedFuture<void> closed = _closed->future();
        emit changed();
        co_await closed;
    } catch (...) {
        // A failed request only leaves a log line, so start-up goes on without an announcement.
        qInfo() << "Failed to check notifications";
    }
}

} // namespace qn
