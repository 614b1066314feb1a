#pragma once
// One invoice in full (amounts, dates, line items, transactions, notes) and the way to pay or view
// it in the billing portal: a single-sign-on link when the account API issues one for the billing
// host over https, else the invoice's plain portal address.
#include "utils/server_html.h"
#include "app/account_page_controller.h"
#include "core/async/task.h"

#include <QAbstractListModel>
#include <QColor>
#include <optional>

namespace qn {

// Rows of a card: a title, an optional subtitle and a trailing text.
class TextRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, TrailingRole };
    struct Row {
        QString title;
        QString subtitle;
        QString trailing;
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

class InvoiceDetailController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(bool payable READ payable NOTIFY changed)
    Q_PROPERTY(qn::TextRowsModel* summaryRows READ summaryRows CONSTANT)
    Q_PROPERTY(qn::TextRowsModel* dateRows READ dateRows CONSTANT)
    Q_PROPERTY(qn::TextRowsModel* lineItems READ lineItems CONSTANT)
    Q_PROPERTY(qn::TextRowsModel* transactions READ transactions CONSTANT)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool hasLineItems READ hasLineItems NOTIFY changed)
    Q_PROPERTY(bool hasTransactions READ hasTransactions NOTIFY changed)

public:
    enum class Phase { Loading, Failed, Ready };
    Q_ENUM(Phase)

    explicit InvoiceDetailController(QObject* parent = nullptr);

    void setInvoice(const WhmcsInvoiceSummary& invoice) { _invoice = invoice; }
    Phase phase() const;
    QString errorText() const { return _loadError.value_or(QString()); }
    QString title() const { return QStringLiteral("#") + boundedServerText(_invoice.number, 64); }
    QString statusText() const;
    QColor statusColor() const;
    QString totalText() const { return _detail ? _detail->formattedTotal() : QString(); }
    bool payable() const;
    TextRowsModel* summaryRows() { return &_summary; }
    TextRowsModel* dateRows() { return &_dates; }
    TextRowsModel* lineItems() { return &_lineItems; }
    TextRowsModel* transactions() { return &_transactions; }
    QString notes() const;
    bool hasLineItems() const { return _detail && !_detail->lineItems.isEmpty(); }
    bool hasTransactions() const { return _detail && !_detail->transactions.isEmpty(); }

    Q_INVOKABLE void load();
    // fallback: straight to the plain portal address, no sign-on link.
    Q_INVOKABLE void openPaymentPortal(bool fallback);

    Task<> loadDetail();
    Task<> openPaymentPortalTask(bool fallback);
    // The sign-on link carries a login: only https on the billing portal's host is opened.
    static bool isBillingSignOnLink(const QString& link, const QString& portalAddress);

    void previewDetail(const WhmcsInvoiceDetail& detail);
    void previewError(const QString& text);

signals:
    void changed();

protected:
    void servicesReady() override;

private:
    void applyDetail(const WhmcsInvoiceDetail& detail);

    WhmcsInvoiceSummary _invoice;
    std::optional<WhmcsInvoiceDetail> _detail;
    bool _isLoading = true;
    std::optional<QString> _loadError;
    TextRowsModel _summary;
    TextRowsModel _dates;
    TextRowsModel _lineItems;
    TextRowsModel _transactions;
};

} // namespace qn
