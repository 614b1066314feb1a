// One poll of the account: the categories in a fixed order against their seen markers, the
// failure streak, and the markers the account pages move. Markers only move forward: each write
// stores the larger of the stored and the new value, read and written with no wait between.
#include "core/async/spawn.h"
#include "core/time/required_clock.h"
#include "core/http/http_types.h"
#include "core/telemetry/telemetry.h"
#include "services/account/notification_poll_service.h"

#include "app_localizations.h"
#include "storage/safe_storage_service.h"

#include <QDebug>
#include <algorithm>

namespace qn {

namespace {

// Polls the signed-in account for ticket replies, invoices, announcements and app updates, and
// turns what lies beyond the stored markers into notifications and feed items. pollNow claims the
// poll token, may fetch delta digests, then runs the categories one after another and collects a
// result word from each. Those words drive the set of categories to seed and the failure streak.
// Account hash and generation are taken at the start and checked again after waits, because the
// scope can go stale while a coroutine is suspended. The account pages move the same markers
// through the methods at the end.
const QString kTickets = QStringLiteral("tickets");
const QString kInvoices = QStringLiteral("invoices");
const QString kAnnouncements = QStringLiteral("announcements");
const QString kUpdates = QStringLiteral("appUpdates");

// The account hash is the tail of the stored key, so two accounts on one device keep separate
// markers: prefix "notif_last_seen_invoice_id_" with hash "ab12" gives
// "notif_last_seen_invoice_id_ab12".
QString key(const char* prefix, const QString& hash) { return QString::fromLatin1(prefix) + hash; }

// These prefixes are part of the stored data. A changed prefix no longer finds the markers already
// written under the old one, and the accounts then look as if they had never been polled.
const char* const kTicketMarker = "notif_last_seen_ticket_reply_at_";
const char* const kInvoiceMarker = "notif_last_seen_invoice_id_";
const char* const kOverdueMarker = "notif_last_seen_invoice_overdue_set_";
const char* const kAnnouncementMarker = "notif_last_seen_announcement_id_";
const char* const kUpdateMarker = "notif_last_seen_update_version_";

// Unreadable text gives the same answer as a missing marker. _pollTickets then has no lower bound
// for replies, and _advanceTimeMarker writes a fresh value over the unreadable one.
std::optional<QDateTime> parseIsoOrNull(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

// Markers are written in UTC with milliseconds, so 14:00 at +02:00 is stored as 12:00:00.000Z and
// parseIsoOrNull reads back the same instant whatever zone the device is in later.
QString isoUtc(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// Takes a JSON integer as it is and otherwise tries the value's text, trimmed: " 42 " reads as 42,
// "42a" as nothing. The callers turn nothing into 0, which stands for no marker.
std::optional<qint64> storedInt(const std::optional<Json>& v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<qint64>();
    if (auto text = jsonText(*v)) {
        bool ok = false;
        const qint64 n = text->trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// Accepts both a JSON array and a string that holds one, so [3,7] and "[3,7]" both give {3, 7}.
// Elements that are not whole numbers are dropped one by one; a value that cannot be decoded gives
// the empty set, which makes each overdue invoice count as not yet seen.
QSet<qint64> decodeIntSet(const std::optional<Json>& stored) {
    QSet<qint64> out;
    if (!stored) return out;
    Json value = *stored;
    if (value.is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(value.get<std::string>()));
        if (!decoded) return out;
        value = *decoded;
    }
    if (!value.is_array()) return out;
    for (const Json& e : value) {
        if (e.is_number_integer()) {
            out.insert(e.get<qint64>());
        } else if (auto text = jsonText(e)) {
            bool ok = false;
            const qint64 v = text->trimmed().toLongLong(&ok);
            if (ok) out.insert(v);
        }
    }
    return out;
}

Json encodeIntSet(const QSet<qint64>& ids) {
    // A QSet has no defined iteration order. Sorting first makes equal sets produce equal JSON:
    // {9, 3} is written as [3,9] each time.
    QList<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    Json array = Json::array();
    for (qint64 id : sorted) array.push_back(id);
    return array;
}

Json resultMap(const std::map<QString, QString>& results) {
    Json out = Json::object();
    for (const auto& [k, v] : results) out[toStd(k)] = toStd(v);
    return out;
}

// Without saved settings announcements are off and the other categories on. That only decides what
// pollNow fetches, since its master switch is false without settings and nothing is notified. A
// category that matches none of the tests gets the app update switch.
bool switchOn(const std::optional<SavedSettings>& s, const QString& category) {
    if (category == kTickets) return s ? s->notifyTicketReplies : true;
    if (category == kInvoices) return s ? s->notifyInvoices : true;
    if (category == kAnnouncements) return s ? s->notifyAnnouncements : false;
    return s ? s->notifyAppUpdates : true;
}

// Gives the item a date in any case: missing or unreadable text becomes now. A blank between date
// and time is replaced by "T" before parsing, and text without an offset is read as local time and
// then converted to UTC.
QDateTime announcementDate(const std::optional<QString>& text, const QDateTime& now) {
    if (!text) return now;
    QString t = text->trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0 && !t.contains(QLatin1Char('T'))) t[blank] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(t, Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toUTC() : now;
}

} // namespace

// ---- markers -------------------------------------------------------------------------------------

bool NotificationPollService::_hasAnyMarker(const QString& hash) const {
    if (!_deps.store) return false;
    for (const char* marker : {kTicketMarker, kInvoiceMarker, kOverdueMarker, kAnnouncementMarker, kUpdateMarker}) {
        // A check that yields no answer counts as not found, so true is returned only for a marker
        // that is definitely there.
        if (_deps.store->hasDataStrict(key(marker, hash), QStringLiteral("hasAnyMarker")).value_or(false)) return true;
    }
    return false;
}

bool NotificationPollService::_writeMarker(const QString& k, const Json& value, const QString& caller, const QString& category) {
    const bool ok = _deps.store && _deps.store->write(k, value, caller);
    // A missing store and a refused write are handled alike: the category is noted in
    // _markerWriteFailed, which pollNow empties at the start of each poll, and a breadcrumb names
    // category and caller but not the value.
    if (!ok) {
        _markerWriteFailed.insert(category);
        _breadcrumb(QStringLiteral("marker write rejected"), Json{{"category", toStd(category)}, {"caller", toStd(caller)}}, true);
    }
    return ok;
}

bool NotificationPollService::_advanceTimeMarker(const QString& k, const QDateTime& value, const QString& caller,
                                                 const QString& category) {
    if (!_deps.store) return false;
    // The marker is read again here instead of using the one the poll started with. If the poll
    // began at 10:00 and found a reply from 10:05 while a page stored 10:10, the stored 10:10
    // stays and the call still reports success.
    const auto stored = parseIsoOrNull(_deps.store->readString(k, caller));
    if (stored && *stored >= value) return true;  // a page moved it further meanwhile
    return _writeMarker(k, Json(toStd(isoUtc(value))), caller, category);
}

bool NotificationPollService::_advanceIdMarker(const QString& k, qint64 value, const QString& caller, const QString& category) {
    if (!_deps.store) return false;
    // A missing or unreadable id counts as 0, so a value of 0 is never written and any positive id
    // replaces an unreadable one.
    const qint64 stored = storedInt(_deps.store->read(k, caller)).value_or(0);
    if (stored >= value) return true;
    return _writeMarker(k, Json(value), caller, category);
}

// ---- failures ------------------------------------------------------------------------------------

bool NotificationPollService::isNetworkClassifiedFailure(std::exception_ptr error) {
    // Rethrowing is the way to get the concrete type back out of an exception_ptr, so the pointer
    // must not be null. The exception's own verdict is used first, then the HTTP failure kind, and
    // the message text only where neither decides.
    try {
        std::rethrow_exception(error);
    } catch (const WHMCSException& e) {
        return e.isNetworkError();
    } catch (const HttpFailure& e) {
        switch (e.kind()) {
        case HttpFailureKind::connectionTimeout:
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::receiveTimeout:
        case HttpFailureKind::badCertificate:
        case HttpFailureKind::connectionError: return true;
        // A bad response means that a server did answer, and a cancelled request says nothing
        // about the connection. Both therefore stay eligible for the failure warning.
        case HttpFailureKind::badResponse:
        case HttpFailureKind::cancelled: return false;
        default:
            // For the remaining kinds the outer and the inner message are joined, so a transport
            // phrase in either of them is enough.
            return WHMCSService::isTransportLevelHttpMessage(e.message() + QLatin1Char(' ') +
                                                             (e.inner() ? e.inner()->message : QString()));
        }
    } catch (...) {
        const QString text = describeException(std::current_exception());
        return text.contains(QLatin1String("No working API path available")) || WHMCSService::isTransportLevelHttpMessage(text);
    }
}

bool NotificationPollService::shouldEmitConsecutiveFailureWarning(int failureCount, const QStringList& failedCategories,
                                                                  bool alreadyWarned, const QHash<QString, bool>& credentialStandDown,
                                                                  const QHash<QString, bool>& networkClassified) {
    // Warns once per streak, from the fifth failed poll on, and only if at least one failed
    // category has no explanation. With five failures, tickets standing down and invoices marked
    // as network, nothing is sent; if invoices has no such mark, the warning goes out. A category
    // absent from both maps counts as unexplained.
    if (failedCategories.isEmpty() || failureCount < 5 || alreadyWarned) return false;
    return std::any_of(failedCategories.begin(), failedCategories.end(), [&](const QString& c) {
        return !credentialStandDown.value(c, false) && !networkClassified.value(c, false);
    });
}

void NotificationPollService::_recordCategoryFailure(const QString& category, std::exception_ptr error) {
    _failurePhase[category] = QStringLiteral("fetch");
    bool standDown = false;
    bool credentialsRejected = false;
    std::optional<TicketCredentialTeardownResult> teardown;
    try {
        std::rethrow_exception(error);
    } catch (const WHMCSException& e) {
        if (e.code() == QLatin1String("loginCredentialsChanged")) {
            // A rejected login stands the category down only when the forced sign-out reported
            // completion. With any other result, or none, standDown stays false and the failure
            // can still lead to the warning.
            credentialsRejected = true;
            teardown = e.teardownResult();
            standDown = teardown == TicketCredentialTeardownResult::completed;
        }
    } catch (...) {
    }
    _credentialStandDown[category] = standDown;
    // Must follow the teardown check: a completed stand-down is already an explanation of its own,
    // so the error is not classified a second time as a network failure.
    _networkClassified[category] = standDown ? false : isNetworkClassifiedFailure(error);
    if (standDown) {
        qInfo().noquote() << "🔐 Notification poll (" + category +
                                 "): session invalidated — stored credentials were rejected; polling stands down until next login";
    } else if (credentialsRejected) {
        qWarning().noquote() << "⛔ Notification poll (" + category +
                                    "): credentials were rejected but the forced sign-out did NOT confirm completion (" +
                                    (teardown ? QString::number(int(*teardown)) : QStringLiteral("no result")) +
                                    ") — treating this as an unexplained failure so it still raises a warning";
    }
}

void NotificationPollService::_recordCategoryDeliveryFailure(const QString& category) {
    // Sets the phase and nothing else. A delivery failure brings no stand-down or network mark, so
    // shouldEmitConsecutiveFailureWarning treats it as unexplained.
    _failurePhase[category] = QStringLiteral("delivery");
}

// ---- the poll ----------------------------------------------------------------------------------

Task<bool> NotificationPollService::pollNow(bool seedOnly) {
    // The refusals below return false before any state of a poll is touched. They leave the
    // results, the seed set and the failure streak as they were, and a poll already running keeps
    // its token.
    if (!_initialized) {
        _breadcrumb(QStringLiteral("pollNow skipped — not initialized"));
        co_return false;
    }
    if (!_activeHash) {
        _breadcrumb(QStringLiteral("pollNow skipped — no active user"));
        co_return false;
    }
    if (_pollToken) {
        _breadcrumb(QStringLiteral("pollNow skipped — already polling"));
        co_return false;
    }
    if (_deps.vpnState && _deps.vpnState->value() == VpnConnectionState::connecting) {
        _breadcrumb(QStringLiteral("pollNow skipped — vpn connecting"));
        co_return false;
    }
    const quint64 g = _generation;
    const QString hash = *_activeHash;
    // There is no wait between the token check above and this line, so a second pollNow on the
    // same thread cannot slip in between. The containers cleared next describe one poll and must
    // be empty before a category writes to them.
    _pollToken = g;
    _results.clear();
    _failed.clear();
    _networkClassified.clear();
    _credentialStandDown.clear();
    _failurePhase.clear();
    _markerWriteFailed.clear();
    _fetchedDigests.clear();
    _changed.clear();
    _unchanged.clear();
    const std::optional<SavedSettings> settings = _currentSettings();
    // With notifications switched off, or no settings loaded, the categories are still fetched and
    // their markers still move. Switching notifications on later therefore does not announce what
    // arrived in the meantime.
    const bool master = settings && settings->osNotificationsEnabled;
    // One category waiting for its seed makes the loop visit switched-off ones too, but silently.
    // With invoices waiting, tickets on and announcements off, tickets may notify while invoices
    // and announcements only set their markers.
    const bool seedMode = seedOnly || !_needsSeed.isEmpty();
    const QStringList categories{kTickets, kInvoices, kAnnouncements, kUpdates};

    std::optional<std::map<QString, QString>> digests;
    if (!seedOnly && _deltaFastPathEnabled() && !_deltaCooldownActive()) {
        bool wanted = false;
        for (const QString& c : {kTickets, kInvoices, kAnnouncements}) {
            // The digest probe is made only if some category could use its answer. One that still
            // needs its seed does not count, and app updates take no part in the probe.
            if ((seedMode || switchOn(settings, c)) && !_needsSeed.contains(c)) wanted = true;
        }
        if (wanted) {
            digests = co_await _fetchDeltaDigests(g, hash);
            if (!_live(hash, g)) {
                _breadcrumb(QStringLiteral("poll aborted — stale scope after delta probe"));
                // The token is cleared only while it still holds this poll's generation, so a poll
                // that has since started for a newer generation keeps its own.
                if (_pollToken == g) _pollToken.reset();
                co_return false;
            }
        }
    }

    bool failed = false;
    try {
        for (const QString& category : categories) {
            if (!seedMode && !switchOn(settings, category)) continue;
            // All conditions must hold before anything is shown. When one fails, the category
            // method still runs with notify false and brings its marker up to date.
            const bool notify = !seedOnly && master && !_needsSeed.contains(category) && switchOn(settings, category);
            QString result;
            if (category == kUpdates) {
                result = co_await _pollUpdates(notify, g, hash);
            } else {
                result = co_await _pollCategoryWithDelta(category, notify, digests, g, hash);
            }
            _results[category] = result;
            // A failing category answers with a word instead of throwing, so the ones after it
            // still get their turn. An exception that does escape ends the loop, and the
            // categories not reached keep their seed state because they have no result.
            if (result == QLatin1String("fail")) {
                failed = true;
                _failed << category;
            }
        }
    } catch (...) {
        failed = true;
        // This name is not one of the four categories, so it never enters _needsSeed. Its explicit
        // false network mark lets a lasting streak of such errors reach the warning.
        _failed << QStringLiteral("uncaught");
        _networkClassified[QStringLiteral("uncaught")] = false;
        _failurePhase[QStringLiteral("uncaught")] = QStringLiteral("uncaught");
        const QString error = describeException(std::current_exception());
        _breadcrumb(QStringLiteral("pollNow uncaught"), Json{{"error", toStd(error)}}, true);
        qWarning().noquote() << "[NotificationPollService] pollNow error:" << error;
    }

    if (!_changed.isEmpty() || !_unchanged.isEmpty()) {
        if (_changed.isEmpty())
            _breadcrumb(QStringLiteral("delta unchanged-all"), Json{{"categories", toStd(_unchanged.join(QLatin1Char(',')))}});
        else
            _breadcrumb(QStringLiteral("delta hit"), Json{{"changed", toStd(_changed.join(QLatin1Char(',')))},
                                                          {"unchanged", toStd(_unchanged.isEmpty() ? QStringLiteral("none")
                                                                                                   : _unchanged.join(QLatin1Char(',')))}});
    }

    // A poll whose account or generation has changed must not write into the seed set, the streak
    // or the completion time, which by now belong to the new scope.
    if (_live(hash, g)) {
        for (const QString& c : categories) {
            // A failed category is seeded on its next successful run instead of notifying. If
            // invoices fails at marker 40 and the next fetch finds 43, then 43 is stored silently
            // and the category leaves the set; invoice 44 is the next to be announced. Categories
            // that were skipped keep their state.
            if (_failed.contains(c)) _needsSeed.insert(c);
            else if (_results.count(c)) _needsSeed.remove(c);
        }
        if (failed) {
            // The streak counts polls, not categories: three categories failing in one poll add
            // one. A single poll without failures resets both the count and the warned flag.
            ++_consecutiveFailures;
            if (shouldEmitConsecutiveFailureWarning(_consecutiveFailures, _failed, _failureWarned, _credentialStandDown,
                                                    _networkClassified)) {
                _failureWarned = true;
                if (_deps.telemetry) {
                    QStringList network;
                    QStringList phases;
                    for (const QString& c : _failed) {
                        if (_networkClassified.value(c, false)) network << c;
                        // The pairs read like "tickets:fetch,appUpdates:unclassified". The last
                        // word appears when a category failed without recording a phase, as
                        // _pollUpdates does when its version check throws.
                        phases << c + QLatin1Char(':') + _failurePhase.value(c, QStringLiteral("unclassified"));
                    }
                    const QString failedText = _failed.join(QLatin1Char(','));
                    // The three values are captured by copy because the callback may run after
                    // this coroutine has finished and its locals are gone.
                    ScopeCallback withScope = [failedText, network, phases](TelemetryScope& scope) {
                        scope.setTag(QStringLiteral("notif.failed_categories"), failedText);
                        scope.setTag(QStringLiteral("notif.network_classified_categories"), network.join(QLatin1Char(',')));
                        scope.setTag(QStringLiteral("notif.failure_phases"), phases.join(QLatin1Char(',')));
                    };
                    spawn(QStringLiteral("NotificationPollService.failureWarning"),
                          _deps.telemetry->captureMessage(
                              QStringLiteral("NotificationPollService: %1 consecutive poll failures").arg(_consecutiveFailures),
                              TelemetryLevel::warning, std::move(withScope)));
                }
            }
            _breadcrumb(QStringLiteral("poll fail"), resultMap(_results), true);
        } else {
            _consecutiveFailures = 0;
            _failureWarned = false;
            _breadcrumb(QStringLiteral("poll ok"), resultMap(_results));
        }
        Clock& clock = requiredClock(_deps.clock, "NotificationPollService");
        // Monotonic time is used so that a change of the device clock does not distort the time
        // since the last poll. It is set after failed polls as well.
        _lastPollCompletedAt = clock.monotonicMs();
    } else {
        _breadcrumb(QStringLiteral("poll completed under stale scope — skipped accounting"), resultMap(_results));
    }
    if (_pollToken == g) _pollToken.reset();
    co_return !failed;
}

Task<QString> NotificationPollService::_pollCategory(QString category, bool notify, quint64 generation, QString hash) {
    // App updates never come through here, since pollNow calls _pollUpdates itself. Anything that
    // is neither tickets nor invoices is handled as announcements.
    if (category == kTickets) {
        QString r = co_await _pollTickets(notify, generation, hash);
        co_return r;
    }
    if (category == kInvoices) {
        QString r = co_await _pollInvoices(notify, generation, hash);
        co_return r;
    }
    QString r = co_await _pollAnnouncements(notify, generation, hash);
    co_return r;
}

// ---- categories ----------------------------------------------------------------------------------

Task<QString> NotificationPollService::_pollTickets(bool notify, quint64 g, QString hash) {
    std::optional<WhmcsTicketListResult> list;
    try {
        // Thrown inside the try so that a missing client takes the same path as a failed fetch: it
        // is recorded with its phase and answered with "fail".
        if (!_billing) throw std::runtime_error("no billing client");
        list = co_await _billing->fetchTickets(25);
    } catch (...) {
        _recordCategoryFailure(kTickets, std::current_exception());
        co_return QStringLiteral("fail");
    }
    _recordFetchProjectionDigest(kTickets, list->projectionDigest);
    // The account may have changed during the fetch. The list then belongs to someone else's scope
    // and is dropped as "empty", which does not count as a failure.
    if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
    const QString markerKey = key(kTicketMarker, hash);
    const auto m = parseIsoOrNull(_deps.store ? _deps.store->readString(markerKey, QStringLiteral("pollTickets")) : std::nullopt);
    std::optional<QDateTime> newest = m;
    QList<Item> items;
    const std::unique_ptr<AppLocalizations> l = _l();
    for (const WhmcsTicketSummary& t : list->tickets) {
        if (!t.lastReply) continue;
        const QDateTime at = *t.lastReply;
        // The newest time is taken over all tickets with a reply, whatever their status, while
        // only answered ones become items. With the marker at 10:00, an answered ticket at 10:05
        // and an open one at 10:20, one item is made and the marker goes to 10:20.
        if (!newest || *newest < at) newest = at;
        if ((!m || *m < at) && t.status.trimmed().toLower() == QLatin1String("answered")) {
            const QString subject = t.subject.trimmed();
            const QString id = QString::number(t.id);
            const QString title = l ? l->notificationsTicketReplyTitle(id) : QStringLiteral("New reply on ticket #") + id;
            const QString blank = l ? l->notificationsTicketReplyBody() : QStringLiteral("Tap to view the ticket");
            items.append(Item{title, subject.isEmpty() ? blank : subject, id, at.toUTC()});
        }
    }
    const bool advances = newest && (!m || *m < *newest);
    if (!notify) {
        if (advances) {
            if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
            _advanceTimeMarker(markerKey, *newest, QStringLiteral("pollTickets.seed"), kTickets);
        }
        co_return QStringLiteral("seed");
    }
    if (!items.isEmpty()) {
        QList<NotificationFeedItem> feed;
        // Delivery comes before the feed and the marker. If it fails or the scope goes stale, the
        // method returns with the marker untouched, so no reply is marked as seen on the strength
        // of a notification that was not delivered.
        const Delivery d = co_await _deliver(NotificationCategory::ticketReplies, items, g, hash, &feed);
        if (d == Delivery::failed) {
            _recordCategoryDeliveryFailure(kTickets);
            co_return QStringLiteral("fail");
        }
        if (d == Delivery::stale) co_return QStringLiteral("empty");
        _appendFeedItemsBestEffort(feed, g, hash);
        if (newest && _scopeStillValid(hash, g)) _advanceTimeMarker(markerKey, *newest, QStringLiteral("pollTickets.advance"), kTickets);
        co_return QStringLiteral("fired");
    }
    // Reached when newer replies exist but none is answered. Moving the marker here keeps them
    // from being compared again on later polls.
    if (advances && _scopeStillValid(hash, g)) _advanceTimeMarker(markerKey, *newest, QStringLiteral("pollTickets.advance"), kTickets);
    co_return QStringLiteral("empty");
}

Task<QString> NotificationPollService::_pollInvoices(bool notify, quint64 g, QString hash) {
    std::optional<WhmcsInvoiceListResult> list;
    try {
        if (!_billing) throw std::runtime_error("no billing client");
        list = co_await _billing->fetchInvoices(25, 1);
    } catch (...) {
        _recordCategoryFailure(kInvoices, std::current_exception());
        co_return QStringLiteral("fail");
    }
    _recordFetchProjectionDigest(kInvoices, list->projectionDigest);
    if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
    const QString idKey = key(kInvoiceMarker, hash);
    const QString setKey = key(kOverdueMarker, hash);
    const QString readCaller = QStringLiteral("pollInvoices");
    const qint64 m = _deps.store ? storedInt(_deps.store->read(idKey, readCaller)).value_or(0) : 0;
    const QSet<qint64> seenOverdue = _deps.store ? decodeIntSet(_deps.store->read(setKey, readCaller)) : QSet<qint64>();
    qint64 maxId = m;
    QSet<qint64> overdue;
    QList<Item> created;
    QList<Item> newlyOverdue;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(requiredClock(_deps.clock, "NotificationPollService").epochMs(), QTimeZone::utc());
    const std::unique_ptr<AppLocalizations> l = _l();
    const QString tapText = l ? l->notificationsInvoiceBody() : QString();
    for (const WhmcsInvoiceSummary& inv : list->invoices) {
        maxId = std::max(maxId, inv.id);
        const QString id = QString::number(inv.id);
        // Without a catalogue (or an empty text) the body is the amount.
        const QString body = tapText.isEmpty() ? inv.formattedTotal() : tapText;
        // Without a stored id there is no baseline, so no invoice is called new. With m at 40 and
        // ids 39, 41 and 43, the last two become items and maxId ends at 43.
        if (m > 0 && inv.id > m)
            created.append(Item{l ? l->notificationsInvoiceCreatedTitle(id) : QStringLiteral("New invoice #") + id, body, id,
                                inv.createdAt ? inv.createdAt->toUTC() : now});
        if (inv.status.trimmed().toLower() == QLatin1String("overdue")) {
            overdue.insert(inv.id);
            // This test is independent of the one for new invoices, so an invoice that is both new
            // and overdue yields one item in each list.
            if (!seenOverdue.contains(inv.id))
                newlyOverdue.append(Item{l ? l->notificationsInvoiceOverdueTitle(id) : QStringLiteral("Invoice #%1 overdue").arg(id), body, id,
                                         inv.dueDate ? inv.dueDate->toUTC() : (inv.createdAt ? inv.createdAt->toUTC() : now)});
        }
    }
    const QString seedCaller = notify ? QStringLiteral("pollInvoices.advance") : QStringLiteral("pollInvoices.seed");
    // Both markers move together. If {5, 8} was stored and 8 and 9 are overdue now, 9 is announced
    // and {8, 9} is written; 5 is forgotten and would be announced on falling overdue again.
    auto writeMarkers = [&]() {
        _advanceIdMarker(idKey, maxId, seedCaller, kInvoices);
        // The poll replaces the set with what is overdue now: a paid invoice that falls overdue
        // again is announced again.
        _writeMarker(setKey, encodeIntSet(overdue), seedCaller, kInvoices);
    };
    if (!notify) {
        if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
        writeMarkers();
        co_return QStringLiteral("seed");
    }
    if (!created.isEmpty() || !newlyOverdue.isEmpty()) {
        QList<NotificationFeedItem> feed;
        // New and overdue invoices are delivered as two batches that share one feed list. The feed
        // is appended and the markers are written only after each non-empty batch has gone
        // through; a failure in either returns earlier.
        if (!created.isEmpty()) {
            const Delivery d = co_await _deliver(NotificationCategory::invoices, created, g, hash, &feed);
            if (d == Delivery::failed) {
                _recordCategoryDeliveryFailure(kInvoices);
                co_return QStringLiteral("fail");
            }
            if (d == Delivery::stale) co_return QStringLiteral("empty");
        }
        if (!newlyOverdue.isEmpty()) {
            const Delivery d = co_await _deliver(NotificationCategory::invoices, newlyOverdue, g, hash, &feed);
            if (d == Delivery::failed) {
                _recordCategoryDeliveryFailure(kInvoices);
                co_return QStringLiteral("fail");
            }
            if (d == Delivery::stale) co_return QStringLiteral("empty");
        }
        _appendFeedItemsBestEffort(feed, g, hash);
        if (_scopeStillValid(hash, g)) writeMarkers();
        co_return QStringLiteral("fired");
    }
    // Runs even when there is nothing to announce, because invoices no longer overdue still have
    // to leave the stored set.
    if (_scopeStillValid(hash, g)) writeMarkers();
    co_return QStringLiteral("empty");
}

Task<QString> NotificationPollService::_pollAnnouncements(bool notify, quint64 g, QString hash) {
    std::optional<AnnouncementsList> list;
    try {
        if (!_billing) throw std::runtime_error("no billing client");
        list = co_await _billing->getAllAnnouncements(std::nullopt);
    } catch (...) {
        _recordCategoryFailure(kAnnouncements, std::current_exception());
        co_return QStringLiteral("fail");
    }
    for (const QString& reason : list->skippedVersions)
        _breadcrumb(QStringLiteral("announcement version skipped"), Json{{"reason", toStd(reason)}}, true);
    _recordFetchProjectionDigest(kAnnouncements, list->projectionDigest);
    if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
    const QString markerKey = key(kAnnouncementMarker, hash);
    const qint64 m = _deps.store ? storedInt(_deps.store->read(markerKey, QStringLiteral("pollAnnouncements"))).value_or(0) : 0;
    std::map<qint64, WHMCSAnnouncement> groups;  // group id -> its member with the lowest id
    for (const WHMCSAnnouncement& a : list->announcements.value_or(QList<WHMCSAnnouncement>())) {
        if (!a.published) continue;
        const qint64 group = announcementGroupId(a);
        auto it = groups.find(group);
        // A group gives one notification, represented by its member with the lowest id whatever
        // the order of the list: members 12 and 9 of group 7 show the title of 9. Unpublished
        // members were skipped before and cannot represent it.
        if (it == groups.end() || a.id < it->second.id) groups[group] = a;
    }
    qint64 maxGroup = m;
    QList<Item> items;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(requiredClock(_deps.clock, "NotificationPollService").epochMs(), QTimeZone::utc());
    const std::unique_ptr<AppLocalizations> l = _l();
    const QString tapText = l ? l->notificationsAnnouncementBody() : QStringLiteral("Tap to read");
    for (const auto& [group, a] : groups) {
        maxGroup = std::max(maxGroup, group);
        // The marker holds group ids, not announcement ids. With no marker, m is 0 and each
        // positive group passes, so it is the seed run that keeps a new account from being told of
        // all of them.
        if (group <= m) continue;
        const QString title = a.title.trimmed();
        items.append(Item{title.isEmpty() ? QStringLiteral("New announcement") : title, tapText,
                          QString::number(group), announcementDate(a.dateCreated, now)});
    }
    if (!notify) {
        if (maxGroup > m) {
            if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
            _advanceIdMarker(markerKey, maxGroup, QStringLiteral("pollAnnouncements.seed"), kAnnouncements);
        }
        co_return QStringLiteral("seed");
    }
    // No items means that no group lies above m, so maxGroup still equals m and there is no marker
    // to move.
    if (items.isEmpty()) co_return QStringLiteral("empty");
    QList<NotificationFeedItem> feed;
    const Delivery d = co_await _deliver(NotificationCategory::announcements, items, g, hash, &feed);
    if (d == Delivery::failed) {
        _recordCategoryDeliveryFailure(kAnnouncements);
        co_return QStringLiteral("fail");
    }
    if (d == Delivery::stale) co_return QStringLiteral("empty");
    _appendFeedItemsBestEffort(feed, g, hash);
    if (maxGroup > m && _scopeStillValid(hash, g))
        _advanceIdMarker(markerKey, maxGroup, QStringLiteral("pollAnnouncements.advance"), kAnnouncements);
    co_return QStringLiteral("fired");
}

Task<QString> NotificationPollService::_pollUpdates(bool notify, quint64 g, QString hash) {
    const QString markerKey = key(kUpdateMarker, hash);
    const QString stored = _deps.store ? _deps.store->readString(markerKey, QStringLiteral("pollUpdates")).value_or(QString()) : QString();
    // Without an update source there is nothing to compare. Answering "empty" keeps the category
    // out of the failure streak.
    if (!_deps.updates) co_return QStringLiteral("empty");
    std::optional<QString> version;
    try {
        version = co_await _deps.updates->peekNotifiableUpdateVersion();
    } catch (...) {
        co_return QStringLiteral("fail");
    }
    if (!notify) {
        if (!_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
        if (version && !version->isEmpty() && *version != stored)
            _writeMarker(markerKey, Json(toStd(*version)), QStringLiteral("pollUpdates.seed"), kUpdates);
        co_return QStringLiteral("seed");
    }
    // Versions are compared for equality, not order, so any version text that differs from the
    // stored one counts as new.
    if (!version || version->isEmpty() || *version == stored || !_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(requiredClock(_deps.clock, "NotificationPollService").epochMs(), QTimeZone::utc());
    QList<NotificationFeedItem> feed;
    const std::unique_ptr<AppLocalizations> l = _l();
    // Release tags read "v2.0.0"; the title puts its own "v" before the number.
    const QString shown = version->size() > 1 && (version->front() == u'v' || version->front() == u'V') && version->at(1).isDigit()
                              ? version->mid(1)
                              : *version;
    // Only the title uses the shortened number. For "v2.0.0" it shows 2.0.0 while the item keeps
    // the full tag as its id; a tag such as "vista", with no digit after the "v", stays whole.
    const QList<Item> items{Item{l ? l->notificationsUpdateAvailableTitle(shown) : QStringLiteral("Update available v") + shown,
                                 l ? l->notificationsUpdateAvailableBody() : QStringLiteral("Tap to install"), *version, now}};
    const Delivery d = co_await _deliver(NotificationCategory::appUpdates, items, g, hash, &feed);
    if (d == Delivery::failed) {
        _recordCategoryDeliveryFailure(kUpdates);
        co_return QStringLiteral("fail");
    }
    if (d == Delivery::stale || !_scopeStillValid(hash, g)) co_return QStringLiteral("empty");
    _appendFeedItemsBestEffort(feed, g, hash);
    // Reached only after a successful delivery in a scope that still holds. The marker keeps the
    // full tag because the next poll compares it with the full tag again.
    _deps.updates->markUpdateNotified(*version);
    if (_deps.store) _deps.store->write(markerKey, Json(toStd(*version)), QStringLiteral("pollUpdates.advance"));
    co_return QStringLiteral("fired");
}

// ---- seen markers from the account pages ---------------------------------------------------------

Task<> NotificationPollService::markTicketsSeen(QDateTime latestReply, NotificationPollScope scope) {
    // The scope comes from the page along with the time, so a page that was opened for an earlier
    // account or generation cannot move the present one's marker.
    if (!_scopeStillValid(scope.accountHash, scope.generation) || !_deps.store) co_return;
    const QString k = key(kTicketMarker, scope.accountHash);
    const QString caller = QStringLiteral("markTicketsSeen");
    const auto stored = parseIsoOrNull(_deps.store->readString(k, caller));
    // Only a strictly later reply is written. Opening the page again with nothing new touches
    // neither the marker nor the digest, and the digest is invalidated only after a write that
    // landed.
    if (stored && !(latestReply > *stored)) co_return;
    if (_deps.store->write(k, Json(toStd(isoUtc(latestReply))), caller)) _invalidateDigestAfterMarkSeen(kTickets, scope);
}

Task<> NotificationPollService::markInvoicesSeen(qint64 highestId, NotificationPollScope scope, QSet<qint64> overdueIds) {
    if (!_scopeStillValid(scope.accountHash, scope.generation) || !_deps.store) co_return;
    const QString caller = QStringLiteral("markInvoicesSeen");
    const QString idKey = key(kInvoiceMarker, scope.accountHash);
    const qint64 stored = storedInt(_deps.store->read(idKey, caller)).value_or(0);
    if (stored < highestId) {
        if (_deps.store->write(idKey, Json(highestId), caller)) _invalidateDigestAfterMarkSeen(kInvoices, scope);
    }
    // The overdue ids are handled even when the highest id did not advance, since a known invoice
    // can fall overdue later. An empty set means that there is nothing to add, not that the stored
    // set should be emptied.
    if (overdueIds.isEmpty() || !_scopeStillValid(scope.accountHash, scope.generation)) co_return;
    const QString setCaller = QStringLiteral("markInvoicesSeen.overdue");
    const QString setKey = key(kOverdueMarker, scope.accountHash);
    const QSet<qint64> storedSet = decodeIntSet(_deps.store->read(setKey, setCaller));
    QSet<qint64> merged = storedSet;
    // The page only adds to the set; removing ids is left to the poll. Stored {5, 8} and a page
    // showing {8, 9} give {5, 8, 9}, which is larger and gets written, while a page showing only
    // {8} changes nothing and writes nothing.
    merged.unite(overdueIds);
    if (merged.size() > storedSet.size() && _deps.store->write(setKey, encodeIntSet(merged), setCaller))
        _invalidateDigestAfterMarkSeen(kInvoices, scope);
}

Task<> NotificationPollService::markAnnouncementsSeen(qint64 groupId, NotificationPollScope scope) {
    if (!_scopeStillValid(scope.accountHash, scope.generation) || !_deps.store) co_return;
    const QString caller = QStringLiteral("markAnnouncementsSeen");
    const QString k = key(kAnnouncementMarker, scope.accountHash);
    const qint64 stored = storedInt(_deps.store->read(k, caller)).value_or(0);
    // The comparison guards the write, so an older group opened after a newer one leaves the
    // marker where it is.
    if (stored < groupId && _deps.store->write(k, Json(groupId), caller)) _invalidateDigestAfterMarkSeen(kAnnouncements, scope);
}

} // namespace qn
