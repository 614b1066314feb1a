/*
 * Runs notification polling for one active account at a time: it starts, pauses and stops the
 * account, arms a jittered timer, and reacts to settings changes and app resume. An account is
 * known by its email hash together with a generation counter; a new start, pause, stop or
 * switch-off raises the counter, so suspended work finds its captured pair stale and backs out.
 * setDependencies belongs before initialize, which hooks up the settings listener and the tap
 * handler from what it was given. The value types here convert feed entries and tap payloads to
 * and from JSON.
 */
#include "services/account/notification_poll_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/random.h"
#include "core/telemetry/telemetry.h"
#include "exceptions/storage_errors.h"
#include "models/remote_config.h"
#include "services/account/desktop_notifier.h"
#include "storage/safe_storage_service.h"

#include <QCryptographicHash>
#include <QDebug>
#include <algorithm>
#include <cmath>

namespace qn {

namespace {

// Poll-side names, used in digest keys and in the seed and quarantine sets. They are not
// interchangeable with notificationCategoryName: replies are "tickets" here but "ticketReplies"
// there.
const QString kTickets = QStringLiteral("tickets");
const QString kInvoices = QStringLiteral("invoices");
const QString kAnnouncements = QStringLiteral("announcements");
const QString kUpdates = QStringLiteral("appUpdates");

// The account hash is appended to each prefix. Changing one makes state already saved under it
// unreachable, and stopForUser would no longer delete it.
const char* const kTicketMarker = "notif_last_seen_ticket_reply_at_";
const char* const kInvoiceMarker = "notif_last_seen_invoice_id_";
const char* const kOverdueMarker = "notif_last_seen_invoice_overdue_set_";
const char* const kAnnouncementMarker = "notif_last_seen_announcement_id_";
const char* const kUpdateMarker = "notif_last_seen_update_version_";
const char* const kFeedKey = "notif_feed_";

QString key(const char* prefix, const QString& hash) { return QString::fromLatin1(prefix) + hash; }
QString digestKey(const QString& category, const QString& hash) { return QStringLiteral("notif_delta_digest_") + category + QLatin1Char('_') + hash; }
QString quarantineKey(const QString& category, const QString& hash) { return category + QLatin1Char('|') + hash; }
QStringList allCategories() { return {kTickets, kInvoices, kAnnouncements, kUpdates}; }

QString isoUtc(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

} // namespace

// ---- values ------------------------------------------------------------------------------------

QString notificationCategoryName(NotificationCategory c) {
    switch (c) {
    case NotificationCategory::ticketReplies: return QStringLiteral("ticketReplies");
    case NotificationCategory::invoices: return QStringLiteral("invoices");
    case NotificationCategory::announcements: return QStringLiteral("announcements");
    case NotificationCategory::appUpdates: return QStringLiteral("appUpdates");
    }
    return QStringLiteral("appUpdates");
}

// Matches the exact spelling from notificationCategoryName, so the two directions cannot drift
// apart, but a new category has to be added to this list as well.
std::optional<NotificationCategory> notificationCategoryFromName(const QString& name) {
    for (auto c : {NotificationCategory::ticketReplies, NotificationCategory::invoices, NotificationCategory::announcements,
                   NotificationCategory::appUpdates}) {
        if (notificationCategoryName(c) == name) return c;
    }
    return std::nullopt;
}

QString NotificationTapEvent::toString() const {
    return QStringLiteral("NotificationTapEvent(category: NotificationCategory.%1, targetId: %2, grouped: %3)")
        .arg(notificationCategoryName(category), targetId.value_or(QStringLiteral("null")), grouped ? QStringLiteral("true") : QStringLiteral("false"));
}

// Category and timestamp are required, and their absence throws, which makes _loadFeedForHash skip
// the entry. All other fields fall back to empty, false or absent.
NotificationFeedItem NotificationFeedItem::fromJson(const Json& json) {
    NotificationFeedItem item;
    const QString category = jsonText(json.value("category", Json())).value_or(QString());
    auto c = notificationCategoryFromName(category);
    if (!c) throw FormatError(QStringLiteral("unknown category: ") + category);
    item.category = *c;
    const QString ts = jsonText(json.value("ts", Json())).value_or(QString());
    if (ts.isEmpty()) throw FormatError(QStringLiteral("missing ts"));
    item.ts = QDateTime::fromString(ts, Qt::ISODateWithMs).toUTC();
    if (!item.ts.isValid()) throw FormatError(QStringLiteral("missing ts"));
    if (auto target = jsonText(json.value("targetId", Json())); target && !target->isEmpty()) item.targetId = target;
    item.title = jsonText(json.value("title", Json())).value_or(QString());
    item.body = jsonText(json.value("body", Json())).value_or(QString());
    // Only a JSON true counts; a missing field or the text "true" reads as false.
    item.grouped = json.value("grouped", Json()) == Json(true);
    item.read = json.value("read", Json()) == Json(true);
    const Json& id = json.value("notificationId", Json());
    // Accepts an integer or a string of digits; any other value leaves the id absent without
    // rejecting the entry.
    if (id.is_number_integer()) item.notificationId = id.get<qint64>();
    else if (auto text = jsonText(id)) {
        bool ok = false;
        const qint64 v = text->toLongLong(&ok);
        if (ok) item.notificationId = v;
    }
    return item;
}

// Absent optionals are left out rather than written as null. The timestamp keeps milliseconds in
// the same ISO format that fromJson parses.
Json NotificationFeedItem::toJson() const {
    Json out = Json::object();
    out["category"] = toStd(notificationCategoryName(category));
    if (targetId) out["targetId"] = toStd(*targetId);
    out["title"] = toStd(title);
    out["body"] = toStd(body);
    out["ts"] = toStd(isoUtc(ts));
    out["grouped"] = grouped;
    out["read"] = read;
    if (notificationId) out["notificationId"] = *notificationId;
    return out;
}

// For example "invoices|42|false". Because the grouped flag is part of the key, a single and a
// grouped entry for one target stay separate in the feed.
QString NotificationFeedItem::dedupKey() const {
    return notificationCategoryName(category) + QLatin1Char('|') + targetId.value_or(QString()) + QLatin1Char('|') +
           (grouped ? QStringLiteral("true") : QStringLiteral("false"));
}

// ---- construction and helpers ------------------------------------------------------------------

NotificationPollService::NotificationPollService() = default;

// The timer callback and the settings listener both capture this, so they have to be gone before
// the members are destroyed.
NotificationPollService::~NotificationPollService() {
    _cancelTimer();
    if (_deps.settings && _settingsListener) _deps.settings->removeListener(_settingsListener);
}

void NotificationPollService::setDependencies(NotificationPollDeps deps) {
    _deps = std::move(deps);
    // Built from _deps.api because deps has just been moved from. Without an API path there is no
    // client, and the delta probe then takes its failure route to full polls.
    _billing = _deps.api.apiPath ? std::make_unique<WHMCSService>(_deps.api) : nullptr;
}

// Spreads the interval by ten percent either way: 300 seconds becomes 270000 ms at random 0,
// 300000 at 0.5 and 330000 at 1. NaN is replaced first because clamp would let it through, and the
// result is at least one second.
qint64 NotificationPollService::computeJitteredPollDelay(int seconds, double random) {
    double r = std::isnan(random) ? 0.5 : std::clamp(random, 0.0, 1.0);
    const double ms = std::round(double(seconds) * 1000.0 * (0.9 + 0.2 * r));
    return std::max<qint64>(1000, qint64(ms));
}

// Trimming and lower-casing come before hashing, so differently typed forms of one email share the
// same saved state. Any change here detaches accounts from their stored keys.
QString NotificationPollService::emailHash(const QString& email) {
    return QString::fromLatin1(
        QCryptographicHash::hash(email.trimmed().toLower().toUtf8(), QCryptographicHash::Sha1).toHex());
}

qint64 NotificationPollService::notificationIdFor(NotificationCategory category, const std::optional<QString>& targetId) {
    qint64 id = qint64(category) * 1000000;
    // The fixed seed gives a target the same id on repeated calls, so it does not depend on Qt's
    // per-process hash seed.
    if (targetId && !targetId->isEmpty()) id += qint64(qHash(*targetId, size_t(0)) & 0x7FFFFF);
    return id;
}

std::optional<SavedSettings> NotificationPollService::_currentSettings() const {
    if (!_deps.settings) return std::nullopt;
    return _deps.settings->value();
}

// Without a settings source the switch counts as off, and no timer is armed.
bool NotificationPollService::_masterSwitch() const {
    const auto s = _currentSettings();
    return s && s->osNotificationsEnabled;
}

int NotificationPollService::_resolveIntervalSeconds() const {
    const auto s = _currentSettings();
    // A missing setting means 300 seconds, and stored values are held between one minute and one
    // hour, so 10 becomes 60.
    return std::clamp(s ? s->pollIntervalSeconds : 300, 60, 3600);
}

// The hash alone is not enough: pausing and restarting the same account keeps the hash but raises
// the generation, which is what outdates earlier work.
bool NotificationPollService::_scopeStillValid(const QString& hash, quint64 generation) const {
    return _activeHash && *_activeHash == hash && _generation == generation;
}

// Stricter than _scopeStillValid: the poll token must also still belong to this generation. The
// digest code uses it before touching shared state after an await.
bool NotificationPollService::_live(const QString& hash, quint64 generation) const {
    return _scopeStillValid(hash, generation) && _pollToken == generation;
}

std::optional<NotificationPollScope> NotificationPollService::captureScope() const {
    if (!_activeHash) return std::nullopt;
    return NotificationPollScope{*_activeHash, _generation};
}

void NotificationPollService::_breadcrumb(const QString& message, Json data, bool warning) const {
    if (!_deps.telemetry) return;
    _deps.telemetry->addBreadcrumb(QStringLiteral("notif_poll"), QStringLiteral("NotificationPollService: ") + message, data,
                                   warning ? TelemetryLevel::warning : TelemetryLevel::info);
}

void NotificationPollService::_markAllNeedSeed() {
    for (const QString& c : allCategories()) _needsSeed.insert(c);
}

// Clearing _baselineCleared makes the next full poll look again for leftover digests. _needsSeed
// is left to the callers, since pause fills it and stop empties it.
void NotificationPollService::_resetSessionState() {
    _consecutiveFailures = 0;
    _failureWarned = false;
    _lastPollCompletedAt.reset();
    _baselineCleared.clear();
}

// ---- lifecycle and scheduling ------------------------------------------------------------------

Task<> NotificationPollService::initialize() {
    // Repeated or overlapping calls return at once, so the tap handler and settings listener are
    // not registered twice.
    if (_initialized || _initializing) co_return;
    _initializing = true;
    try {
        _notifier().setTapHandler([this](const QString& payload) { _handleTap(payload); });
    } catch (...) {
        // A notifier that cannot be set up is only logged; polling and the feed still work without
        // tap handling.
        const QString error = describeException(std::current_exception());
        _breadcrumb(QStringLiteral("init failed"), Json{{"error", toStd(error)}}, true);
        qWarning().noquote() << "[NotificationPollService] plugin init failed:" << error;
    }
    if (_deps.settings && !_settingsListener) _settingsListener = _deps.settings->addListener([this] { _onSettingsChanged(); });
    _intervalSeconds = _resolveIntervalSeconds();
    _lastOsNotificationsEnabled = _masterSwitch();
    _initialized = true;
    _breadcrumb(QStringLiteral("initialized"), Json{{"platform", "linux"}, {"pendingColdStart", false}});
    _initializing = false;
}

// An injected notifier wins; otherwise one is created on first use and kept for the life of the
// service.
LocalNotifier& NotificationPollService::_notifier() {
    if (_deps.notifier) return *_deps.notifier;
    if (!_ownNotifier) _ownNotifier = std::make_unique<DesktopNotifier>();
    return *_ownNotifier;
}

// Zero means that no timer is armed. The clock is needed only when there is something to cancel,
// so a service that never started can be destroyed without one.
void NotificationPollService::_cancelTimer() {
    if (_timer) {
        Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
        clock.cancelTimer(_timer);
    }
    _timer = 0;
}

// Cancelling first keeps at most one timer alive. With the switch off it ends there, so this call
// can also stop polling.
void NotificationPollService::_scheduleTimer() {
    _cancelTimer();
    if (!_masterSwitch()) return;
    _intervalSeconds = _resolveIntervalSeconds();
    RandomSource& random = _deps.random ? *_deps.random : RandomSource::instance();
    const qint64 delay = computeJitteredPollDelay(_intervalSeconds, random.nextDouble());
    Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
    _timer = clock.startTimer(delay, [this] {
        // The handle is zeroed before the tick, since the tick schedules again and would otherwise
        // try to cancel the timer that just fired.
        _timer = 0;
        _onPollTick();
    });
}

// The next tick is armed before the poll starts, so a slow or failing poll cannot stop the cycle.
// A zero _timer afterwards means the switch is off, and the poll is skipped.
void NotificationPollService::_onPollTick() {
    _scheduleTimer();
    if (_timer) spawn(QStringLiteral("NotificationPollService.tick"), pollNow(false));
}

void NotificationPollService::_onSettingsChanged() {
    if (!_initialized) return;
    const int interval = _resolveIntervalSeconds();
    if (interval != _intervalSeconds) {
        _intervalSeconds = interval;
        _scheduleTimer();
        _breadcrumb(QStringLiteral("interval changed"), Json{{"seconds", interval}});
    }
    const bool now = _masterSwitch();
    const bool before = _lastOsNotificationsEnabled;
    _lastOsNotificationsEnabled = now;
    if (now) {
        // Turning notifications back on marks every category for seeding, which also keeps the
        // digest shortcut from skipping any of them.
        if (!before && _activeHash) _markAllNeedSeed();
        if (!_timer && _activeHash) _scheduleTimer();
    } else {
        if (before && _activeHash) {
            // Raising the generation makes a poll that is still running go stale, so it cannot
            // show popups after the user switched them off.
            ++_generation;
            _markAllNeedSeed();
        }
        _cancelTimer();
    }
}

Task<> NotificationPollService::startForUser(QString email) {
    if (email.trimmed().isEmpty()) {
        _breadcrumb(QStringLiteral("startForUser ignored — empty email"));
        co_return;
    }
    const QString hash = emailHash(email);
    // A repeated start for the same account is ignored while its timer runs or its first poll is
    // pending. After a pause the timer is gone, so the start goes through.
    if (_activeHash == hash && (_timer || (_pendingStart && _pendingStart->first == hash))) co_return;
    const quint64 g = ++_generation;
    // Set before the first await so that a second call arriving meanwhile sees the pending start.
    _pendingStart = std::make_pair(hash, g);
    _activeHash = hash;
    _cancelTimer();
    _resetSessionState();
    std::exception_ptr failure;
    try {
        _loadFeedForHash(hash, g);
        const bool existing = _hasAnyMarker(hash);
        bool proceed = true;
        // An account with no stored marker gets an awaited poll before the timer is armed. Another
        // start, pause or stop may happen during that wait, hence the scope check after it.
        if (!existing) {
            const bool seeded = co_await pollNow(true);
            if (!_scopeStillValid(hash, g)) proceed = false;
            else if (!seeded && _needsSeed.isEmpty()) _markAllNeedSeed();
        }
        if (proceed && _scopeStillValid(hash, g)) {
            _scheduleTimer();
            _breadcrumb(QStringLiteral("startForUser"), Json{{"hash8", toStd(hash.left(8))},
                                                             {"seeded", existing ? "existing" : "fresh"},
                                                             {"intervalSeconds", _intervalSeconds}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Compared together with the generation, so an older start finishing late does not clear the
    // entry of a newer one. The exception is rethrown only after this cleanup.
    if (_pendingStart && *_pendingStart == std::make_pair(hash, g)) _pendingStart.reset();
    if (failure) std::rethrow_exception(failure);
}

// Keeps _activeHash, the feed and the stored markers, unlike stopForUser; only running work and
// the timer end. A pause for an account that is not active does nothing.
Task<> NotificationPollService::pauseForUser(QString email) {
    if (email.trimmed().isEmpty()) co_return;
    const QString hash = emailHash(email);
    if (_activeHash != hash) co_return;
    ++_generation;
    _cancelTimer();
    _markAllNeedSeed();
    _resetSessionState();
    _breadcrumb(QStringLiteral("pauseForUser"), Json{{"hash8", toStd(hash.left(8))}});
}

Task<> NotificationPollService::stopForUser(QString email) {
    if (email.trimmed().isEmpty()) co_return;
    const QString hash = emailHash(email);
    const bool wasActive = _activeHash == hash;
    if (wasActive) {
        // The scope is invalidated before the stored keys are deleted, so scope-checked work still
        // in flight cannot write them back.
        ++_generation;
        _cancelTimer();
        _resetSessionState();
        _needsSeed.clear();
        _activeHash.reset();
        _publishFeed({});
    }
    // Stored state is removed even if this account is not the active one, so data of an earlier
    // user can be cleared too.
    if (_deps.store) {
        const QString caller = QStringLiteral("NotificationPollService.stopForUser");
        _deps.store->remove(key(kFeedKey, hash), caller);
        for (const char* marker : {kTicketMarker, kInvoiceMarker, kOverdueMarker, kAnnouncementMarker, kUpdateMarker})
            _deps.store->remove(key(marker, hash), caller);
        for (const QString& category : {kTickets, kInvoices, kAnnouncements}) {
            if (_deps.store->remove(digestKey(category, hash), caller)) {
                _quarantine.remove(quarantineKey(category, hash));
            } else {
                // A digest that could not be deleted might match the server later and hide items,
                // so it is quarantined and the category is polled in full.
                _quarantine.insert(quarantineKey(category, hash));
                _breadcrumb(QStringLiteral("delta digest scrub refused — quarantined"), Json{{"category", toStd(category)}}, true);
            }
        }
    }
    _breadcrumb(QStringLiteral("stopForUser"), Json{{"hash8", toStd(hash.left(8))}, {"wasActive", wasActive}});
}

void NotificationPollService::onAppResumed() {
    if (!_initialized || !_activeHash || !_masterSwitch()) return;
    Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
    // A poll completed less than the minimum gap ago makes another one on resume pointless, but
    // the timer is still restarted below.
    if (_lastPollCompletedAt && clock.monotonicMs() - *_lastPollCompletedAt < kResumeMinGapMs) {
        _breadcrumb(QStringLiteral("resume poll skipped — min-gap"), Json{{"minGapSeconds", 60}});
    } else {
        // A seeding poll is requested only when every category still needs its seed; with just
        // some marked, a normal poll is started.
        spawn(QStringLiteral("NotificationPollService.resume"), pollNow(_needsSeed.size() == kCategoryCount));
    }
    _scheduleTimer();
}

// No system prompt is raised; the answer is true in every case.
bool NotificationPollService::requestPermissions() {
    _breadcrumb(QStringLiteral("permissions requested"), Json{{"ok", true}});
    return true;
}

// ---- taps ----------------------------------------------------------------------------------------

QString NotificationPollService::encodeTapPayload(const NotificationTapEvent& event) {
    // The payload travels with the popup and comes back through _handleTap, so its fields must
    // match what decodeTapPayload reads. A grouped event has no targetId.
    Json out = Json::object();
    out["category"] = toStd(notificationCategoryName(event.category));
    if (event.targetId) out["targetId"] = toStd(*event.targetId);
    out["grouped"] = event.grouped;
    return toQString(out.dump());
}

// Text that is not a JSON object, or has no category, gives nullopt and the tap is dropped. An
// unknown category name still yields an event, mapped to appUpdates, where the feed decoder would
// throw.
std::optional<NotificationTapEvent> NotificationPollService::decodeTapPayload(const QString& payload) {
    auto parsed = parseJson(payload.toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& category = parsed->value("category", Json());
    if (category.is_null()) return std::nullopt;
    NotificationTapEvent event;
    event.category = notificationCategoryFromName(jsonText(category).value_or(QString())).value_or(NotificationCategory::appUpdates);
    if (auto target = jsonText(parsed->value("targetId", Json())); target && !target->isEmpty()) event.targetId = target;
    event.grouped = parsed->value("grouped", Json()) == Json(true);
    return event;
}

void NotificationPollService::_handleTap(const QString& payload) {
    if (payload.isEmpty()) return;
    if (auto event = decodeTapPayload(payload)) emitTap(*event);
}

void NotificationPollService::emitTap(const NotificationTapEvent& event) {
    if (_tapListener) _tapListener(event);
}

} // namespace qn
