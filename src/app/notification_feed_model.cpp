/*
 * Presents the notification poller's feed as a list model with an unread count. bind() registers a
 * listener, and each call of it makes readFeed() pass the whole feed to setItems(), which cleans
 * the texts, replaces the rows and emits the count signals that apply; setEntries() enters the
 * same path without a poller. Row times are not stored: data() words them against the clock when
 * asked, so refreshTimes() merely tells the views to ask again. openCentre() goes through the
 * bound navigator.
 */
#include "app/notification_feed_model.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "core/async/spawn.h"
#include "core/time/clock.h"
#include "theme/status_colors.h"
#include "utils/server_html.h"

namespace qn {

NotificationFeedModel::NotificationFeedModel(QObject* parent) : QAbstractListModel(parent) {
    // Times and texts are worded in the language the views show.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &NotificationFeedModel::refreshTimes);
}

// The poller's listener captures `this`, so it has to be removed before the model is gone.
NotificationFeedModel::~NotificationFeedModel() { unbind(); }

void NotificationFeedModel::bind(NotificationPollService& poll, Clock& clock, Navigator& navigator) {
    unbind();
    _poll = &poll;
    _clock = &clock;
    _navigator = &navigator;
    poll.setFeedListener([this] { readFeed(); });
    setAvailable(true);
    readFeed();
}

void NotificationFeedModel::unbind() {
    // Entries, availability, clock and navigator stay as they were; only the poller is let go. The
    // clock and navigator must therefore outlive their use by data() and openCentre().
    if (_poll) _poll->setFeedListener({});
    _poll = nullptr;
}

void NotificationFeedModel::readFeed() {
    if (_poll) setItems(_poll->feed(), _poll->unreadCount());
}

void NotificationFeedModel::setEntries(QList<NotificationFeedItem> items, bool available) {
    int unread = 0;
    for (const NotificationFeedItem& item : items) unread += item.read ? 0 : 1;
    setAvailable(available);
    setItems(std::move(items), unread);
}

void NotificationFeedModel::setTimeZone(QTimeZone zone) {
    _zone = std::move(zone);
    refreshTimes();
}

void NotificationFeedModel::setAvailable(bool available) {
    if (_available == available) return;
    _available = available;
    emit availableChanged();
}

void NotificationFeedModel::setItems(QList<NotificationFeedItem> items, int unread) {
    // Size before the swap: countChanged goes out only when the number of rows differs, so a feed
    // that swaps one entry for another does not emit it.
    const int before = int(_items.size());
    // The feed is republished whole on every change; a reset keeps the rows simple and it holds at
    // most a few dozen entries.
    // Titles and bodies are the server's texts: shown as bounded plain text, whatever they hold.
    for (NotificationFeedItem& item : items) {
        item.title = serverHtmlAsPlainText(item.title, kMaxShownText);
        item.body = serverHtmlAsPlainText(item.body, kMaxShownText);
    }
    beginResetModel();
    _items = std::move(items);
    endResetModel();
    if (before != int(_items.size())) emit countChanged();
    if (_unread != unread) {
        _unread = unread;
        emit unreadCountChanged();
    }
}

void NotificationFeedModel::refreshTimes() {
    // An empty list has no last row: the range would end at index -1.
    if (!_items.isEmpty()) emit dataChanged(index(0), index(int(_items.size()) - 1), {TimeTextRole, TitleRole, BodyRole});
}

void NotificationFeedModel::openCentre() {
    // Asking again while the centre is on top must not stack a second one.
    if (!_navigator || _navigator->current() == Navigator::Route::NotificationCentre) return;
    spawn(QStringLiteral("NotificationFeedModel.openCentre"), _navigator->push(Navigator::Route::NotificationCentre));
}

QColor NotificationFeedModel::dotColour() const { return StatusColors::unreadDot(); }

QVariant NotificationFeedModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_items.size())) return {};
    const NotificationFeedItem& item = _items[index.row()];
    switch (role) {
    case RowIdRole: return rowIdFor(item);
    case CategoryRole: return int(item.category);
    case TitleRole: return item.title;
    case BodyRole: return item.body;
    case TimeTextRole: {
        const QDateTime now = _clock ? _clock->nowUtc() : QDateTime::currentDateTimeUtc();
        return relativeTime(item.ts, now, _zone, appLocalizationsQml()->catalogue());
    }
    case ReadRole: return item.read;
    case GroupedRole: return item.grouped;
    case ColourRole: return StatusColors::notificationCategory(int(item.category));
    default: return {};
    }
}

QHash<int, QByteArray> NotificationFeedModel::roleNames() const {
    return {{RowIdRole, "rowId"}, {CategoryRole, "category"}, {TitleRole, "title"},   {BodyRole, "body"},
            {TimeTextRole, "timeText"}, {ReadRole, "read"},   {GroupedRole, "grouped"}, {ColourRole, "colour"}};
}

QString NotificationFeedModel::badgeTextFor(int unread) {
    if (unread <= 1) return {};
    if (unread <= 9) return QString::number(unread);
    return QStringLiteral("9+");
}

QString NotificationFeedModel::rowIdFor(const NotificationFeedItem& item) {
    const QString target = item.targetId && !item.targetId->isEmpty() ? *item.targetId : QStringLiteral("all");
    return QStringLiteral("notification:") + notificationCategoryName(item.category) + u':' + target +
           (item.grouped ? QStringLiteral(":grouped") : QString());
}

QString NotificationFeedModel::relativeTime(const QDateTime& ts, const QDateTime& now, const QTimeZone& zone, const AppLocalizations& l) {
    // Each limit belongs to the larger unit and division rounds down: 59,999 ms is "now", 60,000
    // ms is 1 minute, 3,599,999 ms is 59 minutes. A time ahead of `now` gives a negative value and
    // also reads as now.
    const qint64 elapsedMs = ts.msecsTo(now);
    if (elapsedMs < 60'000) return l.notifCenterTimeNow();
    if (elapsedMs < 3'600'000) return l.notifCenterTimeMinutes(elapsedMs / 60'000);
    if (elapsedMs < 86'400'000) return l.notifCenterTimeHours(elapsedMs / 3'600'000);
    // From 24 hours on, local dates decide. Monday 23:30 seen on Wednesday 00:30 is 25 hours old
    // but two dates back, so it shows the date rather than yesterday.
    const QDateTime local = ts.toTimeZone(zone);
    // Calendar days, so a day shortened or lengthened by a clock change still counts as one.
    if (local.date().daysTo(now.toTimeZone(zone).date()) == 1) return l.notifCenterYesterday();
    return local.toString(QStringLiteral("MM/dd"));
}

} // namespace qn
