#pragma once
// Named channels between the application and its native side. Values use the standard codec's
// kinds (maps, lists, text, booleans, integers, doubles, null), carried as qn::Json.
//
// Application side:   MethodChannel(kVpnChannel).invokeMethod("isRunning")  -> Task<Json>
//                     MethodChannel(kVpnChannel).setMethodCallHandler(...)   (calls from native)
//                     EventChannel(kVpnEventsChannel).receiveBroadcastStream(onEvent, onError)
// Native side:        NativeMessenger::setNativeHandler / invokeApp / emitEvent
//
// Failures of a call are typed: PlatformException {code, message, details} for an error the
// native side raised, MissingPluginException when nobody implements the method.
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include "core/async/liveness.h"
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/native/method_channel.h"
#include "core/native/vpn_channel.h"
#endif

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qn::native {

struct MethodCall {
    QString method;
    Json arguments;  // null when the call has no argument
};

// Handlers are plain callables returning a Task; make the coroutine a member or free function
// (a coroutine lambda's captures die at its first suspension).
using MethodHandler = std::function<Task<Json>(MethodCall)>;
using EventHandler = std::function<void(const Json& event)>;
using EventErrorHandler = std::function<void(const PlatformException& error)>;

class EventSubscription;

// Routes calls and events between the two sides. Native-to-application calls and events are
// delivered on a later turn of the event loop, in the order they were sent.
class NativeMessenger : public QObject {
    Q_OBJECT
public:
    NativeMessenger();
    ~NativeMessenger() override;
    static NativeMessenger& instance();

    // Application -> native.
    Task<Json> invokeNative(QString channel, MethodCall call);
    void setNativeHandler(const QString& channel, MethodHandler handler);  // empty clears
    bool hasNativeHandler(const QString& channel) const;

    // Native -> application.
    Task<Json> invokeApp(QString channel, MethodCall call);
    void setAppHandler(const QString& channel, MethodHandler handler);  // empty clears
    void emitEvent(const QString& channel, Json event);
    void emitEventError(const QString& channel, PlatformException error);

    EventSubscription listen(const QString& channel, EventHandler onEvent, EventErrorHandler onError);
    int listenerCount(const QString& channel) const;

private:
    friend class EventSubscription;
    struct Listener {
        quint64 id;
        EventHandler onEvent;
        EventErrorHandler onError;
    };
    void removeListener(const QString& channel, quint64 id);
    void deliver(const QString& channel, const Json* event, const PlatformException* error);

    std::map<QString, MethodHandler> _nativeHandlers;
    std::map<QString, MethodHandler> _appHandlers;
    std::map<QString, std::vector<Listener>> _listeners;
    quint64 _nextListenerId = 1;
    LivenessGuard _guard;
};

// Cancels its listener when cancelled or destroyed.
class EventSubscription {
public:
    EventSubscription() = default;
    EventSubscription(EventSubscription&& other) noexcept;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    ~EventSubscription() { cancel(); }
    void cancel();
    bool isActive() const { return _messenger != nullptr; }

private:
    friend class NativeMessenger;
    EventSubscription(NativeMessenger* m, QString channel, quint64 id, Liveness alive)
        : _messenger(m), _channel(std::move(channel)), _id(id), _alive(std::move(alive)) {}
    NativeMessenger* _messenger = nullptr;
    QString _channel;
    quint64 _id = 0;
    Liveness _alive;
};

class MethodChannel final : public MethodInvoker {
public:
    explicit MethodChannel(QString name, NativeMessenger* messenger = nullptr);
    const QString& name() const { return _name; }
    // Throws PlatformException or MissingPluginException.
    Task<Json> invokeMethod(QString method, Json arguments = nullptr) const override;
    // Receives the native side's calls on this channel; an empty handler clears it.
    void setMethodCallHandler(MethodHandler handler) const;

private:
    QString _name;
    NativeMessenger* _messenger;
};

class EventChannel {
public:
    explicit EventChannel(QString name, NativeMessenger* messenger = nullptr);
    const QString& name() const { return _name; }
    EventSubscription receiveBroadcastStream(EventHandler onEvent, EventErrorHandler onError = {}) const;

private:
    QString _name;
    NativeMessenger* _messenger;
};

} // namespace qn::native
