#pragma once
// The process's companion of the App Store purchase page: it hands the store's purchase updates to
// the page's listeners, remembers which transactions the service has verified (the 100 newest) and
// finishes stuck transactions of a product that are safe to finish. Over a store that is not
// available (this platform) it holds nothing and the cleanup finds nothing.
#include "core/async/async_mutex.h"
#include "core/async/task.h"
#include "services/subscriptions/store_purchases.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <map>

namespace qn {

class Clock;

class StoreKit2Service {
public:
    static constexpr int kMaxServerVerified = 100;

    StoreKit2Service(StorePurchases& store, Clock& clock) : _store(store), _clock(clock) {}

    StorePurchases& store() { return _store; }
    bool available() const { return _store.available(); }

    int addPurchaseListener(std::function<void(StorePurchaseUpdate)> listener);
    void removePurchaseListener(int id);
    // The store reported a purchase: kept by product and passed to every listener.
    void deliver(const StorePurchaseUpdate& update);

    Task<std::optional<Json>> getTransactionInfo(StorePurchaseUpdate update);
    void markTransactionServerVerified(const QString& id);
    bool isServerVerified(const QString& id) const { return _serverVerified.contains(id); }
    const QStringList& serverVerified() const { return _serverVerified; }
    // Finishes the failed transactions and the provisioned duplicates of the product; preserves the
    // rest. False on an unexpected error.
    Task<bool> clearAllPendingPurchases(QString duplicateProductId);

private:
    Task<bool> clearUnlocked(QString duplicateProductId);
    void forget(const QStringList& ids, const QSet<QString>& products);

    StorePurchases& _store;
    Clock& _clock;
    AsyncMutex _lock;
    std::map<QString, StorePurchaseUpdate> _updatesByProduct;
    QSet<QString> _processed;
    QStringList _serverVerified;
    std::map<int, std::function<void(StorePurchaseUpdate)>> _listeners;
    int _nextListener = 0;
};

} // namespace qn
