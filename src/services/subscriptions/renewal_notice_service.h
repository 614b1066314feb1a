#pragma once
// The renewal reminder of the signed-in session: taken from invoice list answers (newest request of
// the current session only), shown from seven days before the renewal date until three days after,
// ticked at local midnight, fetched once per session, and never shown to an App Store subscriber.
// A close hides it for the session; the close is kept in the key-value store with the account and
// the day, so a restart of the application on the same day keeps it hidden.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "services/account/whmcs_service.h"
#include "services/subscriptions/renewal_notice.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace qn {

class AppLocalizations;
class IapStatusService;
class SafeStorageService;

class RenewalNoticeService final : public RenewalNoticeSink {
public:
    static constexpr const char* kDismissedKey = "renewal_notice_dismissed";
    // A midnight further away than this (or in the past) is a clock oddity: look again in a minute.
    static constexpr qint64 kMaxDayDelayMs = 25LL * 3600 * 1000;
    static constexpr qint64 kFallbackDayDelayMs = 60000;

    // The store may be null (no dismissal kept across restarts).
    RenewalNoticeService(Clock& clock, IapStatusService& iap, SafeStorageService* store);
    ~RenewalNoticeService() override;
    RenewalNoticeService(const RenewalNoticeService&) = delete;
    RenewalNoticeService& operator=(const RenewalNoticeService&) = delete;

    // The invoice list's side.
    quint64 sessionGeneration() const override { return _sessionGeneration; }
    quint64 nextInvoiceRequestSequence() override { return ++_requestCounter; }
    void updateFromInvoicesPayload(const Json& data, quint64 generation, quint64 sequence) override;
    void clear() override;

    bool isSuppressedForIapSubscriber() const;
    // Re-reads the local date (publishing a change) and re-arms the midnight tick.
    void refreshDay();
    void dismissForSession();
    // Runs the fetch (one invoice list request) at most once per session; its errors are swallowed.
    Task<> ensureDeliveredThisSession(std::function<Task<>()> fetch);

    // The published notice and the day it is rendered against.
    const std::optional<RenewalNotice>& notice() const { return _published; }
    qint64 dayTick() const;
    // The notice the hosts show now: published, renderable on the day tick, not suppressed.
    std::optional<RenewalNotice> shown() const;
    // Called on every change of the notice, the day tick or the App Store status.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

    bool dismissed() const { return _dismissed; }

    // The card's sentence for the notice on the given day.
    static QString message(const AppLocalizations& texts, const RenewalNotice& notice, qint64 epochDay);

private:
    Task<> runDelivery(std::function<Task<>()> fetch);
    void publishMostUrgent();
    void setPublished(std::optional<RenewalNotice> notice);
    void notify();
    // Once per session: a close kept from an earlier run of the application today.
    void restoreDismissal();
    std::optional<QString> accountId() const;

    Clock& _clock;
    IapStatusService& _iap;
    SafeStorageService* _store;
    int _iapListener = 0;
    std::optional<RenewalNotice> _published;
    mutable std::optional<qint64> _dayTick;
    std::optional<RenewalNotice> _current;
    bool _dismissed = false;
    bool _delivered = false;
    bool _dismissalRestored = false;
    std::optional<SharedFuture<void>> _inFlight;
    quint64 _inFlightId = 0;
    quint64 _sessionGeneration = 0;
    quint64 _requestCounter = 0;
    quint64 _lastAppliedSequence = 0;
    std::optional<Clock::TimerId> _dayTimer;
    std::map<int, std::function<void()>> _listeners;
    int _nextListener = 0;
};

} // namespace qn
