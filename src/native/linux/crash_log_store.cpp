/*
 * Keeps one crash report until it is taken: record replaces the earlier one in memory and on disk,
 * and take prefers the memory copy, falling back on the file, which is how a report from an
 * earlier process is found.
 */
#include "native/linux/crash_log_store.h"
#include "core/platform/regular_file.h"

#include "core/log/log.h"
#include "native/linux/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qn::native::linux_host {

CrashLogStore::CrashLogStore(QString path) : _path(std::move(path)) {}

void CrashLogStore::record(const QString& summary, int logCount, const QStringList& lastLogs) {
    _pending = Json::object();
    _pending["summary"] = toStd(summary);
    _pending["logCount"] = logCount;
    _pending["lastLogs"] = toJson(lastLogs);
    if (_path.isEmpty()) return;
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QString error;
    if (!writePrivateFile(_path, dumpJsonBytes(_pending), &error)) log::warn("[CrashLogStore.record] " + error);
}

Json CrashLogStore::take() {
    Json result = _pending;
    if (result.is_null() && !_path.isEmpty()) {
        QFile f(_path);
        if (files::openRegularForRead(f)) {
            // Read only up to the parse bound: an oversized file is dropped like a damaged one.
            const auto bytes = readAllCapped(f, kMaxJsonBytes);
            if (auto j = bytes ? parseJson(*bytes) : std::nullopt; j && j->is_object()) result = *j;
        }
    }
    // Both copies are dropped even when the file did not parse; otherwise hasPending() would go on
    // announcing a record that take() cannot deliver.
    _pending = nullptr;
    if (!_path.isEmpty()) removeFile(_path);
    return result;
}

bool CrashLogStore::hasPending() const { return !_pending.is_null() || (!_path.isEmpty() && QFileInfo::exists(_path)); }

} // namespace qn::native::linux_host
