#pragma once
// The preferences store: a map of booleans, integers, reals, texts and text lists held in memory
// and persisted as one JSON object by the atomic writer. The file is read once, on first use.
#include "core/async/task.h"
#include "core/json/json.h"
#include "storage/atomic_preferences_writer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

namespace qn {

class PreferencesStore {
public:
    // The resolver answers the file path; an empty path means no directory could be resolved.
    // It may throw.
    using FileResolver = std::function<QString()>;

    explicit PreferencesStore(FileResolver resolver, PreferencesFileOps* ops = nullptr);
    // The file this store reads and writes; empty when no directory could be resolved.
    QString filePath() const;
    static PreferencesStore& instance();

    // Reads the file when not read yet. Throws FormatError for text that is not JSON and
    // FileSystemError when the file cannot be read.
    void ensureLoaded();
    bool isLoaded() const { return _loaded; }

    bool containsKey(const QString& key) const;
    QStringList getKeys() const;
    Json value(const QString& key) const;  // null when absent
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Each answers true only when the whole map reached the disk. A failed write leaves the
    // previous value in memory, so memory and file agree. Rethrows ReentrantWriteError.
    Task<bool> setBool(QString key, bool value);
    Task<bool> setInt(QString key, qint64 value);
    Task<bool> setDouble(QString key, double value);
    Task<bool> setString(QString key, QString value);
    Task<bool> setStringList(QString key, QStringList value);
    Task<bool> remove(QString key);
    Task<bool> clear();

    // Forget the in-memory map (tests, and the process-wide instance after a repair in tests).
#ifdef QN_TEST_BUILD
    void resetForTests();
#endif

private:
    Task<bool> setValue(QString key, Json value);
    Task<bool> writeChange(std::map<std::string, quint64> touched);
    void rollback(const std::map<std::string, quint64>& touched);

    FileResolver _resolver;
    PreferencesFileOps* _ops;
    bool _loaded = false;
    Json _values = Json::object();
    Json _onDisk = Json::object();  // what the file holds as far as this process knows
    std::map<std::string, quint64> _generations;
};

} // namespace qn
