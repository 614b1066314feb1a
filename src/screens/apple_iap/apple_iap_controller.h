#pragma once
// The App Store purchase page: each purchase the store reports is proved to the billing add-on,
// then the account is signed in (and home shown) or the opener gets "purchaseVerified". Without a
// store (this platform) the page says so and closes itself with no result at once. It closes with
// "sessionEnded" when the sign-in it was opened for is over.
#include "app/account_page_controller.h"
#include "core/async/task.h"
#include "services/subscriptions/session_end_guard.h"
#include "services/subscriptions/store_purchases.h"

#include <QSet>
#include <memory>
#include <optional>

namespace qn {

class StoreKit2Service;

class AppleIapController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY changed)

public:
    static constexpr const char* kPurchaseVerified = "purchaseVerified";
    static constexpr const char* kSessionEnded = "sessionEnded";

    explicit AppleIapController(QObject* parent = nullptr);
    ~AppleIapController() override;

    QString title() const;
    // The back button and the system back: closes unless a close already runs.
    Q_INVOKABLE void closeByCustomer();

    // Tests: the store companion (else the page services'), and one purchase update's handling.
    void setStore(StoreKit2Service* store) { _store = store; }
    Task<> handlePurchaseUpdate(StorePurchaseUpdate update);
    bool closed() const { return _ended; }
    std::optional<QVariant> closedWith() const { return _closedWith; }

signals:
    void changed();

protected:
    void servicesReady() override;

private:
    Task<> verify(StorePurchaseUpdate update);
    Task<> attemptLogin();
    bool sessionStillLive(const QString& stage);
    void reportSessionEnd(const QString& label);
    void returnVerified();
    void handleError(const QString& message);
    void finish(std::optional<QVariant> result);
    void dispose();

    StoreKit2Service* _store = nullptr;
    int _listener = 0;
    AppleIapArguments _args;
    std::unique_ptr<SessionEndGuard> _guard;
    QSet<QString> _inProgress;
    bool _platformChecked = false;
    bool _sessionEnded = false;
    bool _closing = false;
    bool _verified = false;
    bool _ended = false;
    std::optional<QVariant> _closedWith;
};

} // namespace qn
