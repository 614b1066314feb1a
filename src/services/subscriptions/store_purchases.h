#pragma once
// The platform's store for in-app purchases, as the App Store purchase page and its companion use
// it. This platform has no store: StoreUnavailable answers "not available" and holds nothing, so
// the purchase page closes at once and the plan purchase launcher always takes the web page.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

// One purchase as the store reports it to the page's listener.
struct StorePurchaseUpdate {
    enum class Status { pending, purchased, error, restored, canceled };
    std::optional<QString> purchaseId;
    QString productId;
    Status status = Status::pending;
    QString error;  // with status error
    bool pendingCompletePurchase = false;
};

// A transaction in the store's payment queue, or an unfinished one of the newer store interface.
struct StoreTransaction {
    enum class State { purchasing, purchased, failed, restored, deferred };
    std::optional<QString> id;
    QString productId;
    State state = State::purchasing;
};

class StorePurchases {
public:
    virtual ~StorePurchases() = default;
    virtual bool available() const = 0;
    // The transaction details the verification endpoint needs; none when the store has none.
    virtual Task<std::optional<Json>> transactionInfo(StorePurchaseUpdate update) = 0;
    virtual Task<> completePurchase(StorePurchaseUpdate update) = 0;
    virtual Task<QList<StoreTransaction>> queuedTransactions() = 0;
    virtual Task<> finishQueued(StoreTransaction transaction) = 0;
    virtual Task<QList<StoreTransaction>> unfinishedTransactions() = 0;
    virtual Task<> finishUnfinished(qint64 id) = 0;
};

class StoreUnavailable final : public StorePurchases {
public:
    bool available() const override { return false; }
    Task<std::optional<Json>> transactionInfo(StorePurchaseUpdate) override { co_return std::nullopt; }
    Task<> completePurchase(StorePurchaseUpdate) override { co_return; }
    Task<QList<StoreTransaction>> queuedTransactions() override { co_return QList<StoreTransaction>{}; }
    Task<> finishQueued(StoreTransaction) override { co_return; }
    Task<QList<StoreTransaction>> unfinishedTransactions() override { co_return QList<StoreTransaction>{}; }
    Task<> finishUnfinished(qint64) override { co_return; }
};

} // namespace qn
