/*
 * Connects the PreferencesHandle interface to the guarded preferences operations. open() obtains
 * the store and wraps it in a SafeHandle, whose writes go through SafeSharedPreferences with the
 * caller's label. Reads come from the store's memory until reloadFromDisk() succeeds, and from
 * then on from the copy of the file it took.
 */
#include "storage/safe_preferences_backend.h"

#include "core/platform/paths.h"
#include "core/platform/regular_file.h"
#include "storage/atomic_preferences_writer.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"

#include <QFile>
#include <cerrno>
#include <stdexcept>

namespace qn {

namespace {

class SafeHandle final : public PreferencesHandle {
public:
    SafeHandle(SafeSharedPreferences& guarded, PreferencesStore* store) : _guarded(guarded), _store(store) {}

    std::optional<Json> get(const QString& key) const override {
        // Once a file view exists it answers instead of the store, and later writes do not change
        // it; another reload does. A null value counts as missing in both sources.
        if (_fileView) {
            auto it = _fileView->find(key.toStdString());
            if (it == _fileView->end() || it->is_null()) return std::nullopt;
            return *it;
        }
        if (!_store->containsKey(key)) return std::nullopt;
        auto v = _store->value(key);
        if (v.is_null()) return std::nullopt;
        return v;
    }
    QStringList keys() const override {
        if (!_fileView) return _store->getKeys();
        QStringList out;
        for (const auto& [k, v] : _fileView->items())
            if (!v.is_null()) out << toQString(k);
        return out;
    }
    Task<bool> setBool(QString key, bool value, QString label) override {
        return _guarded.setBool(_store, key, value, label);
    }
    Task<bool> setInt(QString key, qint64 value, QString label) override {
        return _guarded.setInt(_store, key, value, label);
    }
    Task<bool> setString(QString key, QString value, QString label) override {
        return _guarded.setString(_store, key, value, label);
    }
    Task<bool> setStringList(QString key, QStringList value, QString label) override {
        return _guarded.setStringList(_store, key, value, label);
    }
    Task<bool> remove(QString key, QString label) override { return _guarded.remove(_store, key, label); }

    // Queues an empty write behind every pending one, then reads the file itself.
    Task<bool> reloadFromDisk() override {
        co_await PreferencesWriteQueue::instance().run([] { return WriteOutcome{}; });
        // The file of this handle's store, not the default one: both are the same in the application.
        const QString file = _store->filePath();
        if (file.isEmpty()) co_return false;
        const auto bytes = files::readRegular(file, PreferencesFileOps::kMaxFileBytes);
        if (!bytes) {
            // A missing file is a successful reload of an empty map. Any other read failure
            // answers false and keeps the view that was there before. errno has to be looked at
            // before another call can change it.
            if (errno == ENOENT) {
                _fileView = Json::object();
                co_return true;
            }
            co_return false;
        }
        auto parsed = parseJson(*bytes);
        if (!parsed || !parsed->is_object()) co_return false;
        // Replaced only after the text has parsed as an object, so broken content does not
        // displace an earlier view.
        _fileView = std::move(*parsed);
        co_return true;
    }

private:
    SafeSharedPreferences& _guarded;
    PreferencesStore* _store;
    std::optional<Json> _fileView;
};

} // namespace

Task<std::shared_ptr<PreferencesHandle>> SafePreferencesBackend::open(QString label) {
    auto* store = co_await _guarded.getInstance(label);
    // getInstance() has already recorded why there is no store, so nothing is reported here.
    if (!store) co_return std::shared_ptr<PreferencesHandle>{};
    co_return std::make_shared<SafeHandle>(_guarded, store);
}

void SafePreferencesBackend::recordFailure(const QString& label, const QString& error, const QString& component) {
    // The text is wrapped in an exception because the shared reporting takes its type name and
    // description from one. The empty stack makes the report say had_stack false.
    SafeSharedPreferences::recordFailure(label, std::make_exception_ptr(std::runtime_error(error.toStdString())), {},
                                         component);
}

} // namespace qn
