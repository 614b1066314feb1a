/*
 * Keeps the preferences in memory and writes the whole map to one file on a change. A setter loads
 * the file if needed, changes _values at once, gives the key a new generation number and awaits
 * writeChange(), which sends the write through the shared queue. _onDisk mirrors the last content
 * known to be in the file, and rollback() copies touched keys back from it when a write fails. The
 * getters read memory and do not load the file, so ensureLoaded() has to run before them.
 */
#include "storage/preferences_store.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "exceptions/storage_errors.h"
#include "storage/storage_files.h"

#include <QFile>
#include <QFileInfo>

namespace qn {

QString PreferencesStore::filePath() const { return _resolver ? _resolver() : QString(); }

PreferencesStore::PreferencesStore(FileResolver resolver, PreferencesFileOps* ops)
    : _resolver(std::move(resolver)), _ops(ops ? ops : &PreferencesFileOps::system()) {}

PreferencesStore& PreferencesStore::instance() {
    static PreferencesStore store([] { return paths::preferencesFile(); });
    return store;
}

#ifdef QN_TEST_BUILD
void PreferencesStore::resetForTests() {
    _loaded = false;
    _values = Json::object();
    _onDisk = Json::object();
    _generations.clear();
}
#endif

void PreferencesStore::ensureLoaded() {
    if (_loaded) return;
    const QString file = _resolver();
    Json values = Json::object();
    if (!file.isEmpty()) {
        // The directory answers to the same policy as the key-value store's: ours and private.
        storage_files::resolvePrivateDataDir(QFileInfo(file).absolutePath(), false);
        const auto bytes = _ops->read(file);
        if (bytes) {
            try {
                storage_files::tightenFileMode(file);
            } catch (...) {
                log::warn(QStringLiteral("Could not make the preferences file private: ") +
                          describeException(std::current_exception()));
            }
        }
        // No bytes, an empty file and valid JSON that is not an object, such as [1], all leave the
        // map empty. Only text that does not parse throws.
        if (bytes && !bytes->isEmpty()) {
            auto doc = parseJson(*bytes);
            if (!doc) throw FormatError(QStringLiteral("Preferences file is not valid JSON: ") + file);
            if (doc->is_object()) values = std::move(*doc);
        }
    }
    _values = values;
    _onDisk = std::move(values);
    // Set last, so a load that throws leaves the store unloaded and the next call reads the file
    // again.
    _loaded = true;
}

bool PreferencesStore::containsKey(const QString& key) const { return _values.contains(key.toStdString()); }

QStringList PreferencesStore::getKeys() const {
    QStringList keys;
    for (const auto& [k, v] : _values.items()) keys << toQString(k);
    return keys;
}

// A stored null and a missing key both come back as null; containsKey() tells them apart.
Json PreferencesStore::value(const QString& key) const {
    auto it = _values.find(key.toStdString());
    return it == _values.end() ? Json() : *it;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const { return readBool(_values, key.toUtf8().constData()); }
std::optional<qint64> PreferencesStore::getInt(const QString& key) const { return readInt(_values, key.toUtf8().constData()); }
std::optional<double> PreferencesStore::getDouble(const QString& key) const { return readDouble(_values, key.toUtf8().constData()); }
std::optional<QString> PreferencesStore::getString(const QString& key) const { return readString(_values, key.toUtf8().constData()); }
std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    return readStringList(_values, key.toUtf8().constData());
}

Task<bool> PreferencesStore::setBool(QString key, bool value) { return setValue(std::move(key), Json(value)); }
Task<bool> PreferencesStore::setInt(QString key, qint64 value) { return setValue(std::move(key), Json(value)); }
Task<bool> PreferencesStore::setDouble(QString key, double value) { return setValue(std::move(key), Json(value)); }
Task<bool> PreferencesStore::setString(QString key, QString value) { return setValue(std::move(key), toJson(value)); }
Task<bool> PreferencesStore::setStringList(QString key, QStringList value) { return setValue(std::move(key), toJson(value)); }

Task<bool> PreferencesStore::setValue(QString key, Json value) {
    ensureLoaded();
    const std::string k = key.toStdString();
    const quint64 gen = ++_generations[k];
    _values[k] = value;
    std::map<std::string, quint64> touched;
    touched[k] = gen;
    co_return co_await writeChange(std::move(touched));
}

Task<bool> PreferencesStore::remove(QString key) {
    ensureLoaded();
    const std::string k = key.toStdString();
    const quint64 gen = ++_generations[k];
    _values.erase(k);
    std::map<std::string, quint64> touched;
    touched[k] = gen;
    co_return co_await writeChange(std::move(touched));
}

Task<bool> PreferencesStore::clear() {
    ensureLoaded();
    std::map<std::string, quint64> touched;
    for (const auto& [k, v] : _values.items()) touched[k] = ++_generations[k];
    // Keys found only in the file are touched too, so that a failed clear can bring them back. A
    // key in both maps is counted twice: from generation 3 it goes to 4 and then 5, and touched
    // keeps 5, the number rollback() will compare with.
    for (const auto& [k, v] : _onDisk.items()) touched[k] = ++_generations[k];
    _values = Json::object();
    co_return co_await writeChange(std::move(touched));
}

void PreferencesStore::rollback(const std::map<std::string, quint64>& touched) {
    // A later change of the same key owns the key now; only undo what is still ours.
    for (const auto& [k, gen] : touched) {
        // With 1 on disk, setting 2 takes generation 5 and setting 3 takes 6. If the first write
        // fails, 6 differs from 5 and the 3 stays; if the second fails as well, the key returns to
        // 1.
        if (_generations[k] != gen) continue;
        auto disk = _onDisk.find(k);
        if (disk == _onDisk.end()) _values.erase(k);
        else _values[k] = *disk;
    }
}

Task<bool> PreferencesStore::writeChange(std::map<std::string, quint64> touched) {
    QString file;
    try {
        file = _resolver();
    } catch (...) {
        log::warn(QStringLiteral("Error saving preferences to disk: ") + describeException(std::current_exception()));
        rollback(touched);
        co_return false;
    }
    if (file.isEmpty()) {
        log::warn(QStringLiteral("Unable to determine where to write preferences."));
        rollback(touched);
        co_return false;
    }

    // The map is encoded when the write reaches the front of the queue, so a write never carries
    // a value whose own write has failed and been rolled back in the meantime.
    PreferencesFileOps* ops = _ops;
    // The body holds this and runs later, so the store must outlive its queued writes. Two quick
    // changes may both be in the snapshot of the first write.
    auto body = [this, ops, file, touched]() -> WriteOutcome {
        Json snapshot = _values;
        QByteArray bytes;
        try {
            bytes = dumpJsonBytes(snapshot);
        } catch (...) {
            WriteOutcome o;
            o.decision = WriteDecision::serializeFailed;
            o.error = std::current_exception();
            rollback(touched);
            return o;
        }
        WriteOutcome o = performAtomicPreferencesWrite(*ops, file, bytes);
        if (o.committed()) _onDisk = std::move(snapshot);
        else rollback(touched);
        return o;
    };

    WriteOutcome outcome;
    try {
        outcome = co_await PreferencesWriteQueue::instance().run(std::move(body));
    } catch (const ReentrantWriteError&) {
        // The change in memory is undone before the error goes on to the caller; other exceptions
        // end as false.
        rollback(touched);
        throw;
    } catch (...) {
        log::warn(QStringLiteral("Error saving preferences to disk: ") + describeException(std::current_exception()));
        rollback(touched);
        co_return false;
    }
    if (outcome.committed()) co_return true;
    // After the body's own rollback this changes nothing: a key whose generation still matches
    // gets its disk value again.
    rollback(touched);  // covers outcomes answered without running the body
    log::warn(QStringLiteral("Error saving preferences to disk: ") + outcome.describe());
    co_return false;
}

} // namespace qn
