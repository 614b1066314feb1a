#pragma once
// Account: sign-in and the account API's client and credentials, the application state, purchases,
// notifications, referrals and the rating prompt.
#include <memory>

#include "core/http/http_transport.h"
#include "services/account/account_credentials.h"
#include "services/account/affiliate_service.h"
#include "services/account/app_state_account_backend.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/notification_poll_service.h"
#include "services/account/rating_prompt_service.h"
#include "services/account/ticket_credentials.h"
#include "services/account/update_notification_source.h"
#include "services/products/product_launch_memo.h"
#include "services/attribution/campaign_attribution_service.h"
#include "services/attribution/install_attribution_records.h"
#include "services/ip/ip_service.h"
#include "storage/storage_bootstrap.h"

namespace qn {

struct AppParts;

// Opened once the key-value store is ready: the crash-loop detector first, then the purchases.
class StoreReaders final : public StoreReadsGate {
public:
    StoreReaders(AppCrashDetectionService& crashDetection, IapStatusService& iapStatus)
        : _crashDetection(crashDetection), _iapStatus(iapStatus) {}
    void enableStorageReads() override;

private:
    AppCrashDetectionService& _crashDetection;
    IapStatusService& _iapStatus;
};

struct AccountWiring {
    explicit AccountWiring(AppParts& root);
    // Before any account request: ticket requests revalidate through sign-in; a rejection signs the
    // account out through the application state, keeping the tunnel. The application state reaches
    // the account through the keyring, the billing API and the panel module; its settings writes
    // follow the settings sync's session and restart the update checks.
    void wireAppState(AppParts& root);
    // Sign-in's context, the notification poller and the install attribution, once every service exists.
    void wireSession(AppParts& root);
    AuthServiceContext authContext(AppParts& root);

    std::shared_ptr<HttpTransport> accountHttp;
    // What the product cache remembers for this launch (the stored state's last decode).
    ProductLaunchMemo productLaunch;
    KeyringAccountCredentials accountCredentials;
    AuthService auth;
    TicketCredentialRevalidation ticketRevalidation;
    BillingAccountBackend appStateAccount;
    IPService publicIp;
    AppStateService appState;
    IapStatusService iapStatus;
    NotificationPollService notificationPoll;
    // Newer releases the poller announces, from the update service (set once every service exists).
    std::unique_ptr<UpdateNotificationSource> updateNotifications;
    RatingPromptService ratingPrompt;
    StoreReaders storeReaders;
    AffiliateService affiliate;
    // Install attribution: the install id, the pending acquisition and their sender.
    InstallIdProvider installIds;
    PendingAcquisitionStore pendingAcquisitions;
    CampaignAttributionService attribution;
};

} // namespace qn
