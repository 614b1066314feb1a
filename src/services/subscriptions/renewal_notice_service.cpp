/*
 * Decides whether the renewal card shows and tells listeners when that may have changed. Invoice
 * answers set _current, publishMostUrgent filters it by day and App Store status into _published,
 * and shown() applies the same tests again when asked. A dismissal hides the card for the rest of
 * the session and is stored for that account and day, while clear() resets everything for the next
 * session. The first refreshDay() call starts a timer that then re-arms itself after each
 * midnight.
 */
#include "services/subscriptions/renewal_notice_service.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/iap_status_service.h"
#include "storage/safe_storage_service.h"

#include <QDate>
#include <QDateTime>

namespace qn {

namespace {
const QString kLabel = QStringLiteral("RenewalNoticeService");
} // namespace

RenewalNoticeService::RenewalNoticeService(Clock& clock, IapStatusService& iap, SafeStorageService* store)
    : _clock(clock), _iap(iap), _store(store) {
    // A change of the cached App Store status re-decides whether the card may show.
    _iapListener = _iap.addListener([this] {
        publishMostUrgent();
        // Notifies even if _published stayed the same, because shown() also depends on the App
        // Store status. When it did change, listeners run twice.
        notify();
    });
}

// Both callbacks capture this, so they must be withdrawn before the object goes.
RenewalNoticeService::~RenewalNoticeService() {
    _iap.removeListener(_iapListener);
    if (_dayTimer) _clock.cancelTimer(*_dayTimer);
}

// The day is cached on first use and then moves only in refreshDay(), so every check between two
// refreshes uses the same day.
qint64 RenewalNoticeService::dayTick() const {
    if (!_dayTick) _dayTick = RenewalNotice::todayEpochDay(_clock);
    return *_dayTick;
}

// A status not yet known counts as not subscribed and does not hide the card.
bool RenewalNoticeService::isSuppressedForIapSubscriber() const { return _iap.isIapSubscriber().value_or(false); }

std::optional<RenewalNotice> RenewalNoticeService::shown() const {
    if (!_published || !_published->isRenderableAsOf(dayTick()) || isSuppressedForIapSubscriber()) return std::nullopt;
    return _published;
}

int RenewalNoticeService::addListener(std::function<void()> listener) {
    _listeners.emplace(++_nextListener, std::move(listener));
    return _nextListener;
}

void RenewalNoticeService::removeListener(int id) { _listeners.erase(id); }

void RenewalNoticeService::notify() {
    // Iterates over a copy so that a listener may add or remove listeners while it runs. One
    // removed during a round is still called in that round.
    const auto listeners = _listeners;
    for (const auto& [id, l] : listeners) l();
}

void RenewalNoticeService::setPublished(std::optional<RenewalNotice> notice) {
    if (notice == _published) return;
    _published = std::move(notice);
    notify();
}

void RenewalNoticeService::publishMostUrgent() {
    if (isSuppressedForIapSubscriber()) {
        setPublished(std::nullopt);
        return;
    }
    setPublished(_current && _current->isRenderableAsOf(dayTick()) ? _current : std::nullopt);
}

void RenewalNoticeService::updateFromInvoicesPayload(const Json& data, quint64 generation, quint64 sequence) {
    restoreDismissal();
    // Drops answers from an earlier session and answers overtaken by a newer one: once sequence 5
    // is applied, 4 is ignored when it arrives late.
    if (_dismissed || generation != _sessionGeneration || sequence <= _lastAppliedSequence) return;
    if (!data.is_object()) return;
    const auto it = data.find("renewal_experiment");
    // An answer without the member leaves the current notice and the sequence untouched. A member
    // that is present but malformed clears the notice, because parsing then yields none.
    if (it == data.end()) return;
    _lastAppliedSequence = sequence;
    _current = RenewalNotice::fromJsonTolerant(*it, RenewalNotice::todayEpochDay(_clock));
    publishMostUrgent();
}

void RenewalNoticeService::refreshDay() {
    const qint64 today = RenewalNotice::todayEpochDay(_clock);
    if (today != dayTick()) {
        _dayTick = today;
        publishMostUrgent();
        notify();
    }
    // Cancelling first keeps a single day timer however often this is called.
    if (_dayTimer) _clock.cancelTimer(*_dayTimer);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.epochMs()).toLocalTime();
    // Adds a calendar day rather than 24 hours, since a day with a clock change is shorter or
    // longer.
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    qint64 delay = midnight.toMSecsSinceEpoch() - _clock.epochMs();
    if (delay < 0 || delay > kMaxDayDelayMs) delay = kFallbackDayDelayMs;
    // The extra second makes the timer fire after midnight rather than on its edge. The callback
    // forgets its own id first, so refreshDay() does not cancel a timer that has already fired.
    _dayTimer = _clock.startTimer(delay + 1000, [this] {
        _dayTimer.reset();
        refreshDay();
    });
}

std::optional<QString> RenewalNoticeService::accountId() const { return _iap.currentAccountId(); }

// Reads the stored dismissal at most once per session. The flag is set only when the store is
// ready and the account known, so earlier calls leave the question open for a later one.
void RenewalNoticeService::restoreDismissal() {
    if (_dismissalRestored || !_store || !_store->isReady()) return;
    const std::optional<QString> account = accountId();
    if (!account) return;  // not signed in yet: look again later
    _dismissalRestored = true;
    const std::optional<Json> kept = _store->read(QString::fromLatin1(kDismissedKey), kLabel);
    if (!kept || !kept->is_object()) return;
    const auto owner = kept->find("account");
    const auto day = kept->find("day");
    if (owner == kept->end() || !owner->is_string() || day == kept->end() || !day->is_number_integer()) return;
    // A close speaks for its own account and day only: the next day the card may come back.
    if (toQString(owner->get<std::string>()) != *account || day->get<qint64>() != RenewalNotice::todayEpochDay(_clock)) return;
    _dismissed = true;
    setPublished(std::nullopt);
}

void RenewalNoticeService::dismissForSession() {
    _dismissed = true;
    // The stored record need not be read any more in this session. The card is hidden before the
    // checks below, so dismissal works even without a store or an account.
    _dismissalRestored = true;
    setPublished(std::nullopt);
    const std::optional<QString> account = accountId();
    if (!_store || !account) return;
    Json kept = Json::object();
    kept["account"] = toStd(*account);
    kept["day"] = RenewalNotice::todayEpochDay(_clock);
    _store->queueWrite(QString::fromLatin1(kDismissedKey), kept, kLabel);
}

Task<> RenewalNoticeService::ensureDeliveredThisSession(std::function<Task<>()> fetch) {
    restoreDismissal();
    if (_dismissed || _delivered) co_return;
    if (_inFlight) {
        const SharedFuture<void> joined = *_inFlight;
        co_await joined;
        co_return;
    }
    // Set before the fetch is awaited, so a second call during it does not start another. It stays
    // set when the fetch fails; only clear() allows a new delivery.
    _delivered = true;
    const quint64 id = ++_inFlightId;
    const SharedFuture<void> delivery = share(runDelivery(std::move(fetch)));
    _inFlight = delivery;
    co_await delivery;
    // clear() also advances the id, so a delivery that ends late cannot reset the in-flight entry
    // of a newer one.
    if (_inFlightId == id) _inFlight.reset();
}

// Swallows every exception after logging it, so a failed fetch does not reach whoever awaits the
// delivery.
Task<> RenewalNoticeService::runDelivery(std::function<Task<>()> fetch) {
    try {
        co_await fetch();
    } catch (const std::exception& e) {
        log::info(QStringLiteral("RenewalNoticeService: delivery failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log::info(QStringLiteral("RenewalNoticeService: delivery failed"));
    }
}

void RenewalNoticeService::clear() {
    // Answers requested under the old generation now fail the check in updateFromInvoicesPayload.
    ++_sessionGeneration;
    ++_inFlightId;
    _dismissed = false;
    _delivered = false;
    _dismissalRestored = false;
    _current.reset();
    _inFlight.reset();
    // Answers to every request sent before now belong to the ended session.
    _lastAppliedSequence = _requestCounter;
    setPublished(std::nullopt);
    // The stored dismissal goes too, so signing in again on the same day can show the card.
    if (_store) _store->queueRemove(QString::fromLatin1(kDismissedKey), kLabel);
}

// Counts from the target day, not from daysRemaining, which is fixed at reading time. With target
// 20005, day 20004 gives one day left, 20005 the today text and 20006 the expired text.
QString RenewalNoticeService::message(const AppLocalizations& texts, const RenewalNotice& notice, qint64 epochDay) {
    const qint64 days = notice.targetEpochDay - epochDay;
    if (notice.copy() == RenewalNoticeCopy::discount) {
        if (days > 0) return texts.renewalNoticeDiscountExpiringInDays(days);
        return days == 0 ? texts.renewalNoticeDiscountExpiringToday() : texts.renewalNoticeDiscountExpired();
    }
    if (days > 0) return texts.renewalNoticeExpiringInDays(days);
    return days == 0 ? texts.renewalNoticeExpiringToday() : texts.renewalNoticeExpired();
}

} // namespace qn
