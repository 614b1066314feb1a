#pragma once
// The account's subscriptions: filtered by status, with pending cancellations remembered per
// account, and the cancel (with a reason) and undo flows. Only the newest load publishes, and
// every answer is checked against the sign-in session it was asked under.
#include "app/account_page_controller.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "services/subscriptions/cancel_reason.h"
#include "services/subscriptions/subscription_service.h"

#include <QAbstractListModel>
#include <QColor>
#include <map>
#include <optional>

namespace qn {

class PendingCancellationStore;

class SubscriptionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        ServiceIdRole = Qt::UserRole + 1,
        NameRole,
        CycleRole,
        StatusTextRole,
        StatusColorRole,
        AmountRole,
        DueRole,
        PendingRole,
        PendingTextRole,
        CanCancelRole,
        CanRenewRole,
    };
    struct Row {
        WhmcsSubscription subscription;
        bool pending = false;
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

QString subscriptionStatusLabel(const QString& status);
// "MMM dd, yyyy" when the text is a date; otherwise as sent.
QString subscriptionDateText(const QString& text);
// The billing cycle in the view's language; a cycle the billing system names otherwise is shown as sent.
QString billingCycleText(const QString& billingCycle);
QString subscriptionCycleText(const WhmcsSubscription& subscription);

class SubscriptionsController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(qn::SubscriptionListModel* subscriptions READ subscriptions CONSTANT)
    Q_PROPERTY(QStringList filterLabels READ filterLabels NOTIFY changed)
    Q_PROPERTY(QList<QColor> filterColors READ filterColors CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex NOTIFY changed)
    Q_PROPERTY(bool actionRunning READ actionRunning NOTIFY changed)
    Q_PROPERTY(bool renewInFlight READ renewInFlight NOTIFY changed)
    Q_PROPERTY(bool purchaseInFlight READ purchaseInFlight NOTIFY changed)
    // The cancellation reason dialog.
    Q_PROPERTY(bool reasonDialogOpen READ reasonDialogOpen NOTIFY reasonChanged)
    Q_PROPERTY(QString reasonMessage READ reasonMessage NOTIFY reasonChanged)
    Q_PROPERTY(QStringList reasonLabels READ reasonLabels NOTIFY reasonChanged)
    Q_PROPERTY(int reasonIndex READ reasonIndex NOTIFY reasonChanged)
    Q_PROPERTY(QString reasonText READ reasonText WRITE setReasonText NOTIFY reasonChanged)

public:
    enum class Phase { Loading, Failed, Empty, Ready };
    Q_ENUM(Phase)
    enum class LoadOutcome { success, superseded, failed };

    explicit SubscriptionsController(QObject* parent = nullptr);
    ~SubscriptionsController() override;

    Phase phase() const;
    bool loading() const { return _isLoading; }
    QString errorText() const { return _errorMessage.value_or(QString()); }
    SubscriptionListModel* subscriptions() { return &_model; }
    QStringList filterLabels() const;
    QList<QColor> filterColors() const;
    int filterIndex() const;
    bool actionRunning() const { return _actionRunning; }
    bool renewInFlight() const { return _renewInFlight; }
    bool purchaseInFlight() const { return _purchaseInFlight; }

    bool reasonDialogOpen() const { return _reasonAnswer.has_value(); }
    QString reasonMessage() const { return _reasonMessage; }
    QStringList reasonLabels() const;
    int reasonIndex() const { return _reasonTag ? int(*_reasonTag) : -1; }
    QString reasonText() const { return _reasonText; }
    void setReasonText(const QString& text);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectFilter(int index);
    Q_INVOKABLE void cancel(int row);
    Q_INVOKABLE void undo(int row);
    // The renew page for a web-billed active service; one at a time.
    Q_INVOKABLE void renew(int row);
    // The card's detail page, with this page's cancel and undo.
    Q_INVOKABLE void openDetail(int row);
    // "Renew or buy a plan": the web plan purchase.
    Q_INVOKABLE void buyPlan();
    Q_INVOKABLE void chooseReason(int index);
    // The reason dialog's two buttons; a second tap does nothing.
    Q_INVOKABLE void answerReason(bool confirmed);

    // Tests and previews: the store (else the context's), and the flows themselves.
    void setPendingStore(PendingCancellationStore* store) { _store = store; }
    Task<LoadOutcome> loadSubscriptions(bool refresh);
    Task<> restoreThenLoad();
    Task<> cancelSubscription(WhmcsSubscription subscription);
    Task<> undoCancellation(WhmcsSubscription subscription);
    Task<> openRenew(WhmcsSubscription subscription);
    Task<> openPlanPurchase();
    bool isPending(qint64 id) const;
    const QList<WhmcsSubscription>& all() const { return _subscriptions; }

    void previewRows(QList<WhmcsSubscription> rows, QList<qint64> pending);
    void previewError(const QString& text);
    void previewLoading();
    void previewReasonDialog(const WhmcsSubscription& subscription, int index, const QString& text);

signals:
    void changed();
    void reasonChanged();

protected:
    void servicesReady() override;

private:
    std::shared_ptr<SubscriptionService> service();
    Task<LoadOutcome> performLoad(quint64 seq, bool refresh);
    bool isSuperseded(quint64 seq, const QString& stage) const;
    void adoptAuthGeneration(quint64 generation);
    Task<> seedPendingCancellations();
    void mergePending(const std::map<qint64, bool>& verdicts, const std::map<qint64, int>& snapshot);
    std::optional<WhmcsSubscription> current(qint64 id) const;
    Task<CancelReasonResult> askReason(WhmcsSubscription subscription);
    // The filing half shared by cancel (with its reason) and undo: the overlay, the request under
    // the session it was asked in, and what a withdrawn, failed or overtaken answer shows. True
    // when it landed for this session.
    Task<bool> fileAction(qint64 id, std::optional<QString> cancelReason, quint64 generation);
    Task<> showBillingGuidance(WhmcsSubscription subscription);
    void publish();
    void setActionRunning(bool running);

    // Shared with the requests in flight: a page closed while one runs does not pull the service
    // from under it.
    std::shared_ptr<SubscriptionService> _service;
    PendingCancellationStore* _store = nullptr;
    SubscriptionListModel _model;
    QList<WhmcsSubscription> _subscriptions;
    bool _isLoading = true;
    std::optional<QString> _errorMessage;
    bool _lastLoadFailed = false;
    std::optional<QString> _selectedFilter;
    std::map<qint64, bool> _pending;
    std::map<qint64, int> _revisions;
    quint64 _authGeneration = 0;
    quint64 _loadSeq = 0;
    std::optional<SharedFuture<LoadOutcome>> _inFlight;
    bool _actionRunning = false;
    bool _renewInFlight = false;
    bool _purchaseInFlight = false;

    std::optional<Completer<bool>> _reasonAnswer;
    QString _reasonMessage;
    std::optional<CancelReasonTag> _reasonTag;
    QString _reasonText;
};

} // namespace qn
