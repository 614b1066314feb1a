#include "screens/invoices/invoice_detail_controller.h"

#include "utils/server_html.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "services/ui/snackbar_service.h"
#include "screens/invoices/invoices_controller.h"
#include "screens/tickets/ticket_support.h"
#include "services/platform/url_launcher.h"
#include "services/settings/remote_config_service.h"

#include <QDebug>
#include <QUrl>

namespace qn {

QVariant TextRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& r = _rows.at(index.row());
    switch (role) {
    case TitleRole: return r.title;
    case SubtitleRole: return r.subtitle;
    case TrailingRole: return r.trailing;
    default: return {};
    }
}

QHash<int, QByteArray> TextRowsModel::roleNames() const {
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {TrailingRole, "trailing"}};
}

void TextRowsModel::setRows(QList<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

InvoiceDetailController::InvoiceDetailController(QObject* parent) : AccountPageController(parent) {}

void InvoiceDetailController::servicesReady() {
    if (pages().arguments->invoice) _invoice = *pages().arguments->invoice;
    load();
}

InvoiceDetailController::Phase InvoiceDetailController::phase() const {
    if (_isLoading && !_detail) return Phase::Loading;
    if (_loadError && !_detail) return Phase::Failed;
    return Phase::Ready;
}

QString InvoiceDetailController::statusText() const { return invoiceStatusLabel(_detail ? _detail->status : _invoice.status); }
QColor InvoiceDetailController::statusColor() const { return tickets::statusBaseColor(_detail ? _detail->status : _invoice.status); }

bool InvoiceDetailController::payable() const {
    const QString s = (_detail ? _detail->status : _invoice.status).trimmed().toLower();
    return s == QLatin1String("unpaid") || s == QLatin1String("overdue") || s == QLatin1String("draft");
}

QString InvoiceDetailController::notes() const {
    if (!_detail || !_detail->notes || _detail->notes->trimmed().isEmpty()) return QString();
    return boundedServerText(*_detail->notes, kServerParagraphMax);
}

void InvoiceDetailController::applyDetail(const WhmcsInvoiceDetail& d) {
    _detail = d;
    const AppLocalizations& l = l10n();
    QList<TextRowsModel::Row> summary{{l.invoiceSummaryBalance(), {}, d.formattedBalance()},
                                      {l.invoiceSummaryCredit(), {}, d.formatAmount(d.credit)},
                                      {l.invoiceSummarySubtotal(), {}, d.formattedSubTotal()}};
    if (d.tax > 0) summary.append({l.invoiceSummaryTax(), {}, d.formattedTax()});
    if (d.tax2 > 0) summary.append({l.invoiceSummaryTax2(), {}, d.formattedTax2()});
    _summary.setRows(summary);
    QList<TextRowsModel::Row> dates;
    if (d.createdAt) dates.append({l.invoiceLabelIssued(), {}, invoiceDateText(d.createdAt)});
    if (d.dueDate) dates.append({l.invoiceLabelDue(), {}, invoiceDateText(d.dueDate)});
    if (d.datePaid) dates.append({l.invoiceLabelPaid(), {}, invoiceDateText(d.datePaid)});
    _dates.setRows(dates);
    QList<TextRowsModel::Row> items;
    for (const auto& item : d.lineItems) items.append({boundedServerText(item.description), item.taxed ? l.invoiceSummaryTax() : QString(), d.formatAmount(item.amount)});
    _lineItems.setRows(items);
    QList<TextRowsModel::Row> payments;
    for (const auto& t : d.transactions) {
        const QString method = t.paymentMethod && !t.paymentMethod->isEmpty() ? *t.paymentMethod : QStringLiteral("-");
        const QString date = t.date ? invoiceDateText(t.date) : QStringLiteral("-");
        payments.append({d.formatAmount(t.amountIn), method + QStringLiteral(" · ") + date, t.transactionId.value_or(QString())});
    }
    _transactions.setRows(payments);
}

void InvoiceDetailController::load() {
    if (hasServices()) spawn(QStringLiteral("InvoiceDetail.load"), loadDetail());
}

void InvoiceDetailController::openPaymentPortal(bool fallback) {
    if (hasServices()) spawn(QStringLiteral("InvoiceDetail.portal"), openPaymentPortalTask(fallback));
}

Task<> InvoiceDetailController::loadDetail() {
    QPointer<InvoiceDetailController> self(this);
    _isLoading = true;
    _loadError.reset();
    emit changed();
    try {
        WHMCSService service = whmcs();
        const WhmcsInvoiceDetail detail = co_await service.fetchInvoiceDetail(_invoice);
        if (gone(self)) co_return;
        applyDetail(detail);
        _isLoading = false;
        emit changed();
    } catch (...) {
        if (gone(self)) co_return;
        _loadError = translate(std::current_exception());
        qDebug().noquote() << "Failed to load invoice detail: " + *_loadError;
        _isLoading = false;
        emit changed();
    }
}

bool InvoiceDetailController::isBillingSignOnLink(const QString& link, const QString& portalAddress) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QUrl portal(portalAddress);
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && url.userInfo().isEmpty() && !url.host().isEmpty() &&
           url.host().compare(portal.host(), Qt::CaseInsensitive) == 0;
}

Task<> InvoiceDetailController::openPaymentPortalTask(bool fallback) {
    QPointer<InvoiceDetailController> self(this);
    const PagesServices services = pages();
    const qint64 portalId = _invoice.internalId.value_or(_invoice.id);
    const QString plainAddress = services.remote ? services.remote->getInvoiceUrl(QString::number(portalId)) : QString();
    try {
        std::optional<QString> link;
        if (!fallback) {
            WHMCSService service(services.accountApi);
            link = co_await service.createInvoiceSsoLink(portalId);
        }
        // The link logs the account in: it is never written to a log, and anything but https on
        // the billing host is replaced by the plain address.
        const QString address = link && isBillingSignOnLink(*link, plainAddress) ? link->trimmed() : plainAddress;
        const QUrl url(address);
        UrlLauncher* launcher = services.urls;
        if (!launcher) co_return;
        const bool can = co_await launcher->canLaunch(url);
        if (!can) {
            if (self) showError(l10n().cannotOpenUrlBrowserUnavailable());
            co_return;
        }
        bool opened = false;
        bool threw = false;
        try {
            opened = co_await launcher->launchExternal(url);
        } catch (const PlatformFailure&) {
            qDebug() << "External launch failed, trying platform default";
            threw = true;
        }
        if (!opened) {
            try {
                opened = co_await launcher->launchPlatformDefault(url);
            } catch (const PlatformFailure&) {
                qDebug() << "Platform default launch also failed";
                opened = false;
            }
        }
        Q_UNUSED(threw);
        if (!opened && !fallback) {
            if (gone(self)) co_return;
            co_await openPaymentPortalTask(true);
            co_return;
        }
        // Both the sign-on link and the plain address stayed closed: no browser took them.
        if (!opened && self) showError(l10n().paymentPageNoBrowser());
    } catch (...) {
        if (gone(self)) co_return;
        const QString text = translate(std::current_exception());
        qDebug().noquote() << "Failed to open payment portal: " + text;
        showError(text);
    }
}

void InvoiceDetailController::previewDetail(const WhmcsInvoiceDetail& detail) {
    detachServices();
    _invoice = detail;
    applyDetail(detail);
    _isLoading = false;
    emit changed();
}

void InvoiceDetailController::previewError(const QString& text) {
    detachServices();
    _isLoading = false;
    _loadError = text;
    emit changed();
}

} // namespace qn
