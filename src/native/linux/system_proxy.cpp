#include "native/linux/system_proxy.h"
#include "core/platform/regular_file.h"

#include "core/log/log.h"
#include "core/platform/paths.h"
#include "native/linux/private_file.h"
#include "native/linux/tool_runner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qn::native::linux_host {

namespace {
constexpr const char* kGnomeBase = "org.gnome.system.proxy";
constexpr const char* kKdeFile = "kioslaverc";
constexpr const char* kKdeGroup = "Proxy Settings";

void sendKdeReparse() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto signal = QDBusMessage::createSignal("/KIO/Scheduler", "org.kde.KIO.Scheduler", "reparseSlaveConfiguration");
    signal << QString();
    bus.send(signal);
}

// Plain functions: GCC 12 mishandles conditional temporaries inside coroutines.
QString orUnknown(const QString& s) { return s.isEmpty() ? QString("unknown") : s; }
QString failureOf(const ToolResult& r) { return r.startError.isEmpty() ? QString::fromUtf8(r.err).trimmed() : r.startError; }
// Whether a key's value is one we set: as read back after writing, or as we meant to write it
// (a crash in between, or a key whose write failed).
bool isOurs(const Json& entry, const std::string& id, const Json& value) {
    for (const char* kind : {"applied", "intended"}) {
        const auto it = entry.find(kind);
        if (it == entry.end() || !it->is_object()) continue;
        const auto v = it->find(id);
        if (v != it->end() && *v == value) return true;
    }
    return false;
}

constexpr qint64 kMaxJournalBytes = 1024 * 1024;
constexpr qsizetype kMaxDesktopNameLength = 40;

QString gvariantString(const QString& s) {
    QString escaped = s;
    escaped.replace('\\', "\\\\").replace('\'', "\\'");
    return "'" + escaped + "'";
}
} // namespace

SystemProxyManager::SystemProxyManager() : SystemProxyManager(Options{}) {}

SystemProxyManager::SystemProxyManager(Options options) : _options(std::move(options)) {
    if (_options.journalPath.isEmpty()) {
        const QString dir = paths::stateDir();
        if (!dir.isEmpty()) paths::ensurePrivateDir(dir);
        _options.journalPath = dir + "/system-proxy-journal.json";
    }
    if (_options.currentDesktop.isNull()) _options.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (_options.kdeSessionVersion.isNull()) _options.kdeSessionVersion = qEnvironmentVariable("KDE_SESSION_VERSION");
    if (!_options.notifyKde) _options.notifyKde = sendKdeReparse;
}

SystemProxyManager::Desktop SystemProxyManager::detectDesktop(const QString& xdgCurrentDesktop) {
    static const QStringList gnomeFamily{"gnome", "unity", "budgie", "pantheon", "x-cinnamon", "cinnamon",
                                         "gnome-classic", "gnome-flashback"};
    bool gnome = false;
    for (const QString& part : xdgCurrentDesktop.split(':', Qt::SkipEmptyParts)) {
        const QString token = part.trimmed().toLower();
        if (token == "kde") return Desktop::kde;
        if (gnomeFamily.contains(token)) gnome = true;
    }
    return gnome ? Desktop::gnome : Desktop::unsupported;
}

SystemProxyManager::Desktop SystemProxyManager::desktop() const { return detectDesktop(_options.currentDesktop); }

QStringList SystemProxyManager::bypassHosts() {
    return {"localhost",     "127.0.0.0/8",    "::1",        "10.0.0.0/8", "172.16.0.0/12",
            "192.168.0.0/16", "169.254.0.0/16", "100.64.0.0/10", "fc00::/7",  "fe80::/10"};
}

QList<SystemProxyManager::Key> SystemProxyManager::keysFor(const QString& backend) const {
    if (backend == "gnome") {
        const QString base = kGnomeBase;
        return {{backend, base, "mode"},
                {backend, base, "ignore-hosts"},
                {backend, base + ".http", "host"},
                {backend, base + ".http", "port"},
                {backend, base + ".https", "host"},
                {backend, base + ".https", "port"},
                {backend, base + ".socks", "host"},
                {backend, base + ".socks", "port"}};
    }
    return {{backend, kKdeGroup, "ProxyType"},
            {backend, kKdeGroup, "httpProxy"},
            {backend, kKdeGroup, "httpsProxy"},
            {backend, kKdeGroup, "socksProxy"},
            {backend, kKdeGroup, "NoProxyFor"}};
}

Json SystemProxyManager::intendedFor(const QString& backend, int port) const {
    Json v = Json::object();
    const QString p = QString::number(port);
    if (backend == "gnome") {
        QStringList quoted;
        for (const QString& h : bypassHosts()) quoted << gvariantString(h);
        const QString host = gvariantString("127.0.0.1");
        const QString base = kGnomeBase;
        v[toStd(base + " mode")] = "'manual'";
        v[toStd(base + " ignore-hosts")] = toStd("[" + quoted.join(", ") + "]");
        static const char* const kChildren[] = {".http", ".https", ".socks"};
        for (const char* child : kChildren) {
            v[toStd(base + child + " host")] = toStd(host);
            v[toStd(base + child + " port")] = toStd(p);
        }
    } else {
        const QString g = kKdeGroup;
        v[toStd(g + " ProxyType")] = "1";
        v[toStd(g + " httpProxy")] = toStd("http://127.0.0.1 " + p);
        v[toStd(g + " httpsProxy")] = toStd("http://127.0.0.1 " + p);
        v[toStd(g + " socksProxy")] = toStd("socks://127.0.0.1 " + p);
        v[toStd(g + " NoProxyFor")] = toStd(bypassHosts().join(","));
    }
    return v;
}

QString SystemProxyManager::kdeReadTool() const {
    return _options.kdeSessionVersion.trimmed() == "6" ? "kreadconfig6" : "kreadconfig5";
}
QString SystemProxyManager::kdeWriteTool() const {
    return _options.kdeSessionVersion.trimmed() == "6" ? "kwriteconfig6" : "kwriteconfig5";
}

QString SystemProxyManager::toolName(const QString& backend) const {
    return backend == "gnome" ? QString("gsettings") : kdeWriteTool();
}

bool SystemProxyManager::backendAvailable(const QString& backend) const {
    if (backend == "gnome") return !findProgram("gsettings").isEmpty();
    return !findProgram(kdeWriteTool()).isEmpty() && !findProgram(kdeReadTool()).isEmpty();
}

Task<std::optional<QString>> SystemProxyManager::readKey(QString backend, Key key) {
    ToolResult r;
    if (backend == "gnome")
        r = co_await runTool("gsettings", QStringList() << "get" << key.group << key.name);
    else
        r = co_await runTool(kdeReadTool(), QStringList() << "--file" << kKdeFile << "--group" << key.group << "--key" << key.name);
    if (!r.ok()) co_return std::nullopt;
    co_return QString::fromUtf8(r.out).trimmed();
}

Task<bool> SystemProxyManager::writeKey(QString backend, Key key, QString value) {
    ToolResult r;
    if (backend == "gnome") {
        r = co_await runTool("gsettings", QStringList() << "set" << key.group << key.name << value);
    } else if (value.isEmpty()) {
        r = co_await runTool(kdeWriteTool(), QStringList() << "--file" << kKdeFile << "--group" << key.group << "--key"
                                                           << key.name << "--delete");
    } else {
        r = co_await runTool(kdeWriteTool(), QStringList() << "--file" << kKdeFile << "--group" << key.group << "--key"
                                                           << key.name << value);
    }
    if (!r.ok())
        log::warn(QString("[SystemProxyManager.writeKey] %1 could not write %2: %3").arg(backend, key.id(), failureOf(r)));
    co_return r.ok();
}

Task<std::optional<Json>> SystemProxyManager::readAll(QString backend) {
    Json values = Json::object();
    for (const Key& key : keysFor(backend)) {
        const std::optional<QString> value = co_await readKey(backend, key);
        if (!value) co_return std::nullopt;
        values[toStd(key.id())] = toStd(*value);
    }
    co_return values;
}

Task<bool> SystemProxyManager::writeAll(QString backend, Json values) {
    bool ok = true;
    for (const Key& key : keysFor(backend)) {
        const auto it = values.find(toStd(key.id()));
        if (it == values.end() || !it->is_string()) continue;
        const bool written = co_await writeKey(backend, key, toQString(it->get<std::string>()));
        ok = ok && written;
    }
    if (backend == "kde") _options.notifyKde();
    co_return ok;
}

std::optional<Json> SystemProxyManager::loadJournal() const {
    QFile f(_options.journalPath);
    if (!files::openRegularForRead(f)) return std::nullopt;
    auto j = parseJson(f.read(kMaxJournalBytes));
    if (!j || !j->is_object() || !j->contains("backends") || !(*j)["backends"].is_object()) return std::nullopt;
    return j;
}

bool SystemProxyManager::saveJournal(const Json& journal) const {
    QString error;
    const QString dir = QFileInfo(_options.journalPath).absolutePath();
    QDir().mkpath(dir);
    if (!writePrivateFile(_options.journalPath, dumpJsonBytes(journal), &error)) {
        log::error("[SystemProxyManager.saveJournal] " + error);
        return false;
    }
    return true;
}

bool SystemProxyManager::hasJournal() const { return QFileInfo::exists(_options.journalPath); }

Task<SystemProxyManager::Result> SystemProxyManager::apply(int port) {
    const Desktop d = desktop();
    const QString shown = orUnknown(_options.currentDesktop);
    const QString manual = QString("Set the HTTP and SOCKS proxy to 127.0.0.1 port %1 in your system settings.").arg(port);
    // The desktop's name comes from the environment: a short plain name, or none.
    const QString desktopName = _options.currentDesktop.trimmed().left(kMaxDesktopNameLength);
    if (d == Desktop::unsupported)
        co_return Result{false, "SYSTEM_PROXY_UNSUPPORTED",
                         QString("The system proxy cannot be set automatically on this desktop (%1). %2").arg(shown, manual),
                         "unsupportedDesktop", desktopName, QString(), port};
    const QString primary = d == Desktop::kde ? "kde" : "gnome";
    QStringList backends;
    backends << primary;
    if (d == Desktop::kde && backendAvailable("gnome")) backends << "gnome";  // GTK apps on KDE, best effort
    if (!backendAvailable(primary)) {
        const QString tool = toolName(primary);
        co_return Result{false, "SYSTEM_PROXY_FAILED", QString("The system proxy cannot be set: %1 is not installed. %2").arg(tool, manual),
                         "toolMissing", desktopName, tool, port};
    }

    // Record the user's settings before touching anything. If our own settings from an earlier
    // start are still in place, the user's settings are the ones journalled then.
    const auto existing = loadJournal();
    Json journal = Json::object();
    journal["version"] = 1;
    journal["port"] = port;
    journal["backends"] = Json::object();
    for (const QString& backend : backends) {
        auto current = co_await readAll(backend);
        if (!current) {
            if (backend == primary)
                co_return Result{false, "SYSTEM_PROXY_FAILED", QString("The current system proxy settings could not be read. %1").arg(manual),
                                 "notSet", desktopName, QString(), port};
            continue;
        }
        // Key by key: where our earlier value is still in place, the user's value is the one
        // journalled then.
        Json previous = *current;
        if (existing) {
            const auto& old = (*existing)["backends"];
            const auto entry = old.find(toStd(backend));
            if (entry != old.end() && entry->is_object() && entry->contains("previous") && (*entry)["previous"].is_object()) {
                const Json& oldPrevious = (*entry)["previous"];
                for (auto it = current->begin(); it != current->end(); ++it) {
                    const auto was = oldPrevious.find(it.key());
                    if (was != oldPrevious.end() && was->is_string() && isOurs(*entry, it.key(), it.value()))
                        previous[it.key()] = *was;
                }
            }
        }
        Json entry = Json::object();
        entry["previous"] = previous;
        entry["intended"] = intendedFor(backend, port);
        entry["applied"] = nullptr;
        journal["backends"][toStd(backend)] = entry;
    }
    if (!saveJournal(journal))
        co_return Result{false, "SYSTEM_PROXY_FAILED", "The system proxy was not changed: its journal could not be written.", "notSet",
                         desktopName, QString(), port};

    bool primaryOk = true;
    for (const QString& backend : backends) {
        if (!journal["backends"].contains(toStd(backend))) continue;
        const bool ok = co_await writeAll(backend, journal["backends"][toStd(backend)]["intended"]);
        if (backend == primary) primaryOk = ok;
        if (auto readBack = co_await readAll(backend)) journal["backends"][toStd(backend)]["applied"] = *readBack;
    }
    saveJournal(journal);
    log::info(QString("[SystemProxyManager.apply] system proxy set to 127.0.0.1:%1 (%2)").arg(port).arg(backends.join(", ")));
    if (!primaryOk)
        co_return Result{false, "SYSTEM_PROXY_FAILED", QString("The system proxy could not be set completely. %1").arg(manual), "notSet",
                         desktopName, QString(), port};
    co_return Result{};
}

Task<bool> SystemProxyManager::restore() {
    auto journal = loadJournal();
    if (!journal) {
        if (!hasJournal()) co_return true;
        // Unreadable: nothing to act on, and saying it was restored would be untrue.
        log::error("[SystemProxyManager.restore] the system proxy journal is unreadable; removing it");
        removeFile(_options.journalPath);
        co_return false;
    }
    // Key by key: a key still holding our value goes back to the user's; a key the user changed
    // since stays as it is. The journal stays until every key is settled.
    bool settled = true;
    for (auto it = (*journal)["backends"].begin(); it != (*journal)["backends"].end(); ++it) {
        const QString backend = toQString(it.key());
        const Json& entry = it.value();
        if (backend != "gnome" && backend != "kde") continue;
        if (!entry.is_object() || !entry.contains("previous") || !entry["previous"].is_object()) continue;
        if (!backendAvailable(backend)) {
            settled = false;
            continue;
        }
        const Json& previous = entry["previous"];
        bool wrote = false;
        int restored = 0;
        for (const Key& key : keysFor(backend)) {
            const std::string id = toStd(key.id());
            const auto was = previous.find(id);
            if (was == previous.end() || !was->is_string()) continue;
            const QString userValue = toQString(was->get<std::string>());
            const std::optional<QString> current = co_await readKey(backend, key);
            if (!current) {
                settled = false;
                continue;
            }
            if (*current == userValue) continue;
            if (!isOurs(entry, id, Json(toStd(*current)))) {
                log::info("[SystemProxyManager.restore] " + key.id() + " was changed since it was set (" + backend +
                          "); leaving it");
                continue;
            }
            const bool written = co_await writeKey(backend, key, userValue);
            wrote = wrote || written;
            if (!written) {
                settled = false;
                continue;
            }
            const std::optional<QString> after = co_await readKey(backend, key);
            if (!after || *after != userValue) {
                settled = false;
                continue;
            }
            ++restored;
        }
        if (backend == "kde" && wrote) _options.notifyKde();
        if (restored > 0)
            log::info(QString("[SystemProxyManager.restore] restored %1 system proxy setting(s) (%2)").arg(restored).arg(backend));
    }
    if (settled) removeFile(_options.journalPath);
    else log::warn("[SystemProxyManager.restore] some system proxy settings could not be restored; keeping the journal");
    co_return settled;
}

} // namespace qn::native::linux_host
