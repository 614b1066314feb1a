#pragma once
// The latest published announcement in the user's language, shown once in a modal dialog when
// the home screen of a signed-in account comes up and the user's settings say it is due (the
// home screen asks the refresh service, which asks this dialog). Owned by the ViewContext (QML:
// ViewContext.launchAnnouncement); the view renders the open dialog.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#endif
#include "app/wiring_pages.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace qn {

class LaunchAnnouncementDialog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("reached through ViewContext.launchAnnouncement")
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString html READ html NOTIFY changed)

public:
    explicit LaunchAnnouncementDialog(QObject* parent = nullptr) : QObject(parent) {}
    ~LaunchAnnouncementDialog() override;

    void setServices(PagesServices pages);

    bool isOpen() const { return _open; }
    QString title() const { return _title; }
    QString html() const { return _html; }

    Q_INVOKABLE void close();
    Q_INVOKABLE void openLink(const QString& url);

    // Shows the announcement when there is one; completes when the dialog is closed. Never throws.
    Task<> checkNotifications();
    // Previews: the dialog open with a title and server HTML.
    void preview(const QString& title, const QString& html);

signals:
    void changed();

private:
    PagesServices _pages;
    bool _open = false;
    QString _title;
    QString _html;
    std::optional<Completer<void>> _closed;
};

} // namespace qn
