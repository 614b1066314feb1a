/*
 * Declares the account poller, the records it hands on and the two interfaces through which it
 * reaches the desktop and the release checks. A session is named by an account hash plus a
 * generation number; the category polls take both as arguments, so a step that resumes late can be
 * matched against _activeHash and _generation. By the signatures, items found by a poll go through
 * _deliver, come out of it as feed entries and end in the feed functions. What a poll learns about
 * each category sits in members shared by those coroutines. setDependencies has to come before
 * initialize.
 */
#pragma once
// Background polling of the signed-in account for ticket replies, invoices, announcements and
// updates: what lies beyond the account's seen markers becomes a desktop notification and a feed
// entry. All state of an account is keyed by the SHA-1 of its normalised e-mail; the e-mail itself
// is never stored or logged.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "models/saved_settings.h"
#include "services/account/app_state_types.h"
#include "services/account/whmcs_service.h"

#include <QDateTime>
#include <QTimeZone>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace qn {

class AppLocalizations;
class RandomSource;
class RemoteConfigLookup;
class SafeStorageService;
class Telemetry;

// kCategoryCount in NotificationPollService repeats the number of enumerators. A new category has
// to be counted there and needs a name in both conversions below, because feed entries whose
// category name is unknown are refused when read.
enum class NotificationCategory { ticketReplies, invoices, announcements, appUpdates };
QString notificationCategoryName(NotificationCategory c);  // "ticketReplies", ...
std::optional<NotificationCategory> notificationCategoryFromName(const QString& name);

// A desktop tap (through the payload functions) and a feed entry (through toTapEvent) both yield
// this type, so one listener can serve either. The order of the fields matters: toTapEvent fills
// them by position.
struct NotificationTapEvent {
    NotificationCategory category = NotificationCategory::appUpdates;
    std::optional<QString> targetId;
    bool grouped = false;

    // Compares member by member, so an absent targetId is not equal to one that holds an empty
    // string.
    bool operator==(const NotificationTapEvent&) const = default;
    QString toString() const;
};

// A default item is unread and has an invalid ts, so whoever builds one by hand has to set the
// time.
struct NotificationFeedItem {
    NotificationCategory category = NotificationCategory::appUpdates;
    std::optional<QString> targetId;
    QString title;
    QString body;
    QDateTime ts;  // UTC
    bool grouped = false;
    bool read = false;
    std::optional<qint64> notificationId;

    // Throws FormatError for an unknown category or a missing time.
    static NotificationFeedItem fromJson(const Json& json);
    Json toJson() const;
    // Returns a changed copy and leaves this item as it is; everything but the read flag is
    // carried over, including notificationId.
    NotificationFeedItem copyWith(bool isRead) const {
        NotificationFeedItem c = *this;
        c.read = isRead;
        return c;
    }
    NotificationTapEvent toTapEvent() const { return {category, targetId, grouped}; }
    QString dedupKey() const;
};

// Taken with captureScope and handed back with a later mark or clear call. The hash is the same
// for two sign-ins of one account, so only the generation can tell those sessions apart.
struct NotificationPollScope {
    QString accountHash;
    quint64 generation = 0;
};

// Shows desktop notifications and reports taps on them.
class LocalNotifier {
public:
    // Has to be virtual: the poll service holds a notifier as unique_ptr to this base and deletes
    // it through that pointer.
    virtual ~LocalNotifier() = default;
    // Shows (or replaces) the notification with our stable id; throws when it cannot be shown.
    virtual Task<> show(qint64 id, QString title, QString body, QString payload) = 0;
    // Called with the payload of a tapped notification.
    virtual void setTapHandler(std::function<void(const QString& payload)> handler) = 0;
};

// The release checks' side of the update category.
class NotifiableUpdateSource {
public:
    virtual ~NotifiableUpdateSource() = default;
    // A newer release not yet notified in this run, or none; throws when the check fails.
    virtual Task<std::optional<QString>> peekNotifiableUpdateVersion() = 0;
    // Asking and marking are two calls, so a version that was peeked at but could not be shown is
    // not used up and can be offered again by a later poll.
    virtual void markUpdateNotified(const QString& version) = 0;
};

// The raw pointers are borrowed, so the objects behind them have to outlive the service. Those
// marked "unset" may stay null, with the effect noted beside them.
struct NotificationPollDeps {
    Clock* clock = nullptr;
    SafeStorageService* store = nullptr;
    Telemetry* telemetry = nullptr;                  // unset: no breadcrumbs or reports
    RemoteConfigLookup* remoteConfig = nullptr;      // unset: digests off
    ValueNotifier<std::optional<SavedSettings>, false>* settings = nullptr;
    ValueNotifier<VpnConnectionState>* vpnState = nullptr;
    AccountApiContext api;
    LocalNotifier* notifier = nullptr;              // unset: desktop notifications over D-Bus
    NotifiableUpdateSource* updates = nullptr;      // unset: no update category
    RandomSource* random = nullptr;                 // unset: the process's source
    // The catalogue of the language the application shows; unset or none (no view yet): the
    // English fallback texts.
    std::function<std::unique_ptr<AppLocalizations>()> catalogue = {};
};

// Serves one account at a time: the active hash, the feed and the counters are single members, so
// a change of account has to replace them together. There is no lock among the members; calls
// belong on one thread, where coroutines interleave only at their co_await points.
class NotificationPollService {
public:
    static constexpr int kCategoryCount = 4;
    // Equal to the category caps taken together: 4 categories of 20 entries give 80. Whoever
    // changes kCategoryCount or kFeedCategoryCap should look at this value too.
    static constexpr int kFeedCap = 80;
    static constexpr int kFeedCategoryCap = 20;
    static constexpr qint64 kResumeMinGapMs = 60000;
    // In milliseconds, while the poll interval is in seconds: 1800000 is 30 minutes, or six polls
    // at the initial interval of 300 s.
    static constexpr qint64 kDeltaCooldownMs = 1800000;

    NotificationPollService();
    ~NotificationPollService();
    // The composition root hands in the collaborators before initialisation.
    void setDependencies(NotificationPollDeps deps);

    Task<> initialize();
    bool isInitialized() const { return _initialized; }

    Task<> startForUser(QString email);
    Task<> pauseForUser(QString email);
    Task<> stopForUser(QString email);
    void onAppResumed();
    // Deliberately without effect here: pausing the application leaves the timer and the account
    // session alone.
    void onAppPaused() {}
    bool requestPermissions();
    std::optional<NotificationPollScope> captureScope() const;
    Task<bool> pollNow(bool seedOnly = false);

    // --- seen markers from the account pages
    Task<> markTicketsSeen(QDateTime latestReply, NotificationPollScope scope);
    // The highest id cannot tell that an older invoice has become overdue since. With 120 as the
    // highest id, invoice 95 turning overdue lies below it, so the overdue ids are passed as a set
    // of their own.
    Task<> markInvoicesSeen(qint64 highestId, NotificationPollScope scope, QSet<qint64> overdueIds);
    Task<> markAnnouncementsSeen(qint64 groupId, NotificationPollScope scope);

    // --- feed
    const QList<NotificationFeedItem>& feed() const { return _feed; }
    int unreadCount() const { return _unreadCount; }
    // The scope stands before the target, so a caller that wants a single target has to pass a
    // scope or nullopt first.
    void markFeedItemsRead(NotificationCategory category, std::optional<NotificationPollScope> scope = std::nullopt,
                           std::optional<QString> targetId = std::nullopt);
    void markAllFeedRead(std::optional<NotificationPollScope> scope = std::nullopt);
    // Unlike the two read marks above, this takes a mandatory scope: a caller has to say which
    // session's entries it means to drop.
    void clearFeed(NotificationPollScope scope);
    // Called whenever the feed or the unread count changes.
    void setFeedListener(std::function<void()> listener) { _feedListener = std::move(listener); }

    // --- taps
    void setTapListener(std::function<void(const NotificationTapEvent&)> listener) { _tapListener = std::move(listener); }
    void emitTap(const NotificationTapEvent& event);

    // --- pure helpers
    static qint64 computeJitteredPollDelay(int seconds, double random);
    static QString emailHash(const QString& email);
    // Gets nothing but category and target, so a second notification about the same ticket has the
    // id of the first and replaces it on the desktop.
    static qint64 notificationIdFor(NotificationCategory category, const std::optional<QString>& targetId);
    static QString encodeTapPayload(const NotificationTapEvent& event);
    static std::optional<NotificationTapEvent> decodeTapPayload(const QString& payload);
    // Takes an exception_ptr so that an error of whatever type can be stored and classified after
    // its catch block has ended.
    static bool isNetworkClassifiedFailure(std::exception_ptr error);
    // Takes as arguments what the service holds as _consecutiveFailures, _failed, _failureWarned,
    // _credentialStandDown and _networkClassified, so the rule can be tried without a running
    // poll. The last two have the same type and would compile if swapped: stand-down first,
    // network second.
    static bool shouldEmitConsecutiveFailureWarning(int failureCount, const QStringList& failedCategories, bool alreadyWarned,
                                                    const QHash<QString, bool>& credentialStandDown,
                                                    const QHash<QString, bool>& networkClassified);
    static QList<NotificationFeedItem> dedupAndAppend(const QList<NotificationFeedItem>& existing,
                                                      const QList<NotificationFeedItem>& added);
    // Like dedupAndAppend, returns a new list and leaves its input untouched, so the published
    // feed does not change while the next one is worked out.
    static QList<NotificationFeedItem> trimFeed(const QList<NotificationFeedItem>& items);

    // State a caller or a test may look at.
    std::optional<QString> activeHash() const { return _activeHash; }
    quint64 generation() const { return _generation; }
    int intervalSeconds() const { return _intervalSeconds; }
    bool timerArmed() const { return _timer != 0; }
    int consecutiveFailures() const { return _consecutiveFailures; }
    const QSet<QString>& needsSeed() const { return _needsSeed; }

private:
    // One thing found by a category poll. It has no category, as _deliver gets that once for the
    // whole list, and its targetId is a plain string, while feed entries and taps may lack one.
    struct Item {
        QString title;
        QString body;
        QString targetId;
        QDateTime ts;
    };
    // stale is kept apart from failed: a delivery overtaken by a change of session says nothing
    // about whether the desktop can show notifications.
    enum class Delivery { delivered, stale, failed };

    // lifecycle and scheduling
    std::optional<SavedSettings> _currentSettings() const;
    bool _masterSwitch() const;
    int _resolveIntervalSeconds() const;
    void _scheduleTimer();
    void _cancelTimer();
    void _onPollTick();
    void _onSettingsChanged();
    // Any co_await may let a sign-out or a new sign-in run in between, so a hash and generation
    // captured before it have to be checked again before state is written for them.
    bool _scopeStillValid(const QString& hash, quint64 generation) const;
    bool _live(const QString& hash, quint64 generation) const;
    void _breadcrumb(const QString& message, Json data = Json::object(), bool warning = false) const;
    void _markAllNeedSeed();
    void _resetSessionState();

    // poll cycle
    Task<QString> _pollCategory(QString category, bool notify, quint64 generation, QString hash);
    // The coroutines here take their strings by value because a reference could dangle once the
    // caller's temporary is gone and the task resumes. The plain functions below end before they
    // return and can take references.
    Task<QString> _pollTickets(bool notify, quint64 generation, QString hash);
    Task<QString> _pollInvoices(bool notify, quint64 generation, QString hash);
    Task<QString> _pollAnnouncements(bool notify, quint64 generation, QString hash);
    Task<QString> _pollUpdates(bool notify, quint64 generation, QString hash);
    bool _hasAnyMarker(const QString& hash) const;
    bool _writeMarker(const QString& key, const Json& value, const QString& caller, const QString& category);
    bool _advanceTimeMarker(const QString& key, const QDateTime& value, const QString& caller, const QString& category);
    bool _advanceIdMarker(const QString& key, qint64 value, const QString& caller, const QString& category);
    void _recordCategoryFailure(const QString& category, std::exception_ptr error);
    void _recordCategoryDeliveryFailure(const QString& category);

    // notifications
    Task<Delivery> _deliver(NotificationCategory category, QList<Item> items, quint64 generation, QString hash,
                            QList<NotificationFeedItem>* feedOut);
    Task<bool> _showNotification(QString body, NotificationCategory category, NotificationTapEvent event, QString title);
    std::unique_ptr<AppLocalizations> _l() const;
    QString _coalescedTitle(NotificationCategory category, int count) const;
    void _handleTap(const QString& payload);
    LocalNotifier& _notifier();

    // delta digests
    bool _deltaFastPathEnabled() const;
    bool _deltaCooldownActive();
    // Having no digests at all (nullopt) differs from having a map that merely lacks one category,
    // hence the optional around the map.
    Task<std::optional<std::map<QString, QString>>> _fetchDeltaDigests(quint64 generation, QString hash);
    Task<QString> _pollCategoryWithDelta(QString category, bool notify, std::optional<std::map<QString, QString>> digests, quint64 generation,
                                         QString hash);
    void _dropDigestBaseline(const QString& category, const QString& hash, bool live, std::optional<QString> storedDigest,
                             const QString& trigger);
    void _recordFetchProjectionDigest(const QString& category, const std::optional<QString>& digest);
    void _invalidateDigestAfterMarkSeen(const QString& category, const NotificationPollScope& scope);

    // feed
    void _loadFeedForHash(const QString& hash, quint64 generation);
    void _appendFeedItemsBestEffort(const QList<NotificationFeedItem>& items, quint64 generation, const QString& hash);
    void _persistFeed(const QString& hash, const QString& caller);
    void _publishFeed(QList<NotificationFeedItem> items);

    NotificationPollDeps _deps;
    // Owned here, in contrast to the borrowed _deps.notifier. Members are destroyed in reverse
    // order, so this and _billing go before _deps.
    std::unique_ptr<LocalNotifier> _ownNotifier;
    std::unique_ptr<WHMCSService> _billing;

    bool _initialized = false;
    bool _initializing = false;
    std::optional<QString> _activeHash;
    quint64 _generation = 0;
    std::optional<std::pair<QString, quint64>> _pendingStart;
    // 0 stands for no timer, which is what timerArmed() tests; a cancelled timer therefore has to
    // be reset to 0.
    Clock::TimerId _timer = 0;
    int _intervalSeconds = 300;
    bool _lastOsNotificationsEnabled = false;
    QSet<QString> _needsSeed;
    int _consecutiveFailures = 0;
    bool _failureWarned = false;
    // Empty means that it has not happened yet. 0 would not do as a mark, since a clock may really
    // read 0.
    std::optional<qint64> _lastPollCompletedAt;
    std::optional<quint64> _pollToken;
    int _settingsListener = 0;

    // per poll
    std::map<QString, QString> _results;
    // This per-poll state outlives the single category coroutine, since the verdict on a poll
    // needs all categories. It has to be emptied before the next poll, or an old failure would be
    // counted again.
    QStringList _failed;
    QHash<QString, bool> _networkClassified;
    QHash<QString, bool> _credentialStandDown;
    QHash<QString, QString> _failurePhase;
    QSet<QString> _markerWriteFailed;
    QHash<QString, QString> _fetchedDigests;
    QStringList _changed;
    QStringList _unchanged;

    // digests
    QSet<QString> _quarantine;
    QSet<QString> _baselineCleared;
    std::optional<qint64> _unsupportedSince;

    QList<NotificationFeedItem> _feed;
    // Kept beside the feed so that unreadCount() need not walk the list. Both have to be updated
    // before the feed listener is called, or it would see a count that does not fit the entries.
    int _unreadCount = 0;
    std::function<void()> _feedListener;
    std::function<void(const NotificationTapEvent&)> _tapListener;
};

} // namespace qn
