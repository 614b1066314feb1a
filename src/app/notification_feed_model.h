#pragma once
// The account's in-app notification feed as every view shows it: the bell's unread count and the
// notification centre's entries, newest first, with their texts and read flags. Bridges the
// notification poller's feed once for all views.
#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include "services/account/notification_poll_service.h"

namespace qn {

class AppLocalizations;
class Clock;
class Navigator;

class NotificationFeedModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.notifications")
    // A poll service is there: without one the bell is hidden and the centre offers no clearing.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    // What the bell's badge reads: empty for none and for the plain dot of one, else "2".."9", "9+".
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY unreadCountChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The unread badge's colour.
    Q_PROPERTY(QColor dotColour READ dotColour CONSTANT)

public:
    // What a row shows of a server title or body at most.
    static constexpr qsizetype kMaxShownText = 300;
    enum Role {
        RowIdRole = Qt::UserRole + 1,
        CategoryRole,
        TitleRole,
        BodyRole,
        TimeTextRole,
        ReadRole,
        GroupedRole,
        ColourRole,
    };
    // The notification categories, in the poller's order.
    enum class Category { TicketReplies, Invoices, Announcements, AppUpdates };
    Q_ENUM(Category)

    explicit NotificationFeedModel(QObject* parent = nullptr);
    ~NotificationFeedModel() override;

    // Follows the poller's feed until unbind() or the model's end; `navigator` opens the centre.
    void bind(NotificationPollService& poll, Clock& clock, Navigator& navigator);
    void unbind();
    NotificationPollService* service() const { return _poll; }
    Navigator* navigator() const { return _navigator; }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool available() const { return _available; }
    int unreadCount() const { return _unread; }
    QString badgeText() const { return badgeTextFor(_unread); }
    int count() const { return int(_items.size()); }
    QColor dotColour() const;
    const QList<NotificationFeedItem>& items() const { return _items; }

    // Opens the notification centre over the current page.
    Q_INVOKABLE void openCentre();
    // The relative times read again against the clock (the centre does so when it opens).
    void refreshTimes();

    // What previews and tests set directly: entries and an unread count without a poller.
    void setEntries(QList<NotificationFeedItem> items, bool available = true);
    // The zone the relative times are counted in (the system's by default).
    void setTimeZone(QTimeZone zone);

    static QString badgeTextFor(int unread);
    // The stable objectName of an entry's row: "notification:" + category + ":" + target id (or
    // "all") + ":grouped" for an entry that came with a summary notification.
    static QString rowIdFor(const NotificationFeedItem& item);
    // "just now", minutes, hours, the previous day, else the local "MM/dd".
    static QString relativeTime(const QDateTime& ts, const QDateTime& now, const QTimeZone& zone, const AppLocalizations& l);

signals:
    void availableChanged();
    void unreadCountChanged();
    void countChanged();

private:
    void readFeed();
    void setAvailable(bool available);
    void setItems(QList<NotificationFeedItem> items, int unread);

    NotificationPollService* _poll = nullptr;
    Clock* _clock = nullptr;
    Navigator* _navigator = nullptr;
    QList<NotificationFeedItem> _items;
    int _unread = 0;
    bool _available = false;
    QTimeZone _zone = QTimeZone::systemTimeZone();
};

} // namespace qn
