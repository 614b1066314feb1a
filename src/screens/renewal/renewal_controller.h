#pragma once
// Buying a plan on the web for a signed-in account: the service's plans, an invoice for the chosen
// one and its payment page in the browser. A refusal because the account already holds a service
// shows the duplicate-subscription dialog, whose "Purchase anyway" repeats the request once with
// the refusal's nonce. Closes with "sessionEnded" or "invalidCredentials" (texts) when the sign-in
// it was opened for is over; with no value when the user leaves.
#include "app/account_page_controller.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "models/whmcs/registration_models.h"
#include "services/subscriptions/duplicate_subscription_payload.h"
#include "services/subscriptions/renewal_service.h"
#include "services/subscriptions/session_end_guard.h"

#include <QVariantList>
#include <map>
#include <memory>
#include <optional>

namespace qn {

class RegistrationException;
class RegistrationService;

enum class DuplicateSubscriptionChoice { keepPlan, purchaseAnyway };

class RenewalController : public AccountPageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList plans READ plans NOTIFY changed)
    Q_PROPERTY(int selected READ selected NOTIFY changed)
    Q_PROPERTY(bool purchasing READ purchasing NOTIFY changed)
    // The duplicate-subscription dialog.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dialogChanged)
    Q_PROPERTY(QVariantList dialogServices READ dialogServices NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogRenewVisible READ dialogRenewVisible NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogManageRenewals READ dialogManageRenewals NOTIFY dialogChanged)
    Q_PROPERTY(bool dialogUnpaid READ dialogUnpaid NOTIFY dialogChanged)
    Q_PROPERTY(DialogLead dialogLead READ dialogLead NOTIFY dialogChanged)
    // A traffic-reset or plan-change link is being fetched: every quota button waits.
    Q_PROPERTY(bool quotaBusy READ quotaBusy NOTIFY dialogChanged)

public:
    enum class Phase { Loading, Failed, Empty, Ready };
    Q_ENUM(Phase)
    // What the dialog leads with: the default layout, the unpaid order, or renewal management.
    enum class DialogLead { LeadNone, LeadPayUnpaid, LeadRenew, LeadReset, LeadChangePlan };
    Q_ENUM(DialogLead)

    explicit RenewalController(QObject* parent = nullptr);
    ~RenewalController() override;

    Phase phase() const;
    QString errorText() const { return _errorText.value_or(QString()); }
    // Rows of {name, price} in the plans' order.
    QVariantList plans() const;
    int selected() const;
    bool purchasing() const { return _purchasing; }

    bool dialogOpen() const { return _dialogAnswer.has_value(); }
    QString dialogTitle() const;
    // Rows of {id, line, exhausted, offers: [{label, url}], focused, quotaKey, quotaKind, quotaLabel,
    // quotaDetail, quotaNote, quotaBusy}; in the lead layouts the lead service comes first.
    QVariantList dialogServices() const;
    bool dialogRenewVisible() const;
    bool dialogManageRenewals() const;
    bool dialogUnpaid() const { return _payload && _payload->unpaidOrder.has_value(); }
    // The lead the service recommends (an unpaid order, renewal management) stands first, emphasised.
    bool dialogLeadFirst() const { return dialogLead() != DialogLead::LeadNone; }
    DialogLead dialogLead() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void subscribe();
    // Leaves the page with no value (blocked while a purchase runs).
    Q_INVOKABLE void leave();
    Q_INVOKABLE void answerDialog(int choice);  // -1: dismissed
    Q_INVOKABLE void dialogRenew();
    Q_INVOKABLE void dialogManage();
    Q_INVOKABLE void dialogPayUnpaid();
    Q_INVOKABLE void dialogOpenOffer(const QString& url);
    // A service's traffic-reset (kind 0) or plan-change (kind 1) link, fetched and opened in the browser.
    Q_INVOKABLE void dialogOpenQuotaLink(qint64 serviceId, int kind);
    bool quotaBusy() const { return _quotaBusyKey.has_value(); }
    Task<> openQuotaLink(qint64 serviceId, QuotaLinkKind kind);

    // Tests: the registration client, and the flows themselves.
    void setRegistration(std::shared_ptr<RegistrationService> registration) { _registration = std::move(registration); }
    Task<> loadPlans();
    Task<> startPurchaseFlow();
    std::optional<QString> closedWith() const { return _closedWith; }
    bool closed() const { return _ended; }

    void previewPlans(const QList<IAPPresent>& plans);
    void previewState(bool loading, const QString& error);
    void previewDialog(const DuplicateSubscriptionPayload& payload);

signals:
    void changed();
    void dialogChanged();

protected:
    void servicesReady() override;

private:
    RegistrationService& registration();
    Task<> attemptPurchase(std::optional<QString> nonce, int retriesRemaining);
    Task<> handleDuplicateWarning(DuplicateSubscriptionPayload payload, QString message, int retriesRemaining);
    Task<std::optional<DuplicateSubscriptionChoice>> showDialog(DuplicateSubscriptionPayload payload);
    Task<> openLink(std::optional<QString> url, QString stage, bool fromDialog);
    Task<> openNativeRenew(qint64 serviceId);
    Task<> resetSessionForInvalidCredentials();
    bool sessionStillLive(const QString& stage);
    void closeEndedSession();
    void finish(std::optional<QString> result);
    void closeDialog();
    std::optional<qint64> soleRenewableServiceId() const;
    void answerQuotaFailure(const QString& key, std::exception_ptr error);

    QString _email;
    QString _password;
    std::function<bool()> _sessionUnchanged;
    std::unique_ptr<SessionEndGuard> _guard;
    std::shared_ptr<RegistrationService> _registration;
    QList<IAPPresent> _plans;
    std::optional<QString> _selectedPlanId;
    bool _loading = true;
    bool _purchasing = false;
    std::optional<QString> _errorText;
    bool _closing = false;
    bool _ended = false;
    std::optional<QString> _closedWith;
    std::optional<DuplicateSubscriptionPayload> _payload;
    std::optional<Completer<int>> _dialogAnswer;
    std::optional<QString> _quotaBusyKey;
    quint64 _dialogSeq = 0;  // advanced when a dialog opens or closes
    // Refusals that replace a quota button with a note, by action key; they live as long as the dialog.
    std::map<QString, QuotaLinkFailure> _quotaFailures;
};

} // namespace qn
