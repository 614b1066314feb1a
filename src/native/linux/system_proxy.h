#pragma once
// Desktop system proxy for proxy mode. Before anything is changed, the user's settings and
// ours are written to a journal; a restore puts each key back that still shows our value, so a
// key the user changed meanwhile is left alone, and keeps the journal until every key is settled.
// A journal left behind by a crash (even in the middle of applying) is reconciled the same way at
// the next start.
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
        QString message;  // for the log; the application words the notice from the fields below
        QString reason;   // "unsupportedDesktop", "toolMissing" or "notSet"
        QString desktop;  // the desktop's own name, empty when it gives none
        QString tool;     // the missing program
        int port = 0;     // the local proxy's port, for the person to enter by hand
    };

    SystemProxyManager();
    explicit SystemProxyManager(Options options);

    static Desktop detectDesktop(const QString& xdgCurrentDesktop);
    Desktop desktop() const;
    static QStringList bypassHosts();

    // Points the desktop at 127.0.0.1:port (HTTP, HTTPS and SOCKS).
    Task<Result> apply(int port);
    // Restores, key by key, the journalled settings where ours are still in place; removes the
    // journal once every key is settled. True only then.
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
    Task<std::optional<QString>> readKey(QString backend, Key key);
    Task<bool> writeKey(QString backend, Key key, QString value);
    Task<std::optional<Json>> readAll(QString backend);
    Task<bool> writeAll(QString backend, Json values);
    std::optional<Json> loadJournal() const;
    bool saveJournal(const Json& journal) const;

    Options _options;
};

} // namespace qn::native::linux_host
