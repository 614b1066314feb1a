/*
 * Declares a Qt list model of invoice rows and the controller that feeds it and exposes its state
 * to QML. The controller owns the model as a member and keeps its own invoice list beside it, with
 * a hash of earlier results that holds rows, page number and a has-more flag per key. The
 * properties that can change share one changed signal, so a single emission makes QML read them
 * again. The loading, refreshing and opening work is declared as coroutines that return Task.
 */
#pragma once
// The invoices list: most urgent first, filtered by status, page by page as the user scrolls,
// with a cache per filter, the invoices seen marker and a highlighted row.
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "core/time/clock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <optional>

namespace qn {

// A forward declaration is enough here because the type appears only inside std::optional in
// function declarations; code that defines or calls those functions needs the full type.
struct NotificationPollScope;

class InvoiceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // Numbering starts above Qt::UserRole, so these roles cannot collide with the ones Qt reserves
    // for itself.
    enum Role { InvoiceIdRole = Qt::UserRole + 1, NumberRole, CreatedRole, StatusTextRole, StatusColorRole, TotalRole, BalanceRole, DueRole };
    using QAbstractListModel::QAbstractListModel;
    // The list is flat: a valid parent means a row is being asked for its children, and the answer
    // is 0.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(QList<WhmcsInvoiceSummary> rows);
    const QList<WhmcsInvoiceSummary>& rows() const { return _rows; }
    Q_INVOKABLE int indexOfInvoice(qint64 id) const;

private:
    QList<WhmcsInvoiceSummary> _rows;
};

// Shared with the detail page: the status wording.
QString invoiceStatusLabel(const QString& status);
QString invoiceDateText(const std::optional<QDateTime>& date);

class InvoicesController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(qn::InvoiceListModel* invoices READ invoices CONSTANT)
    Q_PROPERTY(QStringList filterLabels READ filterLabels NOTIFY changed)
    Q_PROPERTY(QList<QColor> filterColors READ filterColors CONSTANT)
    Q_PROPERTY(int filterIndex READ filterIndex NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY changed)
    Q_PROPERTY(qint64 highlightedInvoiceId READ highlightedInvoiceId NOTIFY changed)

public:
    enum class Phase { FirstLoad, Failed, Ready };
    Q_ENUM(Phase)
    static constexpr int kPageSize = 25;
    static constexpr qreal kLoadMoreDistance = 320;

    explicit InvoicesController(QObject* parent = nullptr);
    ~InvoicesController() override;

    Phase phase() const;
    // No error and an empty error text look the same from QML; phase is the property that carries
    // a failed state.
    QString errorText() const { return _loadError.value_or(QString()); }
    // The property is CONSTANT because the address of this member stays the same for the
    // controller's whole life; new rows reach QML through the model's own signals.
    InvoiceListModel* invoices() { return &_model; }
    QStringList filterLabels() const;
    QList<QColor> filterColors() const;
    int filterIndex() const;
    bool hasMore() const { return _hasMore; }
    bool loadingMore() const { return _isLoadingMore; }
    // Zero stands for no highlight, since QML receives a plain number and not an optional.
    qint64 highlightedInvoiceId() const { return _highlighted.value_or(0); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectFilter(int index);
    Q_INVOKABLE void loadMore();
    // The list reports how much is left below its viewport.
    Q_INVOKABLE void scrolled(qreal extentBelow);
    Q_INVOKABLE void openInvoice(int row);
    Q_INVOKABLE void highlight(qint64 invoiceId);

    struct LoadArgs {
        std::optional<int> page;
        bool refresh = false;
        bool preserveVisibleData = false;
        std::optional<QString> fallbackStatusFilter;
    };
    // The arguments come by value, so the coroutine keeps its own copy after the caller has
    // returned.
    Task<> loadInvoices(LoadArgs args);
    Task<> refreshTask();
    Task<> openInvoiceTask(WhmcsInvoiceSummary invoice);
    // Unpaid and overdue by due date, paid by payment date, others by creation date.
    static void sortInvoices(QList<WhmcsInvoiceSummary>& rows);

    void previewRows(QList<WhmcsInvoiceSummary> rows, bool hasMore);
    void previewError(const QString& text);

signals:
    void changed();

protected:
    void servicesReady() override;
    // A tapped notification's row, posted for this list.
    void takePostedHighlight();

private:
    // A fresh entry stands at page 1 with more rows expected, the same start values as _page and
    // _hasMore below.
    struct CacheEntry {
        QList<WhmcsInvoiceSummary> rows;
        int page = 1;
        bool hasMore = true;
    };
    static QString cacheKey(const std::optional<QString>& status);
    void setRows(QList<WhmcsInvoiceSummary> rows);
    Task<> advanceSeenMarker(QList<WhmcsInvoiceSummary> rows, std::optional<NotificationPollScope> scope);
    std::optional<NotificationPollScope> captureScope() const;

    InvoiceListModel _model;
    QList<WhmcsInvoiceSummary> _invoices;
    QHash<QString, CacheEntry> _filterCache;
    bool _isLoading = true;
    bool _isLoadingMore = false;
    bool _hasMore = true;
    bool _hasLoadedOnce = false;
    std::optional<QString> _loadError;
    int _page = 1;
    std::optional<QString> _statusFilter;
    quint64 _requestSeq = 0;
    std::optional<qint64> _highlighted;
    std::optional<Clock::TimerId> _highlightTimer;
};

} // namespace qn
