#include "services/subscriptions/storekit2_service.h"

#include "core/log/log.h"
#include "core/time/clock.h"

namespace qn {

namespace {

QString stateName(StoreTransaction::State s) {
    switch (s) {
    case StoreTransaction::State::purchasing: return QStringLiteral("purchasing");
    case StoreTransaction::State::purchased: return QStringLiteral("purchased");
    case StoreTransaction::State::failed: return QStringLiteral("failed");
    case StoreTransaction::State::restored: return QStringLiteral("restored");
    case StoreTransaction::State::deferred: return QStringLiteral("deferred");
    }
    return QStringLiteral("unknown");
}

} // namespace

int StoreKit2Service::addPurchaseListener(std::function<void(StorePurchaseUpdate)> listener) {
    _listeners.emplace(++_nextListener, std::move(listener));
    return _nextListener;
}

void StoreKit2Service::removePurchaseListener(int id) { _listeners.erase(id); }

void StoreKit2Service::deliver(const StorePurchaseUpdate& update) {
    _updatesByProduct[update.productId] = update;
    const auto listeners = _listeners;
    for (const auto& [id, l] : listeners) l(update);
}

Task<std::optional<Json>> StoreKit2Service::getTransactionInfo(StorePurchaseUpdate update) {
    if (!_store.available()) co_return std::nullopt;
    std::optional<Json> info = co_await _store.transactionInfo(std::move(update));
    co_return info;
}

void StoreKit2Service::markTransactionServerVerified(const QString& id) {
    if (id.isEmpty()) return;
    _serverVerified.removeAll(id);
    _serverVerified.append(id);
    while (_serverVerified.size() > kMaxServerVerified) _serverVerified.removeFirst();
}

void StoreKit2Service::forget(const QStringList& ids, const QSet<QString>& products) {
    for (const QString& id : ids) {
        _processed.remove(id);
        _serverVerified.removeAll(id);
    }
    for (const QString& product : products) {
        const auto it = _updatesByProduct.find(product);
        if (it != _updatesByProduct.end() && (it->second.status == StorePurchaseUpdate::Status::canceled ||
                                              it->second.status == StorePurchaseUpdate::Status::error))
            _updatesByProduct.erase(it);
    }
}

Task<bool> StoreKit2Service::clearAllPendingPurchases(QString duplicateProductId) {
    auto held = co_await _lock.lock();
    const bool done = co_await clearUnlocked(std::move(duplicateProductId));
    co_return done;
}

Task<bool> StoreKit2Service::clearUnlocked(QString duplicateProductId) {
    try {
        log::info(QStringLiteral("🔄 Narrow pending-purchase cleanup (duplicateProductId=") + duplicateProductId + QStringLiteral(")..."));
        const QList<StoreTransaction> queued = co_await _store.queuedTransactions();
        log::info(QStringLiteral("📦 Found %1 queued transaction(s); evaluating which are safe to finish").arg(queued.size()));
        int finished = 0, preserved = 0;
        QStringList ids;
        QSet<QString> products;
        for (const StoreTransaction& t : queued) {
            const QString id = t.id.value_or(QString());
            const bool failed = t.state == StoreTransaction::State::failed;
            const bool provisioned = t.productId == duplicateProductId && t.state == StoreTransaction::State::purchased && t.id &&
                                     _serverVerified.contains(*t.id);
            if (!failed && !provisioned) {
                log::info(QStringLiteral("⏭️ Preserving transaction %1 for %2 (state=%3) — may still need server provisioning")
                              .arg(id, t.productId, stateName(t.state)));
                ++preserved;
                continue;
            }
            log::info(QStringLiteral("🧹 Finishing %1 transaction: %2 (%3)")
                          .arg(failed ? QStringLiteral("failed") : QStringLiteral("provisioned-duplicate"), id, t.productId));
            try {
                co_await _store.finishQueued(t);
                ids << id;
                products << t.productId;
                ++finished;
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("⚠️ Failed to finish transaction %1: %2").arg(id, QString::fromUtf8(e.what())));
            }
        }
        forget(ids, products);

        std::optional<QList<StoreTransaction>> unfinished;
        try {
            QList<StoreTransaction> read = co_await _store.unfinishedTransactions();
            unfinished = std::move(read);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("⚠️ SK2 unfinished-transaction sweep skipped: ") + QString::fromUtf8(e.what()));
        }
        if (unfinished) {
            for (const StoreTransaction& t : *unfinished) {
                const QString id = t.id.value_or(QString());
                if (t.productId != duplicateProductId || !t.id || !_serverVerified.contains(id)) {
                    log::info(QStringLiteral("⏭️ Preserving SK2 transaction %1 for %2 — may still need server provisioning").arg(id, t.productId));
                    ++preserved;
                    continue;
                }
                bool numeric = false;
                const qint64 number = id.toLongLong(&numeric);
                if (!numeric) {
                    log::warn(QStringLiteral("⚠️ SK2 transaction id %1 is not numeric; preserving").arg(id));
                    ++preserved;
                    continue;
                }
                log::info(QStringLiteral("🧹 Finishing provisioned-duplicate SK2 transaction: %1 (%2)").arg(id, t.productId));
                try {
                    co_await _store.finishUnfinished(number);
                    ids << id;
                    products << t.productId;
                    ++finished;
                } catch (const std::exception& e) {
                    log::warn(QStringLiteral("⚠️ Failed to finish SK2 transaction %1: %2").arg(id, QString::fromUtf8(e.what())));
                }
            }
            forget(ids, products);
        }
        if (finished > 0) co_await _clock.delay(500);
        log::info(QStringLiteral("✅ Narrow cleanup finished %1 transaction(s); %2 preserved for provisioning").arg(finished).arg(preserved));
        co_return true;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("❌ Error during narrow transaction cleanup: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

} // namespace qn
