#include "screens/invoices/invoices_controller.h"

#include "utils/server_html.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "screens/tickets/ticket_support.h"
#include "services/account/notification_poll_service.h"
#include "utils/icu_dates.h"

#include <QDebug>
#include <QSet>
#include <algorithm>

namespace qn {

namespace {

const QList<std::optional<QString>>& filterValues() {
    static const QList<std::optional<QString>> values{std::nullopt,
                                                      QStringLiteral("Unpaid"),
                                                      QStringLiteral("Paid"),
                                                      QStringLiteral("Overdue"),
                                                      QStringLiteral("Cancelled"),
                                                      QStringLiteral("Refunded")};
    return values;
}

QString lowered(const QString& s) { return s.trimmed().toLower(); }

int statusRank(const QString& status) {
    static const QStringList order{QStringLiteral("unpaid"), QStringLiteral("overdue"), QStringLiteral("paid"),
                                   QStringLiteral("draft"), QStringLiteral("cancelled"), QStringLiteral("refunded")};
    const qsizetype i = order.indexOf(lowered(status));
    return i < 0 ? 6 : int(i);
}

// <0: a first, >0: b first, 0: equal. A row without the date comes after one with it.
int compareDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b, bool ascending) {
    if (!a && !b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    if (*a == *b) return 0;
    const bool aFirst = ascending ? *a < *b : *a > *b;
    return aFirst ? -1 : 1;
}

qint64 sortId(const WhmcsInvoiceSummary& r) { return r.internalId && *r.internalId > 0 ? *r.internalId : r.id; }

} // namespace

QString invoiceStatusLabel(const QString& status) {
    const AppLocalizations& l = tickets::catalogue();
    const QString s = lowered(status);
    if (s == QLatin1String("paid")) return l.invoiceStatusPaid();
    if (s == QLatin1String("unpaid")) return l.invoiceStatusUnpaid();
    if (s == QLatin1String("overdue")) return l.invoiceStatusOverdue();
    if (s == QLatin1String("cancelled")) return l.invoiceStatusCancelled();
    if (s == QLatin1String("draft")) return l.invoiceStatusDraft();
    if (s == QLatin1String("refunded")) return l.invoiceStatusRefunded();
    return status.trimmed();
}

QString invoiceDateText(const std::optional<QDateTime>& date) {
    if (!date) return QString();
    return formatDateSkeleton(*date, QStringLiteral("yMMMd"), tickets::viewLocale());
}

QVariant InvoiceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const WhmcsInvoiceSummary& r = _rows.at(index.row());
    switch (role) {
    case InvoiceIdRole: return r.id;
    case NumberRole: return QStringLiteral("#") + boundedServerText(r.number, 64);
    case CreatedRole: return invoiceDateText(r.createdAt);
    case StatusTextRole: return invoiceStatusLabel(r.status);
    case StatusColorRole: return tickets::statusBaseColor(r.status);
    case TotalRole: return r.formattedTotal();
    case BalanceRole: return r.formattedBalance();
    case DueRole: return invoiceDateText(r.dueDate);
    default: return {};
    }
}

QHash<int, QByteArray> InvoiceListModel::roleNames() const {
    return {{InvoiceIdRole, "invoiceId"}, {NumberRole, "number"},   {CreatedRole, "created"}, {StatusTextRole, "statusText"},
            {StatusColorRole, "statusColor"}, {TotalRole, "total"}, {BalanceRole, "balance"}, {DueRole, "due"}};
}

void InvoiceListModel::setRows(QList<WhmcsInvoiceSummary> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

int InvoiceListModel::indexOfInvoice(qint64 id) const {
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows.at(i).id == id) return i;
    return -1;
}

InvoicesController::InvoicesController(QObject* parent) : AccountPageController(parent) {}

InvoicesController::~InvoicesController() {
    if (_highlightTimer && hasServices()) clock().cancelTimer(*_highlightTimer);
}

void InvoicesController::servicesReady() {
    spawn(QStringLiteral("Invoices.load"), loadInvoices(LoadArgs{}));
    takePostedHighlight();
    pages().arguments->invoiceHighlightPosted = [self = QPointer<InvoicesController>(this)] {
        if (self) self->takePostedHighlight();
    };
}

void InvoicesController::takePostedHighlight() {
    if (!hasServices()) return;
    if (const std::optional<qint64> id = std::exchange(pages().arguments->highlightInvoiceId, std::nullopt)) highlight(*id);
}

InvoicesController::Phase InvoicesController::phase() const {
    if (_isLoading && _invoices.isEmpty() && !_hasLoadedOnce) return Phase::FirstLoad;
    if (_loadError && _invoices.isEmpty()) return Phase::Failed;
    return Phase::Ready;
}

QStringList InvoicesController::filterLabels() const {
    const AppLocalizations& l = l10n();
    return {l.invoiceFilterAll(), l.invoiceStatusUnpaid(), l.invoiceStatusPaid(), l.invoiceStatusOverdue(), l.invoiceStatusCancelled(),
            l.invoiceStatusRefunded()};
}

QList<QColor> InvoicesController::filterColors() const {
    QList<QColor> colours;
    // The first ("All") takes the theme's accent in the view.
    for (const auto& v : filterValues()) colours << tickets::statusBaseColor(v.value_or(QString()));
    return colours;
}

int InvoicesController::filterIndex() const { return int(filterValues().indexOf(_statusFilter)); }

QString InvoicesController::cacheKey(const std::optional<QString>& status) {
    return status ? lowered(*status) : QStringLiteral("__all__");
}

void InvoicesController::setRows(QList<WhmcsInvoiceSummary> rows) {
    _invoices = std::move(rows);
    _model.setRows(_invoices);
}

std::optional<NotificationPollScope> InvoicesController::captureScope() const {
    if (!pages().poll) return std::nullopt;
    try {
        return pages().poll->captureScope();
    } catch (...) {
        return std::nullopt;
    }
}

void InvoicesController::sortInvoices(QList<WhmcsInvoiceSummary>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const WhmcsInvoiceSummary& a, const WhmcsInvoiceSummary& b) {
        const int ra = statusRank(a.status), rb = statusRank(b.status);
        if (ra != rb) return ra < rb;
        const QString s = lowered(a.status);
        int c = 0;
        if (ra == 0 || ra == 1) {
            c = compareDates(a.dueDate, b.dueDate, true);
            if (!c) c = compareDates(a.createdAt, b.createdAt, false);
        } else if (ra == 2) {
            c = compareDates(a.datePaid, b.datePaid, false);
            if (!c) c = compareDates(a.createdAt, b.createdAt, false);
        } else {
            c = compareDates(a.createdAt, b.createdAt, false);
            if (!c) c = compareDates(a.dueDate, b.dueDate, false);
        }
        if (c) return c < 0;
        return sortId(a) > sortId(b);
    });
}

Task<> InvoicesController::loadInvoices(LoadArgs args) {
    QPointer<InvoicesController> self(this);
    const int target = args.page.value_or(args.refresh ? 1 : _page);
    const std::optional<QString> status = _statusFilter;
    const quint64 seq = ++_requestSeq;
    if (args.refresh) {
        _isLoading = true;
        _isLoadingMore = false;
        _loadError.reset();
        _page = 1;
        _hasMore = true;
        if (!args.preserveVisibleData) setRows({});
    } else {
        _loadError.reset();
        if (target == 1) _isLoading = true;
        else _isLoadingMore = true;
    }
    emit changed();
    const std::optional<NotificationPollScope> scope = captureScope();
    auto stale = [&]() { return gone(self) || _requestSeq != seq || _statusFilter != status; };
    try {
        WHMCSService service = whmcs();
        const std::optional<QString> sent = status && !status->trimmed().isEmpty() ? status : std::optional<QString>();
        const WhmcsInvoiceListResult result = co_await service.fetchInvoices(kPageSize, target, sent);
        if (stale()) co_return;
        if (target == 1) {
            QList<WhmcsInvoiceSummary> rows = result.invoices;
            sortInvoices(rows);
            setRows(rows);
        } else {
            QList<WhmcsInvoiceSummary> rows = _invoices;
            rows.append(result.invoices);
            setRows(rows);
        }
        _hasMore = result.invoices.size() >= kPageSize;
        _page = target;
        _isLoading = false;
        _isLoadingMore = false;
        _hasLoadedOnce = true;
        _filterCache.insert(cacheKey(status), CacheEntry{_invoices, _page, _hasMore});
        emit changed();
        if (target == 1 && !sent) spawn(QStringLiteral("Invoices.seen"), advanceSeenMarker(result.invoices, scope));
    } catch (...) {
        if (stale()) co_return;
        const QString message = translate(std::current_exception());
        qDebug().noquote() << "Failed to load invoices: " + message;
        _isLoading = false;
        _isLoadingMore = false;
        _hasLoadedOnce = true;
        if (!_invoices.isEmpty()) {
            if (args.refresh && args.fallbackStatusFilter != status) {
                _statusFilter = args.fallbackStatusFilter;
                const auto it = _filterCache.constFind(cacheKey(_statusFilter));
                if (it != _filterCache.constEnd()) {
                    setRows(it->rows);
                    _page = it->page;
                    _hasMore = it->hasMore;
                }
            }
            showError(message);
        } else {
            _loadError = message;
        }
        emit changed();
    }
}

Task<> InvoicesController::refreshTask() {
    LoadArgs args;
    args.refresh = true;
    args.preserveVisibleData = !_invoices.isEmpty();
    args.fallbackStatusFilter = _statusFilter;
    co_await loadInvoices(args);
}

void InvoicesController::refresh() {
    if (hasServices()) spawn(QStringLiteral("Invoices.refresh"), refreshTask());
}

void InvoicesController::selectFilter(int index) {
    if (index < 0 || index >= filterValues().size()) return;
    const std::optional<QString> value = filterValues().at(index);
    if (value == _statusFilter) return;
    const std::optional<QString> previous = _statusFilter;
    _statusFilter = value;
    _page = 1;
    _hasMore = true;
    _loadError.reset();
    const auto it = _filterCache.constFind(cacheKey(value));
    if (it != _filterCache.constEnd()) {
        setRows(it->rows);
        _page = it->page;
        _hasMore = it->hasMore;
        _isLoading = false;
        _isLoadingMore = false;
        emit changed();
        return;
    }
    emit changed();
    if (!hasServices()) return;
    LoadArgs args;
    args.refresh = true;
    args.preserveVisibleData = !_invoices.isEmpty();
    args.fallbackStatusFilter = previous;
    spawn(QStringLiteral("Invoices.filter"), loadInvoices(args));
}

void InvoicesController::loadMore() {
    if (!hasServices() || _isLoading || _isLoadingMore || !_hasMore) return;
    LoadArgs args;
    args.page = _page + 1;
    spawn(QStringLiteral("Invoices.more"), loadInvoices(args));
}

void InvoicesController::scrolled(qreal extentBelow) {
    if (extentBelow <= kLoadMoreDistance) loadMore();
}

Task<> InvoicesController::advanceSeenMarker(QList<WhmcsInvoiceSummary> rows, std::optional<NotificationPollScope> scope) {
    NotificationPollService* poll = pages().poll;
    if (!scope || rows.isEmpty() || !poll) co_return;
    qint64 highest = 0;
    QSet<qint64> overdue;
    for (const auto& r : rows) {
        highest = std::max(highest, r.id);
        if (lowered(r.status) == QLatin1String("overdue")) overdue.insert(r.id);
    }
    try {
        co_await poll->markInvoicesSeen(highest, *scope, overdue);
        poll->markFeedItemsRead(NotificationCategory::invoices, *scope);
    } catch (...) {
    }
}

void InvoicesController::openInvoice(int row) {
    if (!hasServices() || row < 0 || row >= _invoices.size()) return;
    spawn(QStringLiteral("Invoices.open"), openInvoiceTask(_invoices.at(row)));
}

Task<> InvoicesController::openInvoiceTask(WhmcsInvoiceSummary invoice) {
    Navigator* nav = navigator();
    if (!nav) co_return;
    pages().arguments->invoice = invoice;
    const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::InvoiceDetail);
    Q_UNUSED(closed);
}

void InvoicesController::highlight(qint64 invoiceId) {
    if (invoiceId <= 0) return;
    _highlighted = invoiceId;
    emit changed();
    if (!hasServices()) return;
    if (_highlightTimer) clock().cancelTimer(*_highlightTimer);
    QPointer<InvoicesController> self(this);
    _highlightTimer = clock().startTimer(2000, [self]() {
        if (!self) return;
        self->_highlightTimer.reset();
        self->_highlighted.reset();
        emit self->changed();
    });
}

void InvoicesController::previewRows(QList<WhmcsInvoiceSummary> rows, bool hasMore) {
    detachServices();
    sortInvoices(rows);
    setRows(rows);
    _hasMore = hasMore;
    _isLoading = false;
    _hasLoadedOnce = true;
    _loadError.reset();
    emit changed();
}

void InvoicesController::previewError(const QString& text) {
    detachServices();
    _isLoading = false;
    _hasLoadedOnce = true;
    _loadError = text;
    emit changed();
}

} // namespace qn
