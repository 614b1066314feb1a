/*
 * Keeps the last working member of an automatic node in memory and as one JSON record in the
 * preferences. A recorded member changes memory at once and then queues its write behind the
 * earlier ones. A read answers from memory, after loading the stored record if nothing was
 * recorded or loaded before, and the age check runs at each read.
 */
#include "services/selection/auto_node_health_store.h"

#include "core/async/spawn.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"

#include <QDateTime>

namespace qn {

namespace {
// An already finished future, so the first write can wait for a predecessor like the later ones.
SharedFuture<void> completed() {
    Completer<void> done;
    done.complete();
    return done.future();
}
} // namespace

AutoNodeHealthStore::AutoNodeHealthStore(Clock& clock) : _clock(clock), _writeTail(completed()) {}

Task<> AutoNodeHealthStore::record(QString canonicalKey, qint64 latencyMs) {
    // A latency of zero or less is no proof that the member works, so the earlier record stays.
    if (canonicalKey.isEmpty() || latencyMs <= 0) co_return;
    const qint64 now = _clock.epochMs();
    _lastKnownKey = canonicalKey;
    _lastKnownAtMs = now;
    // What was just seen is newer than the stored record, so a later read need not load it.
    _loaded = true;
    // A key written at 0 ms is skipped at 1,800,000 ms and written again at 3,600,000 ms. A clock
    // set back gives a negative difference and also writes. Memory already has the new time, so a
    // skipped write leaves only the stored time behind.
    if (_lastWrittenKey == canonicalKey && _lastWriteAtMs && now - *_lastWriteAtMs >= 0 && now - *_lastWriteAtMs < kRefreshIntervalMs)
        co_return;
    const int sequence = ++_writeSequence;
    _lastWrittenKey = canonicalKey;
    _lastWriteAtMs = now;
    _pendingWriteSequence = sequence;
    Json record = Json::object();
    record["canonicalKey"] = toStd(canonicalKey);
    record["latencyMs"] = latencyMs;
    record["updatedAt"] = toStd(QDateTime::fromMSecsSinceEpoch(now).toString(Qt::ISODateWithMs));
    const QString text = QString::fromStdString(dumpJson(record));
    // Writes run one after another, in call order.
    const SharedFuture<void> mine = share(write(text, sequence, _writeTail));
    // Waiting goes through the local copy, since another record call may replace the tail
    // meanwhile.
    _writeTail = mine;
    co_await mine;
}

Task<> AutoNodeHealthStore::write(QString text, int sequence, SharedFuture<void> previous) {
    try {
        // The predecessor matters for order only; its failure must not stop this write.
        co_await previous;
    } catch (...) {
    }
    bool ok = false;
    try {
        PreferencesStore* store = co_await SafeSharedPreferences::instance().getInstance(QStringLiteral("auto_node_health_record"));
        if (store) ok = co_await SafeSharedPreferences::instance().setString(store, QString::fromLatin1(kKey), text, QStringLiteral("auto_node_health_record"));
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[AutoNodeHealthStore] record failed: ") + QString::fromUtf8(e.what()));
    }
    // A failed write drops its stamp, so the next record of the key writes again.
    if (!ok && _pendingWriteSequence == sequence) {
        // The sequence check covers overlapping writes: if write 1 fails after write 2 was queued,
        // the pending number is 2 and the stamp of write 2 stays.
        _lastWrittenKey.reset();
        _lastWriteAtMs.reset();
        _pendingWriteSequence.reset();
    }
}

Task<std::optional<QString>> AutoNodeHealthStore::readCanonicalKey() {
    if (!_loaded) {
        if (!_loadFuture) _loadFuture = share(load());
        const SharedFuture<void> loading = *_loadFuture;
        co_await loading;
    }
    if (!_lastKnownKey || _lastKnownKey->isEmpty() || !_lastKnownAtMs) co_return std::nullopt;
    const qint64 age = _clock.epochMs() - *_lastKnownAtMs;
    // A negative age means the clock was set back behind the stamp, and gives no key. Exactly 14
    // days, 1,209,600,000 ms, still counts as fresh.
    if (age < 0 || age > kMaxAgeMs) co_return std::nullopt;
    std::optional<QString> key = _lastKnownKey;
    co_return key;
}

Task<> AutoNodeHealthStore::load() {
    _loaded = true;
    try {
        PreferencesStore* store = co_await SafeSharedPreferences::instance().getInstance(QStringLiteral("auto_node_health_load"));
        if (!store) co_return;
        const std::optional<QString> text = store->getString(QString::fromLatin1(kKey));
        if (!text || text->isEmpty()) co_return;
        const auto doc = parseJson(text->toUtf8());
        if (!doc || !doc->is_object()) co_return;
        const QString key = stringOr(*doc, "canonicalKey");
        const auto at = doc->find("updatedAt");
        if (key.isEmpty() || at == doc->end() || !at->is_string()) co_return;
        const QDateTime when = QDateTime::fromString(toQString(at->get<std::string>()), Qt::ISODateWithMs);
        if (!when.isValid()) co_return;
        const qint64 ms = when.toMSecsSinceEpoch();
        // A member may have been recorded while the preferences were being opened; the later time
        // wins, so the stored record cannot replace it.
        if (!_lastKnownAtMs || ms > *_lastKnownAtMs) {
            _lastKnownKey = key;
            _lastKnownAtMs = ms;
        }
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[AutoNodeHealthStore] load failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
