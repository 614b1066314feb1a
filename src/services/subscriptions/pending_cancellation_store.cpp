/*
 * Persists cancellation verdicts per account in a single key-value record and reads back those of
 * the signed-in account. The record maps an account hash to a time "t" and "entries", which map
 * service ids to a verdict "v" and its own "t". Writers queue on one mutex and are dropped if the
 * session generation changes while they wait; a reader first passes through the same mutex to see
 * earlier writes. Exceptions from the store or the identity lookup are logged and end as nothing
 * written or nothing known.
 */
#include "services/subscriptions/pending_cancellation_store.h"

#include "core/async/with_timeout.h"
#include "core/crypto/crypto.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "storage/key_value_store.h"
#include "storage/storage_retry_utils.h"

#include "core/log/log.h"

#include <algorithm>
#include <vector>

namespace qn {

namespace {

const QString kLog = QStringLiteral("Pending cancellation store: ");

// Account records and single entries both carry "t", so this serves both. Anything but an integer
// time gives none, and callers then drop the record.
std::optional<qint64> integerT(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto t = record.find("t");
    if (t == record.end() || !t->is_number_integer()) return std::nullopt;
    return jsonInteger(*t);
}

// Lists the ids without their verdicts, for example "[12, 40]".
QString idList(const std::map<qint64, bool>& verdicts) {
    QStringList ids;
    for (const auto& [id, v] : verdicts) ids << QString::number(id);
    return QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// The clock is held by reference and must outlive this object.
PendingCancellationStore::PendingCancellationStore(StoreSource store, Clock& clock, EmailReader email, SessionGeneration generation)
    : _store(std::move(store)), _clock(clock), _email(std::move(email)), _generation(std::move(generation)) {}

// Asks the source on each call because the store may not exist yet. It throws when the store is
// not ready, so call it inside a try block, as the read and write paths do.
KeyValueStore& PendingCancellationStore::store() const {
    KeyValueStore* kv = _store ? _store() : nullptr;
    if (!kv || !kv->isInitialized()) throw std::runtime_error("the key-value store is not ready");
    return *kv;
}

// Addresses that differ in case or outer spaces give the same identity. The first 32 of the
// digest's 64 hex digits are kept, which is 128 bits. Changing the prefix, the normalisation or
// the length would leave the records already on a device unreachable.
QString PendingCancellationStore::accountIdentity(const QString& email) {
    const QByteArray digest = crypto::sha256(("quorbixnet.pending_cancellation.v1:" + email.trimmed().toLower()).toUtf8());
    return QString::fromLatin1(digest.toHex().left(32));
}

// A timeout, an exception and a blank address all end as no identity, and callers then neither
// read nor write.
Task<std::optional<QString>> PendingCancellationStore::identity() {
    std::optional<QString> email;
    try {
        // Two optionals are nested: the outer one is empty on a timeout, the inner one when no
        // e-mail is stored.
        const std::optional<std::optional<QString>> answer = co_await withTimeout(_email(), kIdentityReadMs, _clock);
        if (!answer) {
            log::warn(kLog + "could not read the account identity (timed out) — treating the record as another account's");
            co_return std::nullopt;
        }
        email = *answer;
    } catch (const std::exception& e) {
        log::warn(kLog + "could not read the account identity (" + QString::fromUtf8(e.what()) +
                  ") — treating the record as another account's");
        co_return std::nullopt;
    }
    if (!email || email->trimmed().isEmpty()) co_return std::nullopt;
    co_return accountIdentity(*email);
}

Task<> PendingCancellationStore::write(qint64 serviceId, bool pending) {
    std::map<qint64, bool> one{{serviceId, pending}};
    co_await writeAll(std::move(one));
}

Task<> PendingCancellationStore::writeAll(std::map<qint64, bool> verdicts) {
    if (verdicts.empty()) co_return;
    // Captured before waiting for the lock. Taken afterwards, a write that queued across a
    // sign-out would carry the new session's generation and could be filed under the wrong
    // account.
    const quint64 captured = _generation();
    const AsyncMutex::Lock lock = co_await _chain.lock();
    // The lock lives until this call completes, so two writers cannot interleave their read, merge
    // and store of the shared record.
    co_await writeLocked(std::move(verdicts), captured);
}

// The caller must hold _chain.
Task<> PendingCancellationStore::writeLocked(std::map<qint64, bool> verdicts, quint64 generation) {
    const auto count = verdicts.size();
    try {
        if (_generation() != generation) {
            log::info(kLog + QStringLiteral("DISCARDING %1 verdict(s) from auth generation %2 — the session is now %3")
                                 .arg(count)
                                 .arg(generation)
                                 .arg(_generation()));
            co_return;
        }
        const std::optional<QString> account = co_await identity();
        if (!account) {
            log::info(kLog + QStringLiteral("no readable account identity — not persisting %1 verdict(s)").arg(count));
            co_return;
        }
        // Checked again because the identity lookup suspends: after a session change in that time,
        // the identity may belong to another account than the verdicts.
        if (_generation() != generation) {
            log::info(kLog + QStringLiteral("DISCARDING %1 verdict(s) — the session changed while the account identity was being read").arg(count));
            co_return;
        }
        const qint64 now = _clock.epochMs();
        const std::optional<Json> stored = store().read(QString::fromLatin1(kKey));
        Json root = Json::object();
        if (stored && stored->is_object()) {
            for (auto it = stored->begin(); it != stored->end(); ++it) {
                const std::optional<qint64> t = integerT(it.value());
                // Prunes the records of all accounts: one without a time, past the horizon or
                // stamped over a day ahead of the clock is left out of the rewritten root.
                if (t && now - *t <= kHorizonMs && *t - now <= kFutureToleranceMs) root[it.key()] = it.value();
            }
        }
        const std::string key = toStd(*account);
        Json entries = Json::object();
        if (root.contains(key)) {
            const Json* old = readObject(root[key], "entries");
            if (old) {
                for (auto it = old->begin(); it != old->end(); ++it) {
                    const std::optional<qint64> t = integerT(it.value());
                    // Old entries of this account are pruned while merging, and the survivors keep
                    // their own time rather than being renewed.
                    if (!t || now - *t > kHorizonMs) continue;
                    const auto v = it.value().find("v");
                    entries[it.key()] = Json{{"v", v != it.value().end() ? *v : Json()}, {"t", *t}};
                }
            }
        }
        // New verdicts go in after the stored ones and so replace them: a stored false for service
        // 7 becomes true if the new map says true.
        for (const auto& [id, pending] : verdicts) entries[std::to_string(id)] = Json{{"v", pending}, {"t", now}};
        root[key] = Json{{"t", now}, {"entries", entries}};
        if (root.size() > size_t(kMaxAccounts)) {
            // Sorts newest first and erases everything after the fifth. With six accounts, the one
            // with the smallest "t" goes. The keys are collected beforehand so that root is not
            // changed while it is being iterated.
            std::vector<std::pair<qint64, std::string>> byAge;
            for (auto it = root.begin(); it != root.end(); ++it) byAge.emplace_back(integerT(it.value()).value_or(0), it.key());
            std::stable_sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            for (size_t i = size_t(kMaxAccounts); i < byAge.size(); ++i) root.erase(byAge[i].second);
        }
        // Awaited with the lock still held, so a queued read or write starts only after this one
        // is done.
        const StorageMutationOutcome outcome =
            co_await SafeStoreMutation::writeSafelyAwaited(&store(), QString::fromLatin1(kKey), root, QStringLiteral("PendingCancellationStore"), true);
        (void)outcome;
    } catch (const std::exception& e) {
        log::warn(kLog + "write failed for " + idList(verdicts) + " (" + QString::fromUtf8(e.what()) +
                  ") — the in-memory state stands, only the durable mirror was lost");
    }
}

Task<std::map<qint64, bool>> PendingCancellationStore::read() {
    // An id absent from this map means unknown, so the early exits below return it empty. The
    // block that follows only waits its turn: the lock is released before the identity lookup, so
    // a slow lookup does not hold up writers.
    std::map<qint64, bool> result;
    {
        // Every write asked for before this read has finished.
        const AsyncMutex::Lock lock = co_await _chain.lock();
    }
    try {
        const std::optional<QString> account = co_await identity();
        if (!account) co_return result;
        const std::optional<Json> stored = store().read(QString::fromLatin1(kKey));
        if (!stored || !stored->is_object()) co_return result;
        const Json* record = readObject(*stored, toStd(*account).c_str());
        const Json* entries = record ? readObject(*record, "entries") : nullptr;
        if (!entries) co_return result;
        const qint64 now = _clock.epochMs();
        int gone = 0;
        for (auto it = entries->begin(); it != entries->end(); ++it) {
            bool ok = false;
            // JSON member names are text; a name that is not a whole number is skipped.
            const qint64 id = toQString(it.key()).toLongLong(&ok);
            if (!ok || !it.value().is_object()) continue;
            const std::optional<bool> v = readBool(it.value(), "v");
            const std::optional<qint64> t = integerT(it.value());
            if (!v || !t) continue;
            // An entry stamped twelve hours ahead of the clock is still accepted, one stamped two
            // days ahead is not.
            if (now - *t <= kHorizonMs && *t - now <= kFutureToleranceMs) result[id] = *v;
            else ++gone;
        }
        if (gone > 0)
            log::info(kLog + QStringLiteral("%1 entry(ies) are older than the 1185-day horizon and read as unknown").arg(gone));
    } catch (const std::exception& e) {
        log::warn(kLog + "read failed (" + QString::fromUtf8(e.what()) + ") — unknown");
        // Drops entries gathered before the failure, so the caller never gets a partial map.
        result.clear();
    }
    co_return result;
}

} // namespace qn
