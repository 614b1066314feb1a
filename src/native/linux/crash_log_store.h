#pragma once
// The core's last output after an abnormal exit, kept (in memory and in a private file, so it
// survives a restart of the application) until it is read once.
#include "core/json/json.h"

#include <QString>
#include <QStringList>

namespace qn::native::linux_host {

class CrashLogStore {
public:
    explicit CrashLogStore(QString path);
    void record(const QString& summary, int logCount, const QStringList& lastLogs);
    // {summary, logCount, lastLogs}, or null when there is none; forgets it.
    Json take();
    bool hasPending() const;

private:
    QString _path;
    Json _pending;
};

} // namespace qn::native::linux_host
