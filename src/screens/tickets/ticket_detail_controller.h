#pragma once
// One support ticket as a conversation: its facts, the opening post and the replies with their
// files, a composer that sends a reply (with images and the diagnostics appendix), closing the
// ticket, and opening a reply's files. The page closes with true after a reply or a close.
#include "utils/server_html.h"
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "services/platform/desktop_files.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>
#include <optional>

namespace qn {

class TicketMessageModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { AuthorRole = Qt::UserRole + 1, DateTextRole, HtmlRole, IsAdminRole, AttachmentNamesRole, DiagnosticsRole };
    struct Row {
        QString author;
        QString dateText;
        QString html;
        bool isAdmin = false;
        QList<WhmcsTicketAttachmentMeta> attachments;
        QString diagnostics;  // the appended diagnostics block, shown folded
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

class TicketDetailController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString priorityText READ priorityText NOTIFY changed)
    Q_PROPERTY(QColor priorityColor READ priorityColor NOTIFY changed)
    Q_PROPERTY(QString departmentName READ departmentName NOTIFY changed)
    Q_PROPERTY(QString createdText READ createdText NOTIFY changed)
    Q_PROPERTY(QString lastReplyText READ lastReplyText NOTIFY changed)
    Q_PROPERTY(bool canClose READ canClose NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool hasReplies READ hasReplies NOTIFY changed)
    Q_PROPERTY(qn::TicketMessageModel* messages READ messages CONSTANT)
    Q_PROPERTY(QString replyText READ replyText WRITE setReplyText NOTIFY changed)
    Q_PROPERTY(bool includeDiagnostics READ includeDiagnostics WRITE setIncludeDiagnostics NOTIFY changed)
    Q_PROPERTY(QStringList pendingAttachmentNames READ pendingAttachmentNames NOTIFY changed)

public:
    enum class Phase { Loading, Failed, Ready };
    Q_ENUM(Phase)

    explicit TicketDetailController(QObject* parent = nullptr);

    qint64 ticketId() const { return _ticketId; }
    void setTicketId(qint64 id) { _ticketId = id; }

    Phase phase() const;
    QString errorText() const { return _loadError.value_or(QString()); }
    QString subject() const { return _detail ? boundedServerText(_detail->subject) : QString(); }
    QString statusText() const;
    QColor statusColor() const;
    QString priorityText() const;
    QColor priorityColor() const;
    QString departmentName() const { return _detail ? boundedServerText(_detail->deptName) : QString(); }
    QString createdText() const;
    QString lastReplyText() const;
    bool canClose() const;
    bool closing() const { return _isClosing; }
    bool submitting() const { return _isSubmitting; }
    bool hasReplies() const;
    TicketMessageModel* messages() { return &_messages; }
    QString replyText() const { return _replyText; }
    void setReplyText(const QString& text);
    bool includeDiagnostics() const { return _includeDiagnostics; }
    void setIncludeDiagnostics(bool on);
    QStringList pendingAttachmentNames() const;
    const QList<PickedFile>& pendingAttachments() const { return _pending; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void refreshThread();
    Q_INVOKABLE void submitReply();
    Q_INVOKABLE void closeTicket();
    Q_INVOKABLE void pickAttachments();
    Q_INVOKABLE void removeAttachment(int index);
    Q_INVOKABLE void openAttachment(int messageRow, int attachmentIndex);
    // A link tapped in a message: opened only when it is a web address with a host.
    Q_INVOKABLE void openLink(const QString& url);

    Task<> loadTicket();
    Task<> refreshTicket();
    Task<> submitReplyTask();
    Task<> closeTicketTask();
    Task<> pickAttachmentsTask();
    Task<> openAttachmentTask(WhmcsTicketAttachmentMeta attachment);

    // An author's name from the service is cut to this many characters before layout.
    static constexpr qsizetype kMaxAuthorLength = 80;
    // Previews: a thread without a server.
    void previewDetail(const WhmcsTicketDetail& detail);
    void previewError(const QString& text);

signals:
    void changed();
    // The composer's text was cleared after a sent reply.
    void replyCleared();

protected:
    void servicesReady() override;

private:
    void applyDetail(const WhmcsTicketDetail& detail);
    void closePage();

    TicketMessageModel _messages;
    qint64 _ticketId = 0;
    std::optional<WhmcsTicketDetail> _detail;
    bool _isLoading = true;
    bool _isSubmitting = false;
    bool _isClosing = false;
    bool _includeDiagnostics = true;
    std::optional<QString> _loadError;
    QString _replyText;
    QList<PickedFile> _pending;
};

} // namespace qn
