#pragma once
// What the settings and remote-configuration services need of the preferences store: open it under
// an operation label, read raw values synchronously, and write through the guarded writer, which
// answers true or false and never throws. Values are JSON: booleans, integers, reals, texts and
// lists of texts; a missing key reads as nullopt.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace qn {

class PreferencesHandle {
public:
    virtual ~PreferencesHandle() = default;

    virtual std::optional<Json> get(const QString& key) const = 0;
    bool contains(const QString& key) const { return get(key).has_value(); }
    // Every key the store holds.
    virtual QStringList keys() const = 0;

    virtual Task<bool> setBool(QString key, bool value, QString label) = 0;
    virtual Task<bool> setInt(QString key, qint64 value, QString label) = 0;
    virtual Task<bool> setString(QString key, QString value, QString label) = 0;
    virtual Task<bool> setStringList(QString key, QStringList value, QString label) = 0;
    virtual Task<bool> remove(QString key, QString label) = 0;

    // Waits until every queued write of the store has reached the file, then re-reads the file.
    virtual Task<bool> reloadFromDisk() = 0;
};

class PreferencesBackend {
public:
    virtual ~PreferencesBackend() = default;
    // nullptr when the store is unavailable (already reported under the label).
    virtual Task<std::shared_ptr<PreferencesHandle>> open(QString label) = 0;
    virtual void recordFailure(const QString& label, const QString& error, const QString& component) = 0;

    // The application's store, built by the composition root.
    static PreferencesBackend& instance();
};

} // namespace qn
