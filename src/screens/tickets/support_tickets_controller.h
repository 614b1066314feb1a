#pragma once
// The support tickets list: the account's tickets as the server returns them, a growing cool-down
// after failed fetches, the seen marker of ticket replies, a highlighted row, and the ways to a
// ticket's thread and to a new ticket (the list reloads when either closes with true).
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "services/account/ticket_refresh_backoff.h"

#include <QAbstractListModel>
#include <QColor>
#include <memory>
#include <optional>

namespace qn {

struct NotificationPollScope;

class TicketListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { TicketIdRole = Qt::UserRole + 1, SubjectRole, StatusTextRole, StatusColorRole, SubtitleRole };
    struct Row {
        qint64 id = 0;
        QString subject;
        QString statusText;
        QColor statusColor;
        QString subtitle;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return _rows; }
    Q_INVOKABLE int indexOfTicket(qint64 id) const;

private:
    QList<Row> _rows;
};

class SupportTicketsController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(qn::TicketListModel* tickets READ tickets CONSTANT)
    // 0: no row highlighted.
    Q_PROPERTY(qint64 highlightedTicketId READ highlightedTicketId NOTIFY changed)

public:
    enum class Phase { Loading, Failed, Empty, Ready };
    Q_ENUM(Phase)
    static constexpr int kFetchLimit = 100;
    static constexpr qint64 kHighlightMs = 2000;

    explicit SupportTicketsController(QObject* parent = nullptr);
    ~SupportTicketsController() override;

    Phase phase() const;
    bool refreshing() const { return _refreshing; }
    QString errorText() const { return _loadError.value_or(QString()); }
    TicketListModel* tickets() { return &_model; }
    qint64 highlightedTicketId() const { return _highlighted.value_or(0); }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openTicket(qint64 ticketId);
    Q_INVOKABLE void openNewTicket();
    // Marks the row for 2 s (a tapped notification names it).
    Q_INVOKABLE void highlight(qint64 ticketId);

    // The work behind the actions, awaitable (tests).
    Task<> loadTickets();
    Task<> refreshTickets();
    Task<> openTicketTask(qint64 ticketId);
    Task<> openNewTicketTask();
    // Counts a failed fetch; a sign-out forced by changed credentials that completed clears it.
    void recordTicketFetchFailure(std::exception_ptr error);

    // Previews: the states without a server.
    void previewRows(QList<WhmcsTicketSummary> rows);
    void previewError(const QString& text);

signals:
    void changed();

protected:
    void servicesReady() override;
    // A tapped notification's row, posted for this list.
    void takePostedHighlight();

private:
    void showCooldownNotice();
    TicketRefreshBackoff& backoff();
    void applyResult(const WhmcsTicketListResult& result);
    Task<> advanceSeenMarker(WhmcsTicketListResult result, std::optional<NotificationPollScope> scope);
    std::optional<NotificationPollScope> captureScope() const;

    TicketListModel _model;
    std::unique_ptr<TicketRefreshBackoff> _backoff;
    std::optional<WhmcsTicketListResult> _result;
    bool _isLoading = true;
    bool _refreshing = false;
    std::optional<QString> _loadError;
    std::optional<qint64> _highlighted;
    std::optional<Clock::TimerId> _highlightTimer;
};

} // namespace qn
