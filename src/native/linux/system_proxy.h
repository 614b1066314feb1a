#pragma once
// Desktop system proxy for proxy mode. Before anything is changed, the user's settings and
// ours are written to a journal; a restore puts the user's settings back only while the desktop
// still shows ours, so a change the user made meanwhile is left alone. A journal left behind by a
// crash is reconciled the same way at the next start.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qn::native::linux_host {

class SystemProxyManager {
public:
    enum class Desktop { gnome, kde, unsupported };

    struct Options {
        QString journalPath;        // default: <stateDir>/system-proxy-journal.json
        QString currentDesktop;     // default: $XDG_CURRENT_DESKTOP
        QString kdeSessionVersion;  // default: $KDE_SESSION_VERSION
        // Tells KIO to re-read its proxy settings (default: the D-Bus signal).
        std::function<void()> notifyKde;
    };

    struct Result {
        bool ok = true;
        QString code;     // "SYSTEM_PROXY_UNSUPPORTED", "SYSTEM_PROXY_FAILED"
        QString message;  // for the user
    };

    SystemProxyManager();
    explicit SystemProxyManager(Options options);

    static Desktop detectDesktop(const QString& xdgCurrentDesktop);
    Desktop desktop() const;
    static QStringList bypassHosts();

    // Points the desktop at 127.0.0.1:port (HTTP, HTTPS and SOCKS).
    Task<Result> apply(int port);
    // Restores the journalled settings if ours are still in place; removes the journal once
    // handled. True when nothing is left to do.
    Task<bool> restore();
    Task<bool> reconcileJournal() { return restore(); }
    bool hasJournal() const;
    const QString& journalPath() const { return _options.journalPath; }

private:
    struct Key {
        QString backend;  // "gnome" or "kde"
        QString group;    // schema or config group
        QString name;
        QString id() const { return group + " " + name; }
    };
    QList<Key> keysFor(const QString& backend) const;
    Json intendedFor(const QString& backend, int port) const;
    bool backendAvailable(const QString& backend) const;
    QString toolName(const QString& backend) const;
    QString kdeReadTool() const;
    QString kdeWriteTool() const;
    Task<std::optional<Json>> readAll(QString backend);
    Task<bool> writeAll(QString backend, Json values);
    std::optional<Json> loadJournal() const;
    bool saveJournal(const Json& journal) const;

    Options _options;
};

} // namespace qn::native::linux_host
