#pragma once
// The announcements page: every published announcement in the user's language, newest first,
// with a relative or calendar date and its body as restricted rich text; showing them advances
// the announcements seen marker.
#include "app/account_page_controller.h"
#include "core/async/task.h"

#include <QAbstractListModel>
#include <optional>

namespace qn {

struct NotificationPollScope;

class AnnouncementListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { TitleRole = Qt::UserRole + 1, DateTextRole, HtmlRole };
    struct Row {
        QString title;
        QString dateText;
        QString html;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return _rows; }

private:
    QList<Row> _rows;
};

// The billing system's language name for the view's language.
QString announcementsLanguage();
// Versions the service has not published are never shown.
AnnouncementsList publishedOnly(const AnnouncementsList& list);
// "Today", "Yesterday", "3 days ago", then the locale's date; text that is no date unchanged.
QString announcementDateText(const QString& dateCreated, qint64 nowEpochMs);

class AnnouncementsController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(qn::AnnouncementListModel* announcements READ announcements CONSTANT)

public:
    enum class Phase { Loading, Failed, Empty, Ready };
    Q_ENUM(Phase)

    explicit AnnouncementsController(QObject* parent = nullptr);

    Phase phase() const;
    AnnouncementListModel* announcements() { return &_model; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void openLink(const QString& url);
    Task<> loadAnnouncements();

    void previewRows(QList<WHMCSAnnouncement> rows, qint64 nowEpochMs);
    void previewFailed();

signals:
    void changed();

protected:
    void servicesReady() override;

private:
    void show(const QList<WHMCSAnnouncement>& shown, qint64 nowEpochMs);
    Task<> advanceSeenMarker(QList<WHMCSAnnouncement> shown, std::optional<NotificationPollScope> scope);

    AnnouncementListModel _model;
    bool _loading = true;
    bool _failed = false;
};

} // namespace qn
