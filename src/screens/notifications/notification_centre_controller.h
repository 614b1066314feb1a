#pragma once
// The notification centre: the account's feed entries, newest first. Opening it marks every entry
// of the account read (the bell's count falls to zero); "Clear all" empties the feed; a tapped
// entry closes the centre and goes where its notification would have led.
#include "app/view_context.h"
#include "services/account/notification_poll_service.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class NotificationCentreController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qn::ViewContext* context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(qn::NotificationFeedModel* feed READ feed NOTIFY contextChanged)
    // A poll service is there: "Clear all" is offered.
    Q_PROPERTY(bool canClear READ canClear NOTIFY contextChanged)

public:
    explicit NotificationCentreController(QObject* parent = nullptr);
    ~NotificationCentreController() override;

    ViewContext* context() const { return _context; }
    // Setting the context opens the centre: the account's scope is captured and its feed marked read.
    void setContext(ViewContext* context);
    NotificationFeedModel* feed() const { return _context ? _context->notifications() : nullptr; }
    bool canClear() const { return feed() && feed()->available(); }

    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void openEntry(int row);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void close();

signals:
    void contextChanged();

private:
    NotificationPollService* poll() const { return feed() ? feed()->service() : nullptr; }
    // The relative times move on once a minute while the centre shows.
    void armTimeRefresh();
    void stopTimeRefresh();

    QPointer<ViewContext> _context;
    // The account the centre opened for; a later account's feed is never changed through it.
    std::optional<NotificationPollScope> _scope;
    Clock* _clock = nullptr;
    Clock::TimerId _timeRefresh = 0;
};

} // namespace qn
