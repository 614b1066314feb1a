// Delivery of new items as desktop notifications, the per-account feed, and the digest shortcut
// that skips categories the server reports unchanged.
#include "core/async/spawn.h"
#include "core/time/required_clock.h"
#include "core/telemetry/telemetry.h"
#include "models/remote_config.h"
#include "services/account/notification_poll_service.h"

#include "app_localizations.h"
#include "storage/safe_storage_service.h"

#include <QDebug>
#include <algorithm>

namespace qn {

namespace {
// stopForUser in notification_poll_service.cpp deletes the feed under its own copy of this prefix.
// The two must stay equal, or stopping a user leaves the saved feed behind.
const char* const kFeedKey = "notif_feed_";
QString feedKey(const QString& hash) { return QString::fromLatin1(kFeedKey) + hash; }
// Category tickets with hash ab12 gives notif_delta_digest_tickets_ab12. The service's scrub in
// stopForUser builds the same text, so both forms have to change together.
QString digestKey(const QString& category, const QString& hash) {
    return QStringLiteral("notif_delta_digest_") + category + QLatin1Char('_') + hash;
}
// Names an entry in the in-memory _quarantine set, not a store key. The hash is part of it so that
// a doubtful digest of one account does not disable the shortcut for another.
QString quarantineKey(const QString& category, const QString& hash) { return category + QLatin1Char('|') + hash; }

// The sort is stable, so entries with equal timestamps keep the order in which they arrived.
// trimFeed depends on this newest-first order to drop the oldest entries.
void sortNewestFirst(QList<NotificationFeedItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const NotificationFeedItem& a, const NotificationFeedItem& b) { return a.ts > b.ts; });
}
} // namespace

// ---- delivery ------------------------------------------------------------------------------------

Task<bool> NotificationPollService::_showNotification(QString body, NotificationCategory category, NotificationTapEvent event,
                                                      QString title) {
    const qint64 id = notificationIdFor(category, event.targetId);
    std::exception_ptr failure;
    try {
        co_await _notifier().show(id, title, body, encodeTapPayload(event));
        co_return true;
    } catch (...) {
        // Whatever the notifier throws is turned into false, so _deliver can report a failed
        // delivery instead of having the exception unwind the whole poll.
        failure = std::current_exception();
    }
    _breadcrumb(QStringLiteral("show failed"),
                Json{{"category", toStd(notificationCategoryName(category))}, {"error", toStd(describeException(failure))}}, true);
    co_return false;
}

// feedOut is extended only when every notification was shown. An empty item list passes straight
// through as delivered and adds nothing.
Task<NotificationPollService::Delivery> NotificationPollService::_deliver(NotificationCategory category, QList<Item> items,
                                                                          quint64 g, QString hash,
                                                                          QList<NotificationFeedItem>* feedOut) {
    QList<NotificationFeedItem> entries;
    // Each feed entry keeps its own target and id even when the popup was a grouped one, and the
    // timestamp is normalised to UTC so that feed comparisons and saved text agree.
    auto entryOf = [category](const Item& item, bool grouped) {
        NotificationFeedItem e;
        e.category = category;
        e.targetId = item.targetId.isEmpty() ? std::nullopt : std::optional<QString>(item.targetId);
        e.title = item.title;
        e.body = item.body;
        e.ts = item.ts.toUTC();
        e.grouped = grouped;
        e.notificationId = notificationIdFor(category, e.targetId);
        return e;
    };
    // Up to three items get a popup each. Four new invoices give a single popup titled with the
    // count, but still four feed entries, each marked as grouped.
    if (items.size() <= 3) {
        for (const Item& item : items) {
            // Checked again before each popup because the previous await may have let the account
            // be paused, stopped or switched; the remaining items must not appear under another
            // account.
            if (!_scopeStillValid(hash, g)) co_return Delivery::stale;
            const NotificationTapEvent event{category, item.targetId, false};
            const bool shown = co_await _showNotification(item.body, category, event, item.title);
            if (!shown) co_return Delivery::failed;
            entries.append(entryOf(item, false));
        }
    } else {
        if (!_scopeStillValid(hash, g)) co_return Delivery::stale;
        // Without a target the id is the bare category base, so successive grouped popups of one
        // category share the same id.
        const NotificationTapEvent event{category, std::nullopt, true};
        const bool shown = co_await _showNotification(QString(), category, event, _coalescedTitle(category, int(items.size())));
        if (!shown) co_return Delivery::failed;
        for (const Item& item : items) entries.append(entryOf(item, true));
    }
    // Appending comes last on purpose: if the second of three popups fails, the first has been
    // seen but the feed receives none of the batch.
    feedOut->append(entries);
    co_return Delivery::delivered;
}

// ---- feed ----------------------------------------------------------------------------------------

QList<NotificationFeedItem> NotificationPollService::dedupAndAppend(const QList<NotificationFeedItem>& existing,
                                                                    const QList<NotificationFeedItem>& added) {
    // index maps a dedup key to its position in out, so a repeated key overwrites the entry in
    // place instead of adding a second one.
    QList<NotificationFeedItem> out;
    QHash<QString, qsizetype> index;
    auto put = [&](const NotificationFeedItem& e) {
        const QString k = e.dedupKey();
        if (auto it = index.constFind(k); it != index.constEnd()) out[*it] = e;
        else {
            index.insert(k, out.size());
            out.append(e);
        }
    };
    for (const auto& e : existing) put(e);
    for (const auto& e : added) {
        // An added entry loses only to a strictly newer one. With an existing time of 100, an
        // added 90 is skipped, while an added 100 replaces it.
        if (auto it = index.constFind(e.dedupKey()); it != index.constEnd() && out[*it].ts > e.ts) continue;
        // Added entries go in as unread, so a fresh event on an already read target makes that
        // entry unread again.
        put(e.copyWith(false));
    }
    sortNewestFirst(out);
    return out;
}

// Expects newest-first input, as dedupAndAppend returns it. The first pass only finds out whether
// a limit is exceeded; the second keeps the leading entries of each category. With a category cap
// of 2, invoices at times 9, 7 and 5 would keep 9 and 7.
QList<NotificationFeedItem> NotificationPollService::trimFeed(const QList<NotificationFeedItem>& items) {
    QHash<int, int> perCategory;
    bool over = items.size() > kFeedCap;
    for (const auto& e : items) {
        if (++perCategory[int(e.category)] > kFeedCategoryCap) over = true;
    }
    if (!over) return items;
    QList<NotificationFeedItem> kept;
    perCategory.clear();
    for (const auto& e : items) {
        int& n = perCategory[int(e.category)];
        if (n >= kFeedCategoryCap) continue;
        ++n;
        kept.append(e);
    }
    // The total cap is applied after the category caps, so a flood in one category is cut down
    // before it can push the others out.
    return kept.mid(0, kFeedCap);
}

// Single place where _feed changes, which keeps _unreadCount in step with it. The listener runs
// synchronously and last, so it sees the new list and the new count together.
void NotificationPollService::_publishFeed(QList<NotificationFeedItem> items) {
    _feed = std::move(items);
    _unreadCount = int(std::count_if(_feed.begin(), _feed.end(), [](const NotificationFeedItem& e) { return !e.read; }));
    if (_feedListener) _feedListener();
}

void NotificationPollService::_loadFeedForHash(const QString& hash, quint64 generation) {
    QList<NotificationFeedItem> items;
    if (_deps.store) {
        try {
            std::optional<Json> stored = _deps.store->read(feedKey(hash), QStringLiteral("feed.load"));
            // The stored value may be a JSON array or a string that holds the array as text; both
            // end up in the same loop, and anything else loads as an empty feed.
            if (stored && stored->is_string()) stored = parseJson(QByteArray::fromStdString(stored->get<std::string>()));
            if (stored && stored->is_array()) {
                for (const Json& e : *stored) {
                    if (!e.is_object()) continue;
                    try {
                        items.append(NotificationFeedItem::fromJson(e));
                    } catch (const std::exception& error) {
                        // One undecodable entry is skipped with a warning, so the rest of the
                        // saved feed still loads.
                        _breadcrumb(QStringLiteral("feed entry decode skipped"), Json{{"error", error.what()}}, true);
                    }
                }
            }
            sortNewestFirst(items);
        } catch (const std::exception& error) {
            _breadcrumb(QStringLiteral("feed load failed"), Json{{"error", error.what()}}, true);
            // Drops entries read before the failure, so a half-loaded list is never published.
            items.clear();
        }
    }
    // An empty result is published too, because that is what replaces the feed of the previously
    // active account when a new one starts.
    if (_scopeStillValid(hash, generation)) _publishFeed(items);
}

// Serialises the _feed member, not a list passed in. Callers must first confirm that hash is the
// active account and publish the new list, or another account's or an outdated feed would be
// written.
void NotificationPollService::_persistFeed(const QString& hash, const QString& caller) {
    if (!_deps.store) return;
    Json array = Json::array();
    for (const auto& e : _feed) array.push_back(e.toJson());
    if (!_deps.store->write(feedKey(hash), array, caller)) _breadcrumb(QStringLiteral("feed persist failed"), Json{{"error", "write refused"}}, true);
}

void NotificationPollService::_appendFeedItemsBestEffort(const QList<NotificationFeedItem>& items, quint64 generation,
                                                         const QString& hash) {
    if (items.isEmpty() || !_scopeStillValid(hash, generation)) return;
    // Publishing precedes persisting because _persistFeed reads _feed. A refused write leaves the
    // in-memory feed updated and only adds a breadcrumb.
    _publishFeed(trimFeed(dedupAndAppend(_feed, items)));
    _persistFeed(hash, QStringLiteral("feed.append"));
}

void NotificationPollService::markFeedItemsRead(NotificationCategory category, std::optional<NotificationPollScope> scope,
                                                std::optional<QString> targetId) {
    // Without an explicit scope the currently active account is used; a caller that waited in
    // between should pass the scope it captured earlier so a switched account is left alone.
    if (!scope) scope = captureScope();
    if (!scope || !_scopeStillValid(scope->accountHash, scope->generation) || _feed.isEmpty()) return;
    bool changed = false;
    QList<NotificationFeedItem> items = _feed;
    for (auto& e : items) {
        // An absent targetId matches the whole category; a given one must equal the entry's
        // target.
        if (e.category != category || e.read || (targetId && e.targetId != targetId)) continue;
        e = e.copyWith(true);
        changed = true;
    }
    // When nothing was unread, neither the listener nor the store is touched.
    if (!changed) return;
    _publishFeed(items);
    _persistFeed(scope->accountHash, QStringLiteral("feed.append"));
}

void NotificationPollService::markAllFeedRead(std::optional<NotificationPollScope> scope) {
    if (!scope) scope = captureScope();
    if (!scope || !_scopeStillValid(scope->accountHash, scope->generation)) return;
    QList<NotificationFeedItem> items = _feed;
    for (auto& e : items) e = e.copyWith(true);
    _publishFeed(items);
    if (!items.isEmpty()) _persistFeed(scope->accountHash, QStringLiteral("feed.append"));
}

void NotificationPollService::clearFeed(NotificationPollScope scope) {
    if (!_scopeStillValid(scope.accountHash, scope.generation)) return;
    // The store gets an empty array rather than a removed key. A refused write still leaves the
    // visible feed empty, but the old entries can come back on the next load.
    _publishFeed({});
    if (_deps.store && !_deps.store->write(feedKey(scope.accountHash), Json::array(), QStringLiteral("feed.clear")))
        _breadcrumb(QStringLiteral("feed clear persist failed"), Json{{"error", "write refused"}}, true);
}

// ---- delta digests -------------------------------------------------------------------------------

bool NotificationPollService::_deltaFastPathEnabled() const {
    // A missing config object or an unset flag both count as disabled.
    return _deps.remoteConfig && _deps.remoteConfig->getBool(QStringLiteral("features.notif_delta_poll_enabled")).value_or(false);
}

// The cooldown expires lazily: the first call after the period clears _unsupportedSince and allows
// a new probe. Monotonic time keeps changes to the wall clock from stretching or shortening it.
bool NotificationPollService::_deltaCooldownActive() {
    if (!_unsupportedSince) return false;
    Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
    if (clock.monotonicMs() - *_unsupportedSince < kDeltaCooldownMs) return true;
    _unsupportedSince.reset();
    return false;
}

// Returns nullopt for every outcome without usable digests, and _pollCategoryWithDelta then polls
// each category in full. Only an explicit unsupported answer starts the cooldown; network errors
// and protocol failures leave the next probe allowed.
Task<std::optional<std::map<QString, QString>>> NotificationPollService::_fetchDeltaDigests(quint64 g, QString hash) {
    std::optional<NotifDeltaResult> result;
    std::exception_ptr failure;
    try {
        if (!_billing) throw std::runtime_error("no billing client");
        result = co_await _billing->fetchNotifDelta();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _breadcrumb(QStringLiteral("delta probe failed — legacy tick"),
                    Json{{"error", toStd(describeException(failure))}, {"network", isNetworkClassifiedFailure(failure)}});
        co_return std::nullopt;
    }
    // The request may finish after a pause or account switch. Such a late answer must neither set
    // the cooldown nor feed its digests to a newer poll.
    if (!_live(hash, g)) {
        _breadcrumb(QStringLiteral("delta probe completed under stale scope"));
        co_return std::nullopt;
    }
    if (auto* protocol = std::get_if<NotifDeltaProtocolFailure>(&*result)) {
        _breadcrumb(QStringLiteral("delta protocol failure — no negative cache"), Json{{"reason", toStd(protocol->reason)}});
        co_return std::nullopt;
    }
    if (std::holds_alternative<NotifDeltaUnsupported>(*result)) {
        Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
        _unsupportedSince = clock.monotonicMs();
        _breadcrumb(QStringLiteral("delta unsupported — negative cache set"), Json{{"cooldownMinutes", 30}});
        co_return std::nullopt;
    }
    std::map<QString, QString> digests = std::get<NotifDeltaSupported>(*result).digests;
    co_return digests;
}

Task<QString> NotificationPollService::_pollCategoryWithDelta(QString category, bool notify,
                                                              std::optional<std::map<QString, QString>> digests, quint64 g,
                                                              QString hash) {
    std::optional<QString> remote;
    if (digests) {
        if (auto it = digests->find(category); it != digests->end()) remote = it->second;
    }
    // A category still waiting for its seed is never skipped, even when the server sent a digest
    // for it.
    const bool eligible = remote.has_value() && !_needsSeed.contains(category);
    const QString dKey = digestKey(category, hash);
    if (eligible) {
        const std::optional<QString> stored = _deps.store ? _deps.store->readString(dKey, QStringLiteral("notifDelta.read")) : std::nullopt;
        // Equal digests mean nothing changed, so the category is reported as empty without a
        // fetch. A quarantined digest is not believed even if it matches.
        if (stored == remote && !_quarantine.contains(quarantineKey(category, hash))) {
            _unchanged << category;
            co_return QStringLiteral("empty");
        }
        _changed << category;
        // The old digest goes before the poll runs. If the poll then fails or the app quits, no
        // baseline is left that could make the next probe skip unseen items.
        if (_live(hash, g)) _dropDigestBaseline(category, hash, true, stored, QStringLiteral("deltaChanged"));
    } else if (!_baselineCleared.contains(category) && _live(hash, g)) {
        // A full poll moves past the stored digest without updating it, so the digest is removed.
        // _baselineCleared limits this to one successful sweep per category until a digest is
        // stored again or the session state is reset.
        _dropDigestBaseline(category, hash, true, std::nullopt, QStringLiteral("legacySweep"));
    }
    QString result = co_await _pollCategory(category, notify, g, hash);
    if (eligible && result != QLatin1String("fail") && !_markerWriteFailed.contains(category) && _live(hash, g)) {
        // The digest saved is the one that came with the fetch, not the probe's. If the probe said
        // b2 but the data had moved to c3 by the fetch, c3 is stored and matches what was
        // processed.
        const auto fetched = _fetchedDigests.constFind(category);
        if (fetched == _fetchedDigests.constEnd()) {
            _breadcrumb(QStringLiteral("delta digest absent on fetch — nothing stored"),
                        Json{{"category", toStd(category)}, {"result", toStd(result)}});
        } else if (_deps.store && _deps.store->write(dKey, Json(toStd(*fetched)), QStringLiteral("notifDelta.advance"))) {
            _quarantine.remove(quarantineKey(category, hash));
            _baselineCleared.remove(category);
            _breadcrumb(QStringLiteral("delta advanced"), Json{{"category", toStd(category)}, {"result", toStd(result)}});
        } else {
            // After a rejected write the stored content is uncertain, so the shortcut stays off
            // for this category and account until a later write or removal succeeds.
            _quarantine.insert(quarantineKey(category, hash));
            _breadcrumb(QStringLiteral("delta advance write rejected"), Json{{"category", toStd(category)}}, true);
        }
    }
    co_return result;
}

void NotificationPollService::_dropDigestBaseline(const QString& category, const QString& hash, bool live,
                                                  std::optional<QString> storedDigest, const QString& trigger) {
    if (!live || !_deps.store) return;
    const QString dKey = digestKey(category, hash);
    const QString qKey = quarantineKey(category, hash);
    if (!storedDigest) {
        // No digest value in hand can mean that none exists or that reading failed, so presence is
        // asked for strictly. An unanswered check quarantines the key; a clear no counts as
        // already cleared.
        const std::optional<bool> present = _deps.store->hasDataStrict(dKey, QStringLiteral("notifDelta.") + trigger);
        if (!present) {
            _quarantine.insert(qKey);
            _breadcrumb(QStringLiteral("delta digest presence indeterminate — quarantined"),
                        Json{{"category", toStd(category)}, {"trigger", toStd(trigger)}}, true);
            return;
        }
        if (!*present) {
            _baselineCleared.insert(category);
            return;
        }
    }
    const bool removed = _deps.store->remove(dKey, QStringLiteral("notifDelta.invalidate"));
    if (removed) {
        _baselineCleared.insert(category);
        _quarantine.remove(qKey);
    } else {
        _quarantine.insert(qKey);
    }
    // A successful removal after a changed digest is routine and stays silent; other triggers and
    // refused removals leave a breadcrumb, the latter as a warning.
    if (!(removed && trigger == QLatin1String("deltaChanged")))
        _breadcrumb(QStringLiteral("delta digest invalidated"),
                    Json{{"category", toStd(category)}, {"trigger", toStd(trigger)}, {"removed", removed}}, !removed);
}

// Missing or blank digests are ignored, so an earlier value for the category is not overwritten by
// nothing.
void NotificationPollService::_recordFetchProjectionDigest(const QString& category, const std::optional<QString>& digest) {
    if (!digest) return;
    const QString trimmed = digest->trimmed();
    if (!trimmed.isEmpty()) _fetchedDigests[category] = trimmed;
}

// Passes no digest value, which forces the strict presence check, and does nothing once the scope
// has gone stale.
void NotificationPollService::_invalidateDigestAfterMarkSeen(const QString& category, const NotificationPollScope& scope) {
    _dropDigestBaseline(category, scope.accountHash, _scopeStillValid(scope.accountHash, scope.generation), std::nullopt,
                        QStringLiteral("markSeen"));
}

} // namespace qn

namespace qn {

// Returns null when no catalogue is set or it throws, and _coalescedTitle then uses its English
// texts, so a translation problem cannot stop a delivery.
std::unique_ptr<AppLocalizations> NotificationPollService::_l() const {
    if (!_deps.catalogue) return nullptr;
    try {
        return _deps.catalogue();
    } catch (...) {
        return nullptr;
    }
}

QString NotificationPollService::_coalescedTitle(NotificationCategory category, int count) const {
    const std::unique_ptr<AppLocalizations> l = _l();
    switch (category) {
    case NotificationCategory::ticketReplies:
        return l ? l->notificationsCoalescedTickets(count) : QStringLiteral("%1 new ticket replies").arg(count);
    case NotificationCategory::invoices:
        return l ? l->notificationsCoalescedInvoices(count) : QStringLiteral("%1 new invoices").arg(count);
    case NotificationCategory::announcements:
        return l ? l->notificationsCoalescedAnnouncements(count) : QStringLiteral("%1 new announcements").arg(count);
    case NotificationCategory::appUpdates: return QStringLiteral("%1 updates").arg(count);
    }
    return {};
}

} // namespace qn
