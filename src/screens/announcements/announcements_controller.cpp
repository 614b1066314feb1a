/*
 * Loads announcements from the account service, shows the published ones and then records them as
 * seen. Each load announces the loading state, awaits the answer, replaces the model's rows and
 * announces the result, from which phase() derives what the page displays. The seen marker is
 * advanced by a separate task after the rows are up, so trouble there does not disturb the page.
 * The preview methods fill the same state without a request.
 */
#include "screens/announcements/announcements_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "screens/tickets/ticket_support.h"
#include "services/account/notification_poll_service.h"
#include "services/ui/quorbix_vpn_consts.h"
#include "utils/icu_dates.h"
#include "utils/server_html.h"

#include <QDebug>

namespace qn {

QVariant AnnouncementListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case TitleRole: return r.title;
    case DateTextRole: return r.dateText;
    case HtmlRole: return r.html;
    default: return {};
    }
}

QHash<int, QByteArray> AnnouncementListModel::roleNames() const {
    return {{TitleRole, "title"}, {DateTextRole, "dateText"}, {HtmlRole, "html"}};
}

void AnnouncementListModel::setRows(QList<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

QString announcementsLanguage() {
    return QuorbixVPNConsts::mapLocaleToWhmcsLanguage(tickets::viewLocale(), QuorbixVPNConsts::lang());
}

AnnouncementsList publishedOnly(const AnnouncementsList& list) {
    // Works on a copy; an absent list stays absent and does not become an empty one.
    AnnouncementsList out = list;
    if (out.announcements) {
        QList<WHMCSAnnouncement> kept;
        for (const WHMCSAnnouncement& a : *out.announcements)
            if (a.published) kept.append(a);
        out.announcements = kept;
    }
    return out;
}

QString announcementDateText(const QString& dateCreated, qint64 nowEpochMs) {
    const QString text = dateCreated.trimmed();
    // Text in this format carries no zone and is read as local time; the ISO forms below are tried
    // only if it does not match.
    QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
    // Unreadable text is shown as the server sent it, untrimmed.
    if (!when.isValid()) return dateCreated;
    // Counts elapsed 24-hour spans, not calendar dates: 30 hours is 108000000 ms, which gives 1
    // and reads as yesterday. A date less than a day ahead gives 0 and reads as today; one further
    // ahead is negative and falls through to the written date, as do 7 days or more.
    const qint64 days = (nowEpochMs - when.toMSecsSinceEpoch()) / 86400000;  // whole days, toward zero
    const AppLocalizations& l = tickets::catalogue();
    if (days == 0) return l.today();
    if (days == 1) return l.yesterday();
    if (days >= 2 && days <= 6) return l.daysAgo(days);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowEpochMs);
    // Both years are taken in local time, so they agree around New Year; the year is written only
    // when it differs from the current one.
    const bool thisYear = when.toLocalTime().date().year() == now.toLocalTime().date().year();
    return formatDateSkeleton(when, thisYear ? QStringLiteral("MMMEd") : QStringLiteral("yMd"), tickets::viewLocale());
}

AnnouncementsController::AnnouncementsController(QObject* parent) : AccountPageController(parent) {}

void AnnouncementsController::servicesReady() { reload(); }

AnnouncementsController::Phase AnnouncementsController::phase() const {
    // The order matters: loading hides an earlier failure, and a failure hides rows still in the
    // model.
    if (_loading) return Phase::Loading;
    if (_failed) return Phase::Failed;
    return _model.rowCount() == 0 ? Phase::Empty : Phase::Ready;
}

void AnnouncementsController::reload() {
    if (hasServices()) spawn(QStringLiteral("Announcements.load"), loadAnnouncements());
}

void AnnouncementsController::openLink(const QString& url) { spawn(QStringLiteral("Announcements.link"), openServerLink(url)); }

// Server text passes through boundedServerText and sanitizeServerHtml here, before the model holds
// it; new ways of filling rows should go through this method. A missing date becomes an empty
// text.
void AnnouncementsController::show(const QList<WHMCSAnnouncement>& shown, qint64 nowEpochMs) {
    QList<AnnouncementListModel::Row> rows;
    for (const WHMCSAnnouncement& a : shown)
        rows.append({boundedServerText(a.title), a.dateCreated ? announcementDateText(*a.dateCreated, nowEpochMs) : QString(), sanitizeServerHtml(a.announcement)});
    _model.setRows(std::move(rows));
}

Task<> AnnouncementsController::loadAnnouncements() {
    QPointer<AnnouncementsController> self(this);
    _loading = true;
    _failed = false;
    emit changed();
    // Captured before the request, so the seen marker is applied to the scope in which loading
    // began. If capturing throws, scope stays empty: the announcements still load and only the
    // marker is skipped.
    std::optional<NotificationPollScope> scope;
    if (pages().poll) {
        try {
            scope = pages().poll->captureScope();
        } catch (...) {
        }
    }
    const QString language = announcementsLanguage();
    try {
        WHMCSService service = whmcs();
        const AnnouncementsList answer = co_await service.getAllAnnouncements(language);
        // The page may have closed during the request, so this check precedes every use of a
        // member.
        if (gone(self)) co_return;
        if (!answer.success) {
            qInfo().noquote() << "Announcements request failed: " + answer.message.value_or(QString());
            // An answer that reports failure clears the rows, while an exception below leaves the
            // old ones in the model, hidden by the Failed phase.
            show({}, clock().epochMs());
            _loading = false;
            _failed = true;
            emit changed();
            co_return;
        }
        const QList<WHMCSAnnouncement> shown = publishedOnly(answer).getSortedAnnouncements(language);
        show(shown, clock().epochMs());
        _loading = false;
        _failed = false;
        emit changed();
        // Spawned, not awaited, and given only the rows shown, so unpublished items do not move
        // the marker.
        spawn(QStringLiteral("Announcements.seen"), advanceSeenMarker(shown, scope));
    } catch (...) {
        qInfo().noquote() << QStringLiteral("Error loading announcements: ") + translate(std::current_exception());
        if (gone(self)) co_return;
        _loading = false;
        _failed = true;
        emit changed();
    }
}

Task<> AnnouncementsController::advanceSeenMarker(QList<WHMCSAnnouncement> shown, std::optional<NotificationPollScope> scope) {
    NotificationPollService* poll = pages().poll;
    if (!scope || shown.isEmpty() || !poll) co_return;
    qint64 highest = 0;
    // The marker is a single number, the highest group id shown: ids 12, 40 and 31 give 40.
    for (const auto& a : shown) highest = std::max(highest, announcementGroupId(a));
    try {
        co_await poll->markAnnouncementsSeen(highest, *scope);
        // Runs only once the marker was accepted; if that call throws, the feed items stay unread.
        poll->markFeedItemsRead(NotificationCategory::announcements, *scope);
    } catch (...) {
    }
}

void AnnouncementsController::previewRows(QList<WHMCSAnnouncement> rows, qint64 nowEpochMs) {
    // Services are detached first; the rows are then shown as given, without the published filter
    // and with the caller's time.
    detachServices();
    show(rows, nowEpochMs);
    _loading = false;
    _failed = false;
    emit changed();
}

void AnnouncementsController::previewFailed() {
    detachServices();
    _loading = false;
    _failed = true;
    emit changed();
}

} // namespace qn
