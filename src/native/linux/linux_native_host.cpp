/*
 * Runs the sing-box core as a child process for the application: method calls arriving on two
 * messenger channels start, stop and query it, and states and notices go back over the messenger.
 * Starting, stopping, shutting down and cleaning up take turns on _opMutex, while cancelStart
 * works without it so that a start in progress can be interrupted. _phase, _core and _controller
 * describe the current run, and the queries read them without the lock. The configuration, the pid
 * file and the proxy journal can outlive a killed process, so the first operation to hold the lock
 * runs reconcileLocked before its own work.
 */
#include "native/linux/linux_native_host.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "native/linux/capabilities.h"
#include "core/http/clash_api_client.h"
#include "native/linux/core_pid_file.h"
#include "native/linux/core_process.h"
#include "native/linux/core_source.h"
#include "native/linux/document_secrets.h"
#include "native/linux/helper_install_path.h"
#include "native/linux/managed_core.h"
#include "native/linux/private_file.h"
#include "native/linux/root_owned_path.h"
#include "native/linux/tool_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr const char* kConfigFileName = "core-config.json";
constexpr const char* kCorePidFileName = "core.pid";
constexpr int kPrimaryControllerPort = 9090;
constexpr int kMinControllerSecretLength = 32;
constexpr const char* kPkexecPath = "/usr/bin/pkexec";

// What a start needs to know from the core's document. A port of 0 means that the document has no
// usable entry of that kind, and loadVpnPreference tests the ports as conditions on that basis.
struct CoreLayout {
    bool tun = false;
    int controllerPort = 0;
    QString secret;
    int mixedPort = 0;
    int ipDetectionPort = 0;
    bool logDisabled = false;
    QString controllerError;  // why the controller section is refused, if it is
};

// The controller must be reachable by us only: loopback, and behind a secret nobody can guess.
QString checkController(const Json& clash, CoreLayout& l) {
    // An empty result means accepted. The port and the secret are stored only after the last
    // check, so a refused or absent controller leaves controllerPort at 0.
    const auto address = clash.find("external_controller");
    if (address == clash.end() || address->is_null()) return {};
    if (!address->is_string()) return "The core's controller address is not text";
    const QString controller = toQString(address->get<std::string>());
    if (controller.isEmpty()) return {};  // no controller is served
    // Only the numeric IPv4 loopback address matches; "localhost:9090" is refused. Five digits let
    // a port such as 99999 through the pattern, which is why the range is checked separately
    // below.
    static const QRegularExpression loopback("^127\\.0\\.0\\.1:([0-9]{1,5})$");
    const auto m = loopback.match(controller);
    const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (port <= 0 || port > 65535) return "The core's controller must listen on 127.0.0.1 with a valid port, not " + controller;
    const auto secret = clash.find("secret");
    const QString text = secret != clash.end() && secret->is_string() ? toQString(secret->get<std::string>()) : QString();
    const bool control = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    // The length is counted in code points: 16 characters outside the basic plane take 32 QChars
    // but count as 16, so they are too few. A missing or non-text secret arrives here as an empty
    // string and fails the same way.
    if (text.toUcs4().size() < kMinControllerSecretLength || control)
        return QString("The core's controller needs a secret of at least %1 printable characters").arg(kMinControllerSecretLength);
    l.controllerPort = port;
    l.secret = text;
    return {};
}

// Gives 0 for a missing or out-of-range port: 65535 is kept, 65536 and -1 become 0. readLayout
// then goes on looking, because it takes a port only while the field is still 0.
int portOf(const Json& inbound) {
    const auto p = readInt(inbound, "listen_port");
    return p && *p > 0 && *p < 65536 ? int(*p) : 0;
}

CoreLayout readLayout(const Json& config) {
    CoreLayout l;
    if (const Json* inbounds = readArray(config, "inbounds")) {
        for (const Json& in : *inbounds) {
            if (!in.is_object()) continue;
            const QString type = stringOr(in, "type");
            const QString tag = stringOr(in, "tag");
            if (type == "tun") l.tun = true;
            // The tag is tested before the type. An inbound tagged mixed-ip-detection usually has
            // the type "mixed" as well, or may have it, and must not end up as the port the
            // desktop proxy is pointed at.
            if (tag == "mixed-ip-detection") {
                if (!l.ipDetectionPort) l.ipDetectionPort = portOf(in);
            } else if (!l.mixedPort && (tag == "mixed-in" || type == "mixed")) {
                l.mixedPort = portOf(in);
            }
        }
    }
    if (const Json* exp = readObject(config, "experimental"))
        if (const Json* clash = readObject(*exp, "clash_api")) l.controllerError = checkController(*clash, l);
    // A core with its log disabled prints no line to wait for, so without a controller
    // loadVpnPreference has to judge readiness by time instead.
    if (const Json* log = readObject(config, "log")) l.logDisabled = boolOr(*log, "disabled", false);
    return l;
}

// Wraps the shared future in a Task, the form waitForExit hands to withTimeout.
Task<CoreProcess::ExitInfo> awaitExit(SharedFuture<CoreProcess::ExitInfo> exited) { co_return co_await exited; }

// Plain functions: GCC 12 mishandles conditional temporaries inside coroutines.
std::optional<QString> argString(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    return readString(args, key);
}
QString withDetail(const QString& head, const QString& detail) { return detail.isEmpty() ? head : head + ": " + detail; }
QString nonEmptyOr(const QString& s, const QString& fallback) { return s.isEmpty() ? fallback : s; }
// The application gets null rather than 0 when there is no port, so it cannot take 0 for a real
// one.
Json portOrNull(int port) { return port > 0 ? Json(port) : Json(nullptr); }
Json objectOrEmpty(const Json& j) { return j.is_object() ? j : Json::object(); }

// The order matters: a failed start carries the exit code -1 and a process ended by a signal has
// no meaningful one, so both are told apart before the code is quoted.
QString describeExit(const CoreProcess::ExitInfo& e) {
    if (e.failedToStart) return "could not be started: " + e.startError;
    if (e.crashed) return "was terminated by a signal";
    return QString("exited with code %1").arg(e.exitCode);
}

// GET /version answered 200 within a second; a cancelled token ends the wait at once with false.
// The controller is a local process: its time-outs are real time, whatever clock a test runs.
Task<bool> controllerAnswers(int port, QString secret, CancellationToken cancel) {
    ClashApiClient client(port, secret, &Clock::system(), 1000, std::move(cancel));
    // A refused connection is normal while the core is still coming up. Every std::exception
    // therefore counts as "not yet", and the loop in loadVpnPreference asks again.
    try {
        const QString version = co_await client.version();
        Q_UNUSED(version);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

LinuxNativeHost::LinuxNativeHost(NativeMessenger& messenger, Options options)
    : _messenger(messenger), _options(std::move(options)), _clock(&requiredClock(_options.clock, "LinuxNativeHost")),
      _proxy([this]() {
          if (_options.proxy.journalPath.isEmpty() && !_options.stateDir.isEmpty())
              _options.proxy.journalPath = _options.stateDir + "/system-proxy-journal.json";
          return _options.proxy;
      }()),
      _crashLogs([this]() {
          if (_options.stateDir.isEmpty()) _options.stateDir = paths::stateDir();
          return _options.stateDir.isEmpty() ? QString() : _options.stateDir + "/core-crash-log.json";
      }()) {
    // An option that the caller filled in wins; the defaults here replace only empty ones.
    if (_options.runtimeDir.isEmpty()) _options.runtimeDir = paths::privateRuntimeDir();
    if (_options.managedCorePath.isEmpty()) _options.managedCorePath = kManagedCorePath;
    // Never from the application's own folder: that may be writable by the user.
    if (_options.helperPath.isEmpty()) _options.helperPath = kCoreHelperInstallPath;
    if (!_options.launchDetached)
        _options.launchDetached = [](const QString& program, const QStringList& args) {
            QProcess p;
            p.setProgram(program);
            p.setArguments(args);
            auto env = toolEnvironment();
            // The AppImage runtime sets these two variables for the image it mounts. A new
            // instance must not inherit the values of this one, whose mount goes away when this
            // process ends.
            if (program == qEnvironmentVariable("APPIMAGE")) {
                env.remove("APPIMAGE");
                env.remove("APPDIR");
            }
            p.setProcessEnvironment(env);
            // Detached, the program lives on after this process; restartApp and
            // restartFromInstallDir ask for the quit right after launching.
            return p.startDetached();
        };
    // Queued, so that the handler which asked for the restart can return before the event loop is
    // told to end.
    if (!_options.quitApplication)
        _options.quitApplication = []() { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    for (const char* channel : {kVpnChannel, kCoreChannel}) {
        const QString name = channel;
        // The handler holds a bare this, so the destructor has to take it out of the messenger
        // again.
        _messenger.setNativeHandler(name, [this, name](MethodCall call) { return handle(name, std::move(call)); });
    }
}

LinuxNativeHost::~LinuxNativeHost() {
    // The scope is closed first, before the members its spawned tasks work on are taken apart.
    // Those tasks are the crash clean-up and the notices to the application.
    _scope.close();
    _messenger.setNativeHandler(kVpnChannel, {});
    _messenger.setNativeHandler(kCoreChannel, {});
    if (_core) {
        // The core's deleter is deleteLater, so the object can still emit finished after the reset
        // below. Cutting the connection first keeps onCoreFinished from running on a host that is
        // being torn down.
        disconnect(_core.get(), nullptr, this, nullptr);
        _core.reset();  // the process is killed; a journalled system proxy is reconciled at the next start
        removeFile(corePidPath());
    }
    removeFile(configPath());
}

QString LinuxNativeHost::locateCore() {
    // A set QUORBIXNET_CORE is final: whatever findProgram gives for it is returned, without
    // trying "sing-box" next. A mistyped setting therefore does not silently run a different core.
    const QString configured = qEnvironmentVariable("QUORBIXNET_CORE");
    if (!configured.isEmpty()) return findProgram(configured);
    return findProgram("sing-box");
}

QString LinuxNativeHost::configPath() const {
    // Empty when there is no runtime directory, so that no caller is handed a path such as
    // "/core-config.json" at the root of the file system.
    return _options.runtimeDir.isEmpty() ? QString() : _options.runtimeDir + "/" + kConfigFileName;
}

QString LinuxNativeHost::corePidPath() const {
    return _options.runtimeDir.isEmpty() ? QString() : _options.runtimeDir + "/" + kCorePidFileName;
}

Task<bool> LinuxNativeHost::reconcileAfterCrash() {
    auto lock = co_await _opMutex.lock();
    co_await reconcileLocked();
    // The result tells whether a journal is left, not whether this call did the work: a second
    // call skips the sweep and still answers from the journal.
    co_return !_proxy.hasJournal();
}

// Holds the operation lock: nothing starts while a killed run's leftovers are cleaned up.
Task<> LinuxNativeHost::reconcileLocked() {
    if (_reconciled) co_return;
    // Set before the work, so the sweep runs at most once per host even if a step throws. A repeat
    // would do harm: once this host has started a core, the pid file and the configuration belong
    // to that core, and the sweep would end it.
    _reconciled = true;
    co_await endLeftoverCore();
    if (!_options.runtimeDir.isEmpty()) {
        // The killed run's private configuration (and a half-written one) must not linger.
        removeFile(configPath());
        // Listed without name filters, which Qt would turn into regular expressions; the names
        // compare as the wildcard did, ignoring case.
        const QString prefix = QString(kConfigFileName) + ".tmp-";
        // The paths are collected first and deleted afterwards, so the directory does not change
        // under the iterator.
        QStringList halfWritten;
        for (QDirIterator it(_options.runtimeDir, QDir::Files | QDir::Hidden); it.hasNext();) {
            const QString path = it.next();
            if (it.fileName().startsWith(prefix, Qt::CaseInsensitive)) halfWritten << path;
        }
        for (const QString& path : halfWritten) removeFile(path);
    }
    if (_proxy.hasJournal()) {
        // A failure is only logged here. As long as the journal exists, cleanupAfterCore and the
        // next start try to restore the proxy again.
        const bool restored = co_await _proxy.reconcileJournal();
        if (!restored) log::warn("[LinuxNativeHost.reconcile] the system proxy left by an earlier run is not fully restored");
    }
}

Task<> LinuxNativeHost::endLeftoverCore() {
    const QString path = corePidPath();
    if (path.isEmpty()) co_return;
    const std::optional<CoreRecord> record = readCoreRecord(path);
    if (record && isRecordedCore(*record)) {
        log::warn("[LinuxNativeHost.reconcile] ending the core left running by an earlier run");
        ::kill(pid_t(record->pid), SIGTERM);
        // The leftover core is not a child of this process, so there is no exit to await and the
        // loop polls processAlive instead. One stopwatch covers both stages: with a termGraceMs of
        // 5000 and a killWaitMs of 2000, SIGKILL goes out at 5000 ms and the loop gives up at 7000
        // ms.
        Stopwatch watch(*_clock);
        bool killed = false;
        while (processAlive(*record)) {
            const qint64 limit = killed ? _options.termGraceMs + _options.killWaitMs : _options.termGraceMs;
            if (watch.elapsedMs() >= limit) {
                if (killed) {
                    log::error("[LinuxNativeHost.reconcile] the leftover core did not end");
                    break;
                }
                ::kill(pid_t(record->pid), SIGKILL);
                killed = true;
            }
            co_await _clock->delay(std::min<qint64>(_options.readyPollMs, 50));
        }
    }
    // The record goes whatever the outcome, also when it was unreadable or named a process that is
    // no longer that core. The next start writes its own.
    removeFile(path);
}

// Called without the lock, because the start it has to interrupt is holding it. The new serial
// makes that start give up at its next check, as well as a start still waiting for the lock. The
// token ends a controller request in flight, so the check is reached soon.
void LinuxNativeHost::cancelStart() {
    ++_opSerial;
    _startCancel.cancel();
}

Task<> LinuxNativeHost::shutdown() {
    cancelStart();
    auto lock = co_await _opMutex.lock();
    co_await reconcileLocked();
    if (_core) {
        // With the phase at stopping, onCoreFinished takes the coming exit as expected and neither
        // records nor reports a crash.
        _phase = Phase::stopping;
        auto core = _core;
        co_await terminateCore(core);
        _core.reset();
    }
    // Runs even when there was no core, since a proxy journal may still have to be worked off.
    co_await cleanupAfterCore(true);
    _phase = Phase::idle;
}

// ---------------------------------------------------------------------------------------------

Task<Json> LinuxNativeHost::handle(QString channel, MethodCall call) {
    namespace m = vpn_methods;
    // Both parameters are taken by value and live in the coroutine frame, so this reference stays
    // valid across the awaits below. Moving call.arguments out later does not affect it.
    const QString& method = call.method;
    if (channel == kCoreChannel) {
        if (method == m::getCoreVersion) co_return co_await getCoreVersion();
        throw MissingPluginException(method, channel);
    }
    if (method == m::isRunning) co_return isRunningReply();
    if (method == m::loadVPNPreference) co_return co_await loadVpnPreference(std::move(call.arguments));
    if (method == m::stopVPN) co_return co_await stopVpn(call.arguments);
    // The status itself travels as an event; the reply only says that the request was handled. As
    // in a start, connecting and connected carry the correlation of the accepted start, and the
    // other two do not.
    if (method == m::refreshVPNStatus) {
        switch (_phase) {
        case Phase::idle: emitState(vpn_status::disconnected); break;
        case Phase::starting: emitState(vpn_status::connecting, true); break;
        case Phase::running: emitState(vpn_status::connected, true); break;
        case Phase::stopping: emitState(vpn_status::disconnecting); break;
        }
        co_return true;
    }
    if (method == m::clearSystemProxy) {
        auto lock = co_await _opMutex.lock();
        co_await reconcileLocked();
        const bool ok = co_await _proxy.restore();
        // The flag falls only on success, so that after a failure cleanupAfterCore tries the
        // restore again.
        if (ok) _proxyApplied = false;
        co_return ok;
    }
    if (method == m::performUrlTest) co_return co_await performUrlTest(call.arguments);
    if (method == m::getAutoSelectorInfo) co_return co_await getAutoSelectorInfo(call.arguments);
    if (method == m::checkForCrashLogs) co_return _crashLogs.take();
    if (method == m::restoreUserAutoReconnectPreference) co_return true;  // nothing reconnects on its own here
    // What counts here is whether the managed core copy is ready for TUN mode, not the rights of
    // this process.
    if (method == m::checkAdminPrivileges) co_return managedCoreReady(_options.managedCorePath);
    if (method == m::getExecutableCapabilities) {
        const auto path = argString(call.arguments, "path");
        if (!path) throw PlatformException("INVALID_ARGUMENTS", "getExecutableCapabilities needs a path");
        Json reply = Json::object();
        reply["hasCapNetAdmin"] = hasCapNetAdmin(*path);
        co_return reply;
    }
    if (method == m::requestAdminPrivileges) co_return co_await installManagedCore();
    if (method == m::setCapabilityOnPath) {
        const auto path = argString(call.arguments, "path");
        if (!path) throw PlatformException("INVALID_ARGUMENTS", "setCapabilityOnPath needs a path");
        // Only the managed core copy may hold the capability; never the application itself.
        if (QDir::cleanPath(*path) != QDir::cleanPath(_options.managedCorePath))
            throw PlatformException("PATH_NOT_ALLOWED",
                                    "The network capability is only granted to the managed core at " +
                                        _options.managedCorePath);
        // The path served only as a check. The source comes from locateCore() and the target from
        // the options, exactly as for requestAdminPrivileges.
        co_return co_await installManagedCore();
    }
    if (method == m::restartApp) co_return restartApp();
    if (method == m::restartFromInstallDir) co_return restartFromInstallDir(call.arguments);
    // doConnectVpn, the node-switch pair, permissions and Windows diagnostics belong to other
    // platforms; the application falls back when they are not implemented.
    throw MissingPluginException(method, channel);
}

Json LinuxNativeHost::isRunningReply() const {
    Json reply = Json::object();
    reply["confirmed"] = true;
    reply["running"] = _phase == Phase::running;
    reply["starting"] = _phase == Phase::starting;
    // Quiescent means that no transition is under way, not that nothing runs: a running core gives
    // running and quiescent, while a starting one gives starting without quiescent.
    reply["quiescent"] = _phase == Phase::idle || _phase == Phase::running;
    return reply;
}

// ---------------------------------------------------------------------------------------------

Task<Json> LinuxNativeHost::loadVpnPreference(Json args) {
    // The checks from here to cancelStart() run without the lock and do not touch the current
    // core, so a refused request leaves a running core, or a start in progress, as it was.
    if (!args.is_object()) throw PlatformException("INVALID_CONFIG", "loadVPNPreference expects a map");
    // The document is held once, as the bytes the core is given; its tree lives only while the
    // layout and the secrets are read off it.
    std::optional<QByteArray> configBytes;
    if (const auto text = args.find("config"); text != args.end() && text->is_string()) {
        configBytes = QByteArray::fromStdString(text->get_ref<const std::string&>());
        args.erase(text);
    }
    if (!configBytes || configBytes->trimmed().isEmpty())
        throw PlatformException("INVALID_CONFIG", "The configuration is missing");
    CoreLayout layout;
    QStringList secrets;
    {
        const auto config = parseJson(*configBytes);
        if (!config || !config->is_object()) throw PlatformException("INVALID_CONFIG", "The configuration is not a JSON object");
        layout = readLayout(*config);
        secrets = documentSecrets(*config);
    }
    const bool autoConfigureProxy = boolOr(args, "autoConfigureProxy", false);
    // These values are passed through unread and come back in the connecting and connected events
    // of this start. Absent and null ones are left out.
    Json correlation = Json::object();
    static const char* const kCorrelationKeys[] = {"ruleSetOperationId", "ruleSetDispatchFingerprint"};
    for (const char* key : kCorrelationKeys)
        if (args.contains(key) && !args[key].is_null()) correlation[key] = args[key];
    if (runningAsRoot() && !rootAllowed())
        throw PlatformException("RUNNING_AS_ROOT",
                                "QuorbixNet must not run as root. Start it as your own user; TUN mode uses a "
                                "core with the network capability instead.");

    if (!layout.controllerError.isEmpty()) throw PlatformException("INVALID_CONFIG", layout.controllerError);
    QString program;
    // A TUN document runs the managed copy only, as that is the one meant to hold the network
    // capability; there is no falling back to another core. A proxy document needs no capability
    // and runs what locateCore() finds.
    if (layout.tun) {
        if (!managedCoreReady(_options.managedCorePath))
            throw PlatformException("TUN_PERMISSION_REQUIRED",
                                    "TUN mode needs the network capability for the core. Grant it in the Linux "
                                    "settings, or switch to proxy mode.");
        program = _options.managedCorePath;
    } else {
        program = locateCore();
        if (program.isEmpty())
            throw PlatformException("CORE_NOT_FOUND",
                                    "The sing-box core was not found. Install sing-box so it is on PATH, or set "
                                    "QUORBIXNET_CORE to its full path.");
    }
    if (_options.runtimeDir.isEmpty() || !paths::ensurePrivateDir(_options.runtimeDir))
        throw PlatformException("STORAGE_ERROR", "The private runtime directory is not available");

    cancelStart();  // a newer start replaces one still starting
    // Serial and token are set before waiting for the lock, so a later request can cancel this one
    // while it still waits. Say this start reads serial 5 and a newer one raises it to 6: on
    // getting the lock, this start finds 6 instead of 5 and throws without touching anything.
    const quint64 serial = _opSerial;
    const CancellationToken cancel;
    _startCancel = cancel;
    auto lock = co_await _opMutex.lock();
    co_await reconcileLocked();
    // Replaced while it waited: the newer request reports the state, this one leaves everything alone.
    if (_opSerial != serial) throw PlatformException("START_CANCELLED", "The start was cancelled by a newer request");

    // A running core is replaced: stopped quietly, without a disconnected report in between.
    if (_core) {
        // The members are cleared before the wait, so a query that runs without the lock finds no
        // controller for a core that is going away. The local copy keeps the object alive until
        // terminateCore is done.
        _phase = Phase::stopping;
        auto old = _core;
        _core.reset();
        _controller.reset();
        co_await terminateCore(old);
    }
    QString writeError;
    // Both runs use the same path, so the file is replaced only after the wait for the old core.
    const bool written = writePrivateFile(configPath(), *configBytes, &writeError);
    configBytes.reset();  // the core reads the file
    if (!written) {
        log::error("[LinuxNativeHost.loadVPNPreference] " + writeError);
        // Unlike the refusals further up, this failure comes after an old core may have been
        // stopped. The proxy set for it has to go back, and the application has to hear that
        // nothing runs any more.
        co_await cleanupAfterCore(true);
        _phase = Phase::idle;
        emitState(vpn_status::disconnected);
        throw PlatformException("STORAGE_ERROR", "The configuration could not be written");
    }

    _phase = Phase::starting;
    _correlation = correlation;
    notifyApp(vpn_methods::onStartAccepted, nullptr);
    emitState(vpn_status::connecting, true);

    // The last reference can be dropped inside the core's own finished signal, when onCoreFinished
    // resets _core. Deleting the sender there would pull it away under the running signal, so the
    // deleter only schedules the deletion. The watcher's grace is clamped: a termGraceMs of 90000
    // is passed on as 60000.
    auto core = std::shared_ptr<CoreProcess>(
        new CoreProcess(program, QStringList() << "run" << "-c" << configPath(), _options.runtimeDir,
                        int(std::clamp<qint64>(_options.termGraceMs, 0, 60000))),
        [](CoreProcess* p) { p->deleteLater(); });
    // Set before start(), so that the very first line is already masked.
    core->setSecrets(std::move(secrets));
    // The lambda captures a raw pointer on purpose: a shared_ptr stored in the core's own
    // connection would keep the core alive for ever. The connection is made before start(), so
    // that an early failure is not missed.
    connect(core.get(), &CoreProcess::finished, this, [this, raw = core.get()]() { onCoreFinished(raw); });
    _core = core;
    if (layout.controllerPort) _controller = ControllerAddress{layout.controllerPort, layout.secret};
    core->start();
    // A missing record does not fail the start, since it serves only the sweep of a later run.
    // recordOf also gives nothing when the process has already ended, which the loop below then
    // reports.
    if (const auto record = recordOf(core->pid(), program); !record || !writeCoreRecord(corePidPath(), *record))
        log::warn("[LinuxNativeHost.loadVPNPreference] the core's pid file could not be written");
    log::info("[LinuxNativeHost.loadVPNPreference] core started (" + QString(layout.tun ? "tun" : "proxy") + " mode)");

    // Ready when the controller answers; without a controller, when the core says it started.
    Stopwatch watch(*_clock);
    // Still empty after the loop means that the core is ready; code is used only together with a
    // failure text.
    QString failure;
    QString code = "CORE_START_FAILED";
    while (true) {
        // A newer request owns the outcome even when this core died meanwhile (it may have lost its
        // port to that request's own checks): no disconnected report between the two.
        if (_opSerial != serial) {
            code = "START_CANCELLED";
            failure = "The start was cancelled by a newer request";
            break;
        }
        if (!core->isRunning()) {
            const QString text = core->failureText();
            failure = withDetail("sing-box " + describeExit(core->exitInfo()), text);
            break;
        }
        if (_controller) {
            const bool answered = co_await controllerAnswers(_controller->port, _controller->secret, cancel);
            // Only our own core counts: alive, and holding the listener that answered (another
            // process on the port, such as an orphaned core, is not ready for us).
            if (answered && core->isRunning() &&
                core->ownsLoopbackListener(layout.controllerPort) != CoreProcess::Ownership::notOwned)
                break;
        } else if (core->sawLine("sing-box started") || (layout.logDisabled && watch.elapsedMs() >= 1000)) {
            // Reached when the core has printed its started line or, with its log disabled, when
            // it has survived for one second.
            break;
        }
        // The core may have died during the controller request. Going round again puts the serial
        // check and the exit report ahead of the time-out, so the failure names the real cause.
        if (!core->isRunning()) continue;
        if (watch.elapsedMs() >= _options.readyTimeoutMs) {
            failure = QString("sing-box did not become ready within %1 s").arg(_options.readyTimeoutMs / 1000);
            break;
        }
        co_await _clock->delay(_options.readyPollMs);
    }

    // Cancelled, ended early and timed out all leave through here. The lock is held throughout, so
    // a newer start waiting for it begins only after this core and its files have been dealt with.
    if (!failure.isEmpty()) {
        // The core's own words may hold node secrets: the console gets the outcome, the caller the text.
        log::warn("[LinuxNativeHost.loadVPNPreference] start failed (" + code + ", sing-box " +
                  (core->isRunning() ? QStringLiteral("still running") : describeExit(core->exitInfo())) + ")");
        // Set before the core is ended, so that its exit is not recorded as a crash.
        _phase = Phase::stopping;
        if (core->isRunning()) co_await terminateCore(core);
        if (_core == core) _core.reset();
        _controller.reset();
        co_await cleanupAfterCore(true);
        _phase = Phase::idle;
        // A cancelled start is reported by whoever cancelled it (the stop or the newer start).
        if (code != "START_CANCELLED") emitState(vpn_status::disconnected);
        throw PlatformException(code, failure);
    }

    _phase = Phase::running;
    // A core that died on its way up gets no desktop proxy pointed at its port.
    if (!core->isRunning()) {
        // An exit during the start was ignored by onCoreFinished, because the phase was not yet
        // running. Calling it by hand now produces the crash record and the disconnected report.
        // The start still returns true, as the core had become ready.
        onCoreFinished(core.get());
        co_return true;
    }
    if (!layout.tun && autoConfigureProxy && layout.mixedPort) {
        const auto result = co_await _proxy.apply(layout.mixedPort);
        // An attempt that failed may have changed part of the desktop settings and left its
        // journal. Counting that as applied makes the later clean-up put them back.
        _proxyApplied = result.ok || _proxy.hasJournal();
        // A desktop that does not take the proxy does not fail the start: the core keeps serving
        // its port, and the application gets a recoverable error next to the connected state.
        if (!result.ok) {
            Json error = Json::object();
            error["code"] = toStd(result.code);
            error["message"] = toStd(result.message);
            error["reason"] = toStd(result.reason);
            error["desktop"] = toStd(result.desktop);
            error["tool"] = toStd(result.tool);
            error["port"] = result.port;
            error["recoverable"] = true;
            notifyApp(vpn_methods::onVPNError, _stamper.stamp(error));
        }
    } else if (_proxyApplied || _proxy.hasJournal()) {
        co_await _proxy.restore();  // the replaced run's proxy is not wanted by this one
        _proxyApplied = false;
    }
    // onCoreFinished needs no lock, so it can have cleared _core during the awaits above and
    // reported disconnected. Reporting connected after that would leave the application with the
    // wrong state.
    if (_core != core || _phase != Phase::running) {
        // It died while the proxy was being set: the desktop goes back at once, not after this
        // start lets the crash clean-up in.
        if (!_core) {
            const QStringList errors = co_await cleanupAfterCore(true);
            for (const QString& e : errors) log::warn("[LinuxNativeHost.loadVPNPreference] " + e);
        }
        co_return true;
    }

    // Port 9090 gives available without fallback, 9091 gives both, and a document without a
    // controller gives neither, with port null.
    Json clash = Json::object();
    clash["available"] = layout.controllerPort > 0;
    clash["fallback"] = layout.controllerPort > 0 && layout.controllerPort != kPrimaryControllerPort;
    clash["port"] = portOrNull(layout.controllerPort);
    notifyApp(vpn_methods::onClashApiStatus, clash);
    if (layout.ipDetectionPort) {
        Json ip = Json::object();
        ip["available"] = true;
        ip["fallback"] = false;
        ip["port"] = layout.ipDetectionPort;
        notifyApp(vpn_methods::onIpDetectionPortStatus, ip);
    }
    emitState(vpn_status::connected, true);
    co_return true;
}

Task<Json> LinuxNativeHost::stopVpn(Json args) {
    // Checked before cancelStart(), so a malformed call does not interrupt a start in progress.
    const auto opId = argString(args, "opId");
    if (!opId) throw PlatformException("INVALID_ARGUMENTS", "stopVPN needs an opId");
    cancelStart();
    auto lock = co_await _opMutex.lock();
    co_await reconcileLocked();

    Json reply = Json::object();
    reply["opId"] = toStd(*opId);
    // A stop that interrupts a start ends up here too: by the time the lock is free, the cancelled
    // start has ended its core and reset _core. It reported no state itself, so disconnected is
    // sent from here.
    if (!_core || !_core->isRunning()) {
        const QStringList cleanup = co_await cleanupAfterCore(true);
        _core.reset();
        _controller.reset();
        _phase = Phase::idle;
        emitState(vpn_status::disconnected);
        reply["stopped"] = true;
        reply["code"] = stop_codes::vpnNotRunning;
        reply["message"] = "The core was not running";
        reply["cleanupErrors"] = toJson(cleanup);
        co_return reply;
    }

    _phase = Phase::stopping;
    emitState(vpn_status::disconnecting);
    QStringList cleanup;
    // The desktop goes back to the user's settings before the proxy port disappears.
    if (!co_await _proxy.restore()) cleanup << "The system proxy could not be restored";
    _proxyApplied = false;
    auto core = _core;
    const bool ended = co_await terminateCore(core);
    // The core is still alive, so the state goes back to connected, and _core and _controller are
    // kept. Another stop can then try again, and a late exit is handled by onCoreFinished.
    if (!ended) {
        _phase = Phase::running;
        emitState(vpn_status::connected, true);
        reply["stopped"] = false;
        reply["code"] = stop_codes::disconnectionFailed;
        reply["message"] = "The core did not exit after SIGKILL";
        co_return reply;
    }
    _core.reset();
    _controller.reset();
    // False, because the proxy was already dealt with above, while the core was still serving its
    // port.
    cleanup << co_await cleanupAfterCore(false);
    _phase = Phase::idle;
    emitState(vpn_status::disconnected);
    reply["stopped"] = true;
    reply["code"] = stop_codes::success;
    reply["cleanupErrors"] = toJson(cleanup);
    co_return reply;
}

// True means that the exit was seen. The call takes at most about termGraceMs plus killWaitMs and
// returns at once for a core that has already ended. Callers set the phase to stopping beforehand,
// or the exit would pass for a crash.
Task<bool> LinuxNativeHost::terminateCore(std::shared_ptr<CoreProcess> core) {
    if (!core->isRunning()) co_return true;
    core->terminate();
    const bool ended = co_await waitForExit(core, _options.termGraceMs);
    if (ended) co_return true;
    log::warn("[LinuxNativeHost.terminateCore] core ignored SIGTERM; killing it");
    core->kill();
    const bool killed = co_await waitForExit(core, _options.killWaitMs);
    co_return killed;
}

// Nothing from withTimeout means that the time ran out, and only that fact is passed on. The core
// itself is not touched, and since exited() hands out a shared future, terminateCore can wait a
// second time after SIGKILL.
Task<bool> LinuxNativeHost::waitForExit(std::shared_ptr<CoreProcess> core, qint64 ms) {
    Task<CoreProcess::ExitInfo> exit = awaitExit(core->exited());
    Task<std::optional<CoreProcess::ExitInfo>> bounded = withTimeout(std::move(exit), ms, *_clock);
    const std::optional<CoreProcess::ExitInfo> result = co_await std::move(bounded);
    co_return result.has_value();
}

// Failures are returned as texts rather than thrown, so one step that fails does not keep the next
// from running; stopVpn passes the texts on as cleanupErrors.
Task<QStringList> LinuxNativeHost::cleanupAfterCore(bool restoreProxy) {
    QStringList errors;
    if (!removeFile(configPath())) errors << "The core configuration could not be deleted";
    removeFile(corePidPath());
    // The journal counts as well as the flag, because a proxy left by an earlier process is known
    // only from its journal.
    if (restoreProxy && (_proxyApplied || _proxy.hasJournal())) {
        if (!co_await _proxy.restore()) errors << "The system proxy could not be restored";
        _proxyApplied = false;
    }
    co_return errors;
}

// Handles the end of a core that was up and running. It is called from a signal and holds no lock,
// so it changes only the state in memory at once and leaves the files and the proxy to
// cleanupAfterCrash, which may have to wait. Members are reset before the application is told, so
// a query it makes in response already finds the host idle.
void LinuxNativeHost::onCoreFinished(CoreProcess* core) {
    if (core != _core.get() || _phase != Phase::running) return;  // expected ends belong to their operation
    const QString text = core->failureText();
    QString summary = "sing-box " + describeExit(core->exitInfo());
    if (!text.isEmpty()) summary += ": " + text;
    const QStringList lines = core->lastLines(50);
    _crashLogs.record(summary, core->lineCount(), lines);
    log::warn("[LinuxNativeHost.onCoreFinished] core ended unexpectedly");

    _phase = Phase::idle;
    _core.reset();
    _controller.reset();
    _scope.spawn("LinuxNativeHost.crashCleanup", cleanupAfterCrash());

    Json crash = Json::object();
    crash["summary"] = toStd(summary);
    crash["logCount"] = lines.size();
    crash["recoveryId"] = ++_recoveryId;
    crash["lastLogs"] = toJson(lines);
    notifyApp(vpn_methods::onLibboxCrashRecovered, crash);
    emitState(vpn_status::disconnected);
}

// Under the operation lock, so it never interleaves with a start that follows the crash.
Task<> LinuxNativeHost::cleanupAfterCrash() {
    // The host can be destroyed while this waits for the lock. The watch is therefore taken
    // beforehand and tested before _core or any other member is touched.
    const Liveness alive = _scope.watch();
    auto lock = co_await _opMutex.lock();
    if (!alive || _core) co_return;  // a newer start owns the configuration and the proxy now
    co_await cleanupAfterCore(true);
}

// ---------------------------------------------------------------------------------------------

void LinuxNativeHost::emitState(const char* status, bool withCorrelation) {
    // Without the flag an empty object is passed, so disconnecting and disconnected are not tied
    // to a particular start.
    _messenger.emitEvent(kVpnEventsChannel, _stamper.envelope(status, withCorrelation ? _correlation : Json::object()));
}

// The delivery is spawned and not awaited, so a slow application does not hold up the operation
// that reports, which may be holding the lock. The caller learns nothing about the outcome;
// deliverToApp logs failures.
void LinuxNativeHost::notifyApp(const QString& method, Json arguments) {
    _scope.spawn("LinuxNativeHost.notifyApp", deliverToApp(method, std::move(arguments)));
}

Task<> LinuxNativeHost::deliverToApp(QString method, Json arguments) {
    try {
        MethodCall call{method, std::move(arguments)};
        co_await _messenger.invokeApp(kVpnChannel, std::move(call));
    } catch (const MissingPluginException&) {
        // Nobody listens yet; state envelopes carry what matters.
    } catch (const std::exception& e) {
        log::warn("[LinuxNativeHost.notifyApp] " + method + " failed: " + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------

Task<Json> LinuxNativeHost::performUrlTest(Json args) {
    if (_phase != Phase::running || !_controller)
        throw PlatformException("VPN_NOT_RUNNING", "The tunnel is not running with a controller");
    const Json a = objectOrEmpty(args);
    // The value is forced into 1 to 32767: 0 becomes 1 and 40000 becomes 32767. The client below
    // waits 2000 ms longer than the core may spend on the test, 10000 ms for the default 8000, so
    // the core's own verdict can arrive before the client gives up.
    const int timeout = int(std::clamp<qint64>(intOr(a, "timeout", 8000), 1, 32767));
    const QString url = stringOr(a, "testUrl");
    // Tags to try in order: the node's own, then the selector. A nodeConfig tagged "n1" without a
    // selectorTag gives "n1", "proxy"; if the core answers 404 for "n1", the test runs through
    // "proxy". An unparsable nodeConfig just leaves the selector.
    QStringList candidates;
    if (const auto node = parseJson(stringOr(a, "nodeConfig").toUtf8()); node && node->is_object()) {
        const QString tag = stringOr(*node, "tag");
        if (!tag.isEmpty()) candidates << tag;
    }
    const QString selector = stringOr(a, "selectorTag", "proxy");
    candidates << nonEmptyOr(selector, "proxy");
    // Copied, because onCoreFinished can reset _controller while a request is awaited.
    const ControllerAddress controller = *_controller;
    for (const QString& tag : candidates) {
        // One client per request, closed when it goes out of scope on every path.
        ClashApiClient client(controller.port, controller.secret, &Clock::system(), timeout + 2000);
        ClashApiReply reply;
        try {
            reply = co_await client.proxyDelay(tag, url, timeout);
        } catch (const ClashApiException& e) {
            throw PlatformException("CONTROLLER_UNAVAILABLE", "The controller did not answer: " + e.message);
        }
        if (reply.status == 404) continue;
        if (reply.status == 200) {
            const auto j = reply.object();
            // A reply without a usable delay counts as a failed test: {"delay": 87} gives 87,
            // while {"delay": 0}, a missing value or a body that is no object gives -1.
            const qint64 delay = j ? intOr(*j, "delay", -1) : -1;
            co_return delay > 0 ? delay : -1;
        }
        if (reply.status == 503 || reply.status == 504) co_return -1;  // the test ran and failed
        throw PlatformException("URL_TEST_FAILED", QString("The controller answered status %1").arg(reply.status));
    }
    // Reached only when each candidate was answered with 404.
    throw PlatformException("NODE_NOT_FOUND", "The core has no outbound to test");
}

Task<Json> LinuxNativeHost::getAutoSelectorInfo(Json args) {
    // Null means that there is no answer at the moment. This query is polled, so it does not throw
    // for a tunnel that is down or a controller that does not reply.
    if (_phase != Phase::running || !_controller) co_return Json();
    QString tag = nonEmptyOr(stringOr(objectOrEmpty(args), "selectorTag"), "proxy");
    Json leaf;
    QString leafTag;
    // Follow the selection down through nested groups to the node that carries the traffic.
    const ControllerAddress controller = *_controller;
    ClashApiClient client(controller.port, controller.secret, &Clock::system());
    // Say "proxy" points to "auto" and "auto" to "n1". Round 0 moves to "auto", round 1 to "n1",
    // and round 2 finds no "now", so "n1" is the leaf. Four such moves are followed; a chain that
    // still points on in the fifth round, as a loop of groups would, gives null.
    for (int depth = 0; depth < 5; ++depth) {
        ClashApiReply reply;
        try {
            reply = co_await client.proxy(tag);
        } catch (const ClashApiException&) {
            co_return Json();
        }
        // The core may have ended during the request, and its answer then no longer describes
        // anything.
        if (!_controller || reply.status != 200) co_return Json();
        const auto j = reply.object();
        if (!j) co_return Json();
        const QString now = stringOr(*j, "now");
        if (depth > 0) {
            leaf = *j;
            leafTag = tag;
        }
        // A group that has not chosen yet (an automatic group before its first URL test) names
        // no member: no answer, so the poll asks again instead of taking the group for the member.
        if (now.isEmpty() && j->contains("all")) co_return Json();
        if (now.isEmpty()) break;
        tag = now;
        if (depth == 4) co_return Json();
        leaf = nullptr;
        leafTag = now;
    }
    // Still empty when the first tag is not a group: the loop stopped in round 0, so there is no
    // selection to report.
    if (leafTag.isEmpty()) co_return Json();
    Json reply = Json::object();
    reply["selectedTag"] = toStd(leafTag);
    // The latency comes from the last entry of the history. When that is missing or not above 0,
    // the member is left out of the reply rather than sent as 0.
    if (leaf.is_object())
        if (const Json* history = readArray(leaf, "history"); history && !history->empty() && history->back().is_object())
            if (const auto delay = readInt(history->back(), "delay"); delay && *delay > 0) reply["selectedLatency"] = *delay;
    co_return reply;
}

Task<Json> LinuxNativeHost::getCoreVersion() {
    // The core that runs (the managed copy in TUN mode), else the one a start would use.
    QString core = _core && _core->isRunning() ? _core->program() : QString();
    if (core.isEmpty()) core = locateCore();
    // No core at all gives null; a core that is there but does not answer properly is an error and
    // throws.
    if (core.isEmpty()) co_return Json();
    const auto result = co_await runTool(core, QStringList() << "version", 5000);
    if (!result.ok()) throw PlatformException("CORE_VERSION_FAILED", "sing-box version did not answer");
    // Takes the first word after "version", wherever in the output that stands.
    static const QRegularExpression versionLine("version\\s+(\\S+)");
    const auto m = versionLine.match(QString::fromUtf8(result.out));
    if (!m.hasMatch()) throw PlatformException("CORE_VERSION_FAILED", "sing-box version gave no version");
    co_return toStd(m.captured(1));
}

Task<Json> LinuxNativeHost::installManagedCore() {
    const QString managed = _options.managedCorePath;
    const QString source = locateCore();
    if (source.isEmpty())
        throw PlatformException("CORE_NOT_FOUND", "The sing-box core was not found (install sing-box or set QUORBIXNET_CORE)");
    const QString canonical = QFileInfo(source).canonicalFilePath();
    // The located core may be the managed copy itself, directly or through a symlink. There is
    // nothing to install then, and the reply says whether that copy is ready.
    if (canonical == QFileInfo(managed).canonicalFilePath()) co_return managedCoreReady(managed);
    // The helper installs only a root-owned release at a fixed place or a pinned release; asking
    // first spares the user a password prompt that cannot succeed.
    const CoreSource checked = readCoreSource(QFile::encodeName(canonical).toStdString(), pinnedCoreHashes(), false);
    if (checked.verdict == SourceVerdict::unreadable || checked.verdict == SourceVerdict::tooLarge)
        throw PlatformException("CORE_NOT_FOUND", "The core could not be read: " + canonical);
    if (checked.verdict != SourceVerdict::ok)
        throw PlatformException("CORE_NOT_TRUSTED", "TUN mode installs only a sing-box release: a root-owned sing-box in "
                                                    "/usr/bin or /usr/local/bin, or an official release build. " +
                                                        canonical + " is neither.");
    // The helper is handed the hash of what was checked here. If the file changes between this
    // read and the installation, it answers with kHelperHashMismatch.
    const QString digest = QString::fromStdString(checked.sha256);

    // Only the system's own pkexec, never one found on PATH: whatever runs here is handed the
    // user's authentication.
    const QString pkexec = pkexecPath();
    // O_PATH gives a handle for the checks without opening the file for reading. Only the verdict
    // is needed, so the descriptor is closed at once; it is tested first because a failed check
    // may bring none.
    const TrustedFile pkexecFile = openRootOwned(QFile::encodeName(pkexec).toStdString(), O_PATH);
    if (pkexecFile.fd >= 0) ::close(pkexecFile.fd);
    if (pkexecFile.verdict == PathVerdict::missing)
        throw PlatformException("PKEXEC_NOT_FOUND", "Granting the network capability needs pkexec (polkit) at " + pkexec +
                                                        ", which is not installed");
    if (pkexecFile.verdict != PathVerdict::trusted)
        throw PlatformException("PKEXEC_NOT_TRUSTED", pkexec + " is not safe to run: " +
                                                          QString::fromStdString(pkexecFile.component) + " is " +
                                                          describe(pkexecFile.verdict));
    // Right before pkexec: the helper and every folder above it must be root's alone, so nobody
    // else can swap the program that is about to run as root.
    const TrustedFile helper = openRootOwned(QFile::encodeName(_options.helperPath).toStdString(), O_PATH);
    if (helper.fd >= 0) ::close(helper.fd);
    if (helper.verdict != PathVerdict::trusted)
        throw PlatformException("HELPER_NOT_TRUSTED", "The privileged helper " + _options.helperPath +
                                                          " is not safe to run as root: " +
                                                          QString::fromStdString(helper.component) + " is " +
                                                          describe(helper.verdict));

    // The limit of 300000 ms leaves the user time to answer the password prompt. The operation
    // lock is not held, so the tunnel can be started and stopped meanwhile. The arguments go as a
    // list, so no shell interprets the path.
    const auto result = co_await runTool(pkexec, QStringList() << _options.helperPath << "install" << canonical << digest, 5 * 60 * 1000);
    if (!result.started) throw PlatformException("ELEVATION_FAILED", "pkexec could not be started: " + result.startError);
    // 126 and 127 are pkexec's own codes for a dismissed prompt and a missing authorization; the
    // kHelper codes after them come from the helper. The general test for failure has to stay
    // last, or it would swallow them all.
    if (result.exitCode == 126) throw PlatformException("USER_CANCELLED", "The authentication was cancelled");
    if (result.exitCode == 127) throw PlatformException("NOT_AUTHORIZED", "The authentication failed or was not allowed");
    if (result.exitCode == kHelperUntrustedSource)
        throw PlatformException("CORE_NOT_TRUSTED", "The helper refused the core: " + QString::fromUtf8(result.err).trimmed());
    if (result.exitCode == kHelperNoPrivateAccess)
        throw PlatformException("CORE_ACCESS_NOT_PRIVATE",
                                "TUN mode was not set up: the file system of /usr/local/lib keeps no access lists and your "
                                "primary group is shared with other users, so the capable core could not be limited to you. "
                                "Give your account a group of its own, or use proxy mode.");
    if (result.exitCode == kHelperHashMismatch)
        throw PlatformException("HASH_MISMATCH", "The core changed while it was being installed; try again");
    if (!result.ok())
        throw PlatformException("ELEVATION_FAILED", "The helper failed: " + QString::fromUtf8(result.err).trimmed());
    // The exit code alone does not decide: the installed copy is examined again.
    co_return managedCoreReady(managed);
}

// Outside a test build this is a constant false, whatever the options hold, so no setting can let
// the application run as root.
bool LinuxNativeHost::rootAllowed() const {
#ifdef QN_TEST_BUILD
    return _options.allowRoot;
#else
    return false;
#endif
}

QString LinuxNativeHost::pkexecPath() const {
#ifdef QN_TEST_BUILD
    // Compiled only into test builds; elsewhere the option has no effect and the fixed path is
    // used.
    if (!_options.pkexecPath.isEmpty()) return _options.pkexecPath;
#endif
    return kPkexecPath;
}

bool LinuxNativeHost::launch(const QString& program, const QStringList& args) {
    return _options.launchDetached(program, args);
}

Json LinuxNativeHost::restartApp() {
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // Inside an AppImage, applicationFilePath() points into a mount that disappears with this
    // process, so the image file itself is launched. mid(1) drops the program name from the
    // arguments.
    const QString program = appImage.isEmpty() ? QCoreApplication::applicationFilePath() : appImage;
    if (!launch(program, QCoreApplication::arguments().mid(1)))
        throw PlatformException("RESTART_FAILED", "The application could not be restarted");
    // Asked for only after the launch succeeded; on failure the user keeps the running
    // application.
    _options.quitApplication();
    return true;
}

Json LinuxNativeHost::restartFromInstallDir(const Json& args) {
    const auto dir = argString(args, "installDir");
    if (!dir) throw PlatformException("INVALID_ARGUMENTS", "restartFromInstallDir needs installDir");
    // Both sides are canonical, so symlinks and ".." are resolved before they are compared. The
    // slash added to the prefix below keeps a sibling such as "appimage-runtime-old" from
    // matching, and the test for an empty root matters because the prefix would otherwise be "/",
    // which every absolute path starts with.
    const QString root = QFileInfo(paths::dataHome() + "/QuorbixNet/appimage-runtime").canonicalFilePath();
    const QString canonical = QFileInfo(*dir).canonicalFilePath();
    const QString launcher = canonical + "/quorbixnet-launch.sh";
    // Resolving the folder says nothing about the file inside it, so the launcher is checked on
    // its own: a regular file, not a symlink, and owned by the current user.
    const QFileInfo launcherInfo(launcher);
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + "/") || !launcherInfo.isFile() ||
        launcherInfo.isSymLink() || launcherInfo.ownerId() != ::getuid())
        throw PlatformException("INVALID_INSTALL_DIR", "Not a managed runtime folder: " + *dir);
    if (!launch(launcher, {})) throw PlatformException("RESTART_FAILED", "The application could not be restarted");
    _options.quitApplication();
    return true;
}

} // namespace qn::native::linux_host
