/*
 * Keeps preferences in one hash that each opened handle reads and changes directly, so handles
 * share their values. Setters go through write(), which asks refuses() first and then either notes
 * the attempt in refusedLog and answers false, or logs it and stores the value. Removal follows
 * the same steps inside the handle. Tests steer the outcome through the public fields, which can
 * change between calls.
 */
#pragma once
// An in-memory preferences store for tests and benchmarks: records every write in order and
// refuses the writes a test names.
#include "storage/preferences_backend.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <vector>

namespace qn::test {

struct PrefWrite {
    QString op;  // "set" or "remove"
    QString key;
    // Null for a removal.
    Json value;
    QString label;
};

class MemoryPreferences final : public PreferencesBackend {
public:
    // Refers to its owner without keeping it alive, so the MemoryPreferences must outlive the
    // handles it gave out.
    class Store final : public PreferencesHandle {
    public:
        explicit Store(MemoryPreferences& owner) : _o(owner) {}
        std::optional<Json> get(const QString& key) const override {
            auto it = _o.values.constFind(key);
            if (it == _o.values.constEnd()) return std::nullopt;
            return *it;
        }
        QStringList keys() const override { return _o.values.keys(); }
        Task<bool> setBool(QString key, bool v, QString label) override { co_return _o.write(key, Json(v), label); }
        Task<bool> setInt(QString key, qint64 v, QString label) override { co_return _o.write(key, Json(v), label); }
        Task<bool> setString(QString key, QString v, QString label) override {
            co_return _o.write(key, Json(v.toStdString()), label);
        }
        Task<bool> setStringList(QString key, QStringList v, QString label) override {
            co_return _o.write(key, toJson(v), label);
        }
        Task<bool> remove(QString key, QString label) override {
            if (_o.refuses(key)) {
                _o.refusedLog.push_back({QStringLiteral("remove"), key, nullptr, label});
                co_return false;
            }
            // Removing an absent key is logged and succeeds too.
            _o.log.push_back({QStringLiteral("remove"), key, nullptr, label});
            _o.values.remove(key);
            co_return true;
        }
        Task<bool> reloadFromDisk() override {
            ++_o.reloads;
            // The hook decides the answer and may edit values first; without one a reload succeeds
            // and changes nothing.
            if (_o.onReload) co_return co_await _o.onReload();
            co_return true;
        }

    private:
        MemoryPreferences& _o;
    };

    Task<std::shared_ptr<PreferencesHandle>> open(QString label) override {
        opens << label;
        // The attempt is already in opens, and the caller gets a null handle rather than an
        // exception.
        if (unavailable) co_return std::shared_ptr<PreferencesHandle>{};
        co_return std::make_shared<Store>(*this);
    }
    void recordFailure(const QString& label, const QString& error, const QString& component) override {
        // Kept as "label: error"; the component is not recorded.
        failures << label + QStringLiteral(": ") + error;
    }

    bool write(const QString& key, Json v, const QString& label) {
        if (refuses(key)) {
            refusedLog.push_back({QStringLiteral("set"), key, v, label});
            return false;
        }
        // The log takes its copy before the value is moved into the hash below.
        log.push_back({QStringLiteral("set"), key, v, label});
        values.insert(key, std::move(v));
        // A store that "fails" after a number of writes, as an interrupted process would.
        if (stopAfterWrites >= 0 && int(log.size()) >= stopAfterWrites) refuseAll = true;
        return true;
    }
    // Affects writes and removals only; reads keep working while everything is refused.
    bool refuses(const QString& key) const { return refuseAll || refused.contains(key); }

    // Keys written (set or remove), in order.
    QStringList writtenKeys() const {
        // Refused attempts are left out, and a key set and then removed appears twice.
        QStringList out;
        for (const auto& w : log) out << w.key;
        return out;
    }
    std::optional<Json> value(const QString& key) const {
        auto it = values.constFind(key);
        // Nullopt means the key is absent, which differs from a stored JSON null.
        if (it == values.constEnd()) return std::nullopt;
        return *it;
    }

    QHash<QString, Json> values;
    std::vector<PrefWrite> log;
    std::vector<PrefWrite> refusedLog;
    QSet<QString> refused;
    bool refuseAll = false;
    // A negative number sets no limit.
    int stopAfterWrites = -1;
    bool unavailable = false;
    QStringList opens;
    QStringList failures;
    int reloads = 0;
    std::function<Task<bool>()> onReload;
};

} // namespace qn::test
