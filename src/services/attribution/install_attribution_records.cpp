/*
 * Turns attribution records into JSON and back, and keeps two of them in the preferences store:
 * the install's identifier and the acquisition waiting to be sent. An identifier request goes from
 * the cache to one shared run, which opens the store, takes a stored value or writes a new one,
 * and remembers an identifier it could not save so that the next run offers the same one. The
 * acquisition is read under a lock, decoded, checked against its expiry and removed once that has
 * passed. Malformed fields become unset values, not errors.
 */
#include "services/attribution/install_attribution_records.h"

#include "core/async/with_timeout.h"
#include "core/crypto/crypto.h"
#include "core/service_root.h"
#include "storage/preferences_backend.h"

#include <array>

namespace qn {

namespace {

// Both directions of the mapping and the validity check read this table. A new enum value needs a
// row here, or toWire sends it as "unattributed-error".
constexpr std::array<std::pair<AttributionState, const char*>, 4> kWire{{
    {AttributionState::resolved, "resolved"},
    {AttributionState::storeOrganicApple, "store-organic-apple"},
    {AttributionState::storeOrganicGoogle, "store-organic-google"},
    {AttributionState::unattributedError, "unattributed-error"},
}};

// A missing key, a value of another type and an empty string all give nullopt, so a decoded record
// never holds an empty text.
std::optional<QString> nonEmptyText(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    QString text = toQString(it->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Text that parses in neither format counts as no date. For expiresAt that matters: the store
// treats a record without an expiry as expired.
std::optional<QDateTime> dateOf(const Json& json, const char* key) {
    const auto text = nonEmptyText(json, key);
    if (!text) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(*text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

} // namespace

QString toWire(AttributionState state) {
    for (const auto& [value, wire] : kWire) {
        if (value == state) return QString::fromLatin1(wire);
    }
    return QStringLiteral("unattributed-error");
}

AttributionState attributionStateFromWire(const std::optional<QString>& wire) {
    if (wire) {
        for (const auto& [value, text] : kWire) {
            if (*wire == QLatin1String(text)) return value;
        }
    }
    return AttributionState::unattributedError;
}

// attributionStateFromWire gives unattributedError both for that wire value and for unknown text;
// this check tells the two apart.
bool isAttributionWireValue(const QString& text) {
    for (const auto& entry : kWire) {
        if (text == QLatin1String(entry.second)) return true;
    }
    return false;
}

// Only text that is missing, empty, unparsable or not a JSON object fails here. "{}" decodes to a
// record with every field unset.
std::optional<PendingAcquisition> PendingAcquisition::decode(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const auto parsed = parseJson(text->toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return fromJson(*parsed);
}

PendingAcquisition PendingAcquisition::fromJson(const Json& json) {
    PendingAcquisition a;
    a.refCode = nonEmptyText(json, "refCode");
    a.source = nonEmptyText(json, "source");
    a.medium = nonEmptyText(json, "medium");
    a.campaign = nonEmptyText(json, "campaign");
    a.landing = nonEmptyText(json, "landing");
    a.capturedAt = dateOf(json, "capturedAt");
    a.expiresAt = dateOf(json, "expiresAt");
    return a;
}

// Unset fields are left out, not written as null. Dates keep their milliseconds and use the format
// dateOf tries first.
Json PendingAcquisition::toJson() const {
    Json out = Json::object();
    auto put = [&](const char* key, const std::optional<QString>& v) {
        if (v) out[key] = toStd(*v);
    };
    put("refCode", refCode);
    put("source", source);
    put("medium", medium);
    put("campaign", campaign);
    put("landing", landing);
    if (capturedAt) out["capturedAt"] = toStd(capturedAt->toString(Qt::ISODateWithMs));
    if (expiresAt) out["expiresAt"] = toStd(expiresAt->toString(Qt::ISODateWithMs));
    return out;
}

Json PendingAcquisition::toAcqMap() const {
    Json out = Json::object();
    auto put = [&](const char* key, const std::optional<QString>& v) {
        // Unlike toJson, this also drops texts that are set but empty, which a record filled in by
        // hand can hold.
        if (v && !v->isEmpty()) out[key] = toStd(*v);
    };
    put("source", source);
    put("medium", medium);
    put("campaign", campaign);
    put("landing", landing);
    return out;
}

bool PendingAcquisition::isEmpty() const {
    auto blank = [](const std::optional<QString>& v) { return !v || v->isEmpty(); };
    // A record with only a landing page is empty; one with only a refCode is not.
    return blank(refCode) && blank(source) && blank(medium) && blank(campaign);
}

Json InstallAttributionPayload::toJson() const {
    Json out = Json::object();
    out["install_id"] = toStd(installId);
    out["platform"] = toStd(platform);
    out["campaign_payload"] = toStd(campaignPayload);
    // The two hashes are optional on the wire: an unset one leaves its key out.
    if (tokenHash) out["token_hash"] = toStd(*tokenHash);
    if (referrerHash) out["referrer_hash"] = toStd(*referrerHash);
    out["resolved_at"] = toStd(resolvedAt);
    out["attribution_state"] = toStd(toWire(state));
    return out;
}

// --- install identifier ------------------------------------------------------------------------

InstallIdProvider& InstallIdProvider::instance() { return RootInstance<InstallIdProvider>::get("InstallIdProvider"); }

InstallIdProvider::InstallIdProvider(PreferencesBackend* preferences, Clock& clock, std::function<QString()> generator)
    : _preferences(preferences), _clock(clock), _generator(generator ? std::move(generator) : [] { return crypto::uuidV4(); }) {}

// Looked up at each use, so setPreferences takes effect on the next run and the application's
// store is not touched at construction.
PreferencesBackend* InstallIdProvider::preferences() const {
    return _preferences ? _preferences : &PreferencesBackend::instance();
}

// Callers that arrive while a run is under way share it, so they cannot generate two different
// identifiers for one install.
Task<QString> InstallIdProvider::getOrCreate() {
    if (_cachedId && !_cachedId->isEmpty()) {
        QString cached = *_cachedId;
        co_return cached;
    }
    // A finished run is never joined: the next call tries again (an unsaved identifier is retried).
    if (!_inFlight || _inFlight->isDone()) _inFlight = share(_run());
    // Awaits a copy, because another call may replace _inFlight while this one is suspended.
    const SharedFuture<QString> running = *_inFlight;
    QString id = co_await running;
    co_return id;
}

Task<QString> InstallIdProvider::_run() {
    QString id;
    try {
        id = co_await _getOrCreate();
    } catch (...) {
        // Never fails: an identifier is always handed out.
        if (!_unsavedId) _unsavedId = _generator();
        id = *_unsavedId;
    }
    co_return id;
}

// True only if the reload finished within 2 seconds and reported success. A time-out, an exception
// or a missing store gives false, and the caller then does not rely on what the store holds.
Task<bool> InstallIdProvider::_reloadQuietly(std::shared_ptr<PreferencesHandle> store) {
    if (!store) co_return false;
    try {
        const auto reloaded = co_await withTimeout<bool>(store->reloadFromDisk(), 2000, _clock);
        co_return reloaded.value_or(false);
    } catch (...) {
    }
    co_return false;
}

Task<QString> InstallIdProvider::_getOrCreate() {
    if (_cachedId && !_cachedId->isEmpty()) {
        QString cached = *_cachedId;
        co_return cached;
    }
    const QString key = QString::fromLatin1(kKey);
    auto store = co_await preferences()->open(QStringLiteral("install_id_load"));
    auto storedId = [&]() -> std::optional<QString> {
        const auto v = store->get(key);
        if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
        return toQString(v->get<std::string>());
    };
    if (store) {
        bool readable = true;
        // An identifier handed out unsaved: only a fresh read may show what another writer stored.
        if (_unsavedId) readable = co_await _reloadQuietly(store);
        if (readable) {
            if (const auto found = storedId()) {
                _unsavedId.reset();
                _cachedId = found;
                QString id = *found;
                co_return id;
            }
        }
    }
    // An identifier already handed out is offered again before a new one is generated.
    const QString id = _unsavedId ? *_unsavedId : _generator();
    if (store) {
        const bool written = co_await store->setString(key, id, QStringLiteral("install_id_write"));
        if (written) {
            _unsavedId.reset();
            // Cached only after the write succeeded; until then each new run tries to save again.
            _cachedId = id;
            co_return id;
        }
        // The write failed, perhaps because another writer got there first. Say A was generated:
        // if the reload shows B, B is cached and returned and A is dropped; if it shows nothing, A
        // stays in _unsavedId and the next call tries to write it again.
        const bool reloaded = co_await _reloadQuietly(store);
        if (reloaded) {
            if (const auto found = storedId()) {
                _unsavedId.reset();
                _cachedId = found;
                QString other = *found;
                co_return other;
            }
        }
    }
    _unsavedId = id;
    co_return id;
}

// --- pending acquisition -----------------------------------------------------------------------

PendingAcquisitionStore& PendingAcquisitionStore::instance() {
    return RootInstance<PendingAcquisitionStore>::get("PendingAcquisitionStore");
}

PreferencesBackend* PendingAcquisitionStore::preferences() const {
    return _preferences ? _preferences : &PreferencesBackend::instance();
}

Task<std::optional<PendingAcquisition>> PendingAcquisitionStore::read() {
    // Held across the read and the removal of an expired record, so two reads on this store object
    // do not interleave.
    auto lock = co_await _lock.lock();
    auto result = co_await _readLocked();
    co_return result;
}

// The caller must hold _lock. Text that does not decode gives nullopt and stays in the store; only
// a decoded record can be removed here.
Task<std::optional<PendingAcquisition>> PendingAcquisitionStore::_readLocked() {
    const QString key = QString::fromLatin1(kKey);
    auto store = co_await preferences()->open(QStringLiteral("pending_acq_load"));
    if (!store) co_return std::nullopt;
    const auto raw = store->get(key);
    std::optional<QString> text;
    if (raw && raw->is_string()) text = toQString(raw->get<std::string>());
    auto acquisition = PendingAcquisition::decode(text);
    if (!acquisition) co_return std::nullopt;
    const qint64 now = _clock.epochMs();
    // The expiry moment itself counts as expired: with expiresAt at 1000 ms, a read at 999 returns
    // the record and a read at 1000 removes it. A record without an expiry is removed as well.
    if (acquisition->expiresAt && now < acquisition->expiresAt->toMSecsSinceEpoch()) co_return acquisition;
    co_await store->remove(key, QStringLiteral("pending_acq_expire"));
    co_return std::nullopt;
}

} // namespace qn
