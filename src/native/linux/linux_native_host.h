#pragma once
// The native side on Linux: runs the proxy core as a child process from the configuration the
// application sends, follows it through its controller, sets the desktop system proxy in proxy
// mode and reports state envelopes on the event channel.
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "core/async/async_mutex.h"
#include "core/async/cancellation.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "native/linux/crash_log_store.h"
#include "native/linux/system_proxy.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#endif

#include <QObject>
#include <functional>
#include <memory>

namespace qn::native::linux_host {

class CoreProcess;

class LinuxNativeHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString runtimeDir;  // default: paths::privateRuntimeDir()
        QString stateDir;    // default: paths::stateDir()
        qint64 readyTimeoutMs = 20000;
        qint64 readyPollMs = 100;
        qint64 termGraceMs = 5000;  // SIGTERM, then SIGKILL
        qint64 killWaitMs = 3000;
        QString managedCorePath;  // default: kManagedCorePath
        QString helperPath;       // default: the installed helper (kCoreHelperInstallPath)
#ifdef QN_TEST_BUILD
        QString pkexecPath;  // default: /usr/bin/pkexec, the only one a release build runs
#endif
        SystemProxyManager::Options proxy;
        Clock* clock = nullptr;
        // Starts a program detached (restarts); default QProcess::startDetached.
        std::function<bool(const QString& program, const QStringList& args)> launchDetached;
        std::function<void()> quitApplication;  // default: QCoreApplication::quit (queued)
#ifdef QN_TEST_BUILD
        // Test sandboxes run as root; the application itself never does.
        bool allowRoot = false;
#endif
    };

    LinuxNativeHost(NativeMessenger& messenger, Options options);
    ~LinuxNativeHost() override;

    // The core executable: $QUORBIXNET_CORE, else sing-box on PATH; empty when neither exists.
    static QString locateCore();
    QString configPath() const;
    const QString& emitterSession() const { return _stamper.session(); }

    // Cleans up after a run that was killed: ends its core (by pid file), deletes its configuration
    // and restores the system proxy it left. Runs once, under the operation lock, before the first
    // operation; calling it at start-up only brings that forward. True when nothing is left over.
    Task<bool> reconcileAfterCrash();
    // Stops the core and restores the system proxy (call before the application quits).
    Task<> shutdown();

private:
    enum class Phase { idle, starting, running, stopping };

    Task<Json> handle(QString channel, MethodCall call);
    Task<Json> loadVpnPreference(Json args);
    Task<Json> stopVpn(Json args);
    Task<Json> performUrlTest(Json args);
    Task<Json> getAutoSelectorInfo(Json args);
    Task<Json> getCoreVersion();
    Task<Json> installManagedCore();
    Json isRunningReply() const;
    Json restartApp();
    Json restartFromInstallDir(const Json& args);

    Task<bool> terminateCore(std::shared_ptr<CoreProcess> core);
    Task<bool> waitForExit(std::shared_ptr<CoreProcess> core, qint64 ms);
    Task<QStringList> cleanupAfterCore(bool restoreProxy);
    Task<> cleanupAfterCrash();
    Task<> reconcileLocked();
    Task<> endLeftoverCore();
    QString corePidPath() const;
    void onCoreFinished(CoreProcess* core);
    void emitState(const char* status, bool withCorrelation = false);
    void notifyApp(const QString& method, Json arguments);
    Task<> deliverToApp(QString method, Json arguments);
    bool launch(const QString& program, const QStringList& args);
    QString pkexecPath() const;
    bool rootAllowed() const;

    NativeMessenger& _messenger;
    Options _options;
    Clock* _clock;
    StateEnvelopeStamper _stamper;
    SystemProxyManager _proxy;
    CrashLogStore _crashLogs;
    AsyncMutex _opMutex;
    Phase _phase = Phase::idle;
    // Every start and stop takes the next serial; a start whose serial is no longer the latest
    // was cancelled by a newer request and ends at once (its token cuts a pending readiness probe).
    quint64 _opSerial = 0;
    CancellationToken _startCancel;
    void cancelStart();
    std::shared_ptr<CoreProcess> _core;
    struct ControllerAddress {
        int port = 0;
        QString secret;
    };
    std::optional<ControllerAddress> _controller;  // the running core's controller
    Json _correlation = Json::object();
    bool _proxyApplied = false;
    bool _reconciled = false;
    qint64 _recoveryId = 0;
    // Last: the host's work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("LinuxNativeHost")};
};

} // namespace qn::native::linux_host
