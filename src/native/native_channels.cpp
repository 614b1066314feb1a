/*
 * Connects named channels to handlers and listeners held in the maps of one NativeMessenger. Calls
 * to the native side run their handler directly, while calls and events to the application are
 * queued on the messenger's event loop and look up their receiver only when they are delivered.
 * MethodChannel and EventChannel just add a channel name to these operations. A listener stays
 * registered for as long as its EventSubscription is held, so the caller must keep the returned
 * object.
 */
#include "native/native_channels.h"

#include "core/async/shared_future.h"
#include "core/service_root.h"

#include <QMetaObject>

namespace qn::native {

NativeMessenger::NativeMessenger() = default;
NativeMessenger::~NativeMessenger() = default;

NativeMessenger& NativeMessenger::instance() {
    return RootInstance<NativeMessenger>::get("NativeMessenger");
}

Task<Json> NativeMessenger::invokeNative(QString channel, MethodCall call) {
    auto it = _nativeHandlers.find(channel);
    // An unknown channel surfaces as an exception when the returned task is awaited, not as a null
    // result.
    if (it == _nativeHandlers.end() || !it->second) throw MissingPluginException(call.method, channel);
    MethodHandler handler = it->second;  // the map may change while the call runs
    co_return co_await handler(std::move(call));
}

void NativeMessenger::setNativeHandler(const QString& channel, MethodHandler handler) {
    if (handler) _nativeHandlers[channel] = std::move(handler);
    else _nativeHandlers.erase(channel);
}

bool NativeMessenger::hasNativeHandler(const QString& channel) const {
    auto it = _nativeHandlers.find(channel);
    return it != _nativeHandlers.end() && bool(it->second);
}

namespace {
// Parameters are taken by value so that they live in the coroutine frame across the await. Either
// way the call ends by completing done, so the caller waiting in invokeApp gets a result or the
// handler's exception.
Task<> runAppCall(MethodHandler handler, MethodCall call, QString channel, Completer<Json> done) {
    if (!handler) {
        done.completeError(std::make_exception_ptr(MissingPluginException(call.method, channel)));
        co_return;
    }
    try {
        done.complete(co_await handler(std::move(call)));
    } catch (...) {
        done.completeError(std::current_exception());
    }
}
} // namespace

Task<Json> NativeMessenger::invokeApp(QString channel, MethodCall call) {
    Completer<Json> done;
    auto future = done.future();
    // Queued even when the caller is already on the messenger's thread, so the handler does not
    // run inside invokeApp. The lookup happens at delivery: a handler set or cleared in between
    // decides the outcome.
    QMetaObject::invokeMethod(
        this,
        [this, channel, call, done]() {
            auto it = _appHandlers.find(channel);
            MethodHandler handler = it == _appHandlers.end() ? MethodHandler{} : it->second;
            runAppCall(std::move(handler), call, channel, done);
        },
        Qt::QueuedConnection);
    co_return co_await future;
}

void NativeMessenger::setAppHandler(const QString& channel, MethodHandler handler) {
    if (handler) _appHandlers[channel] = std::move(handler);
    else _appHandlers.erase(channel);
}

void NativeMessenger::emitEvent(const QString& channel, Json event) {
    QMetaObject::invokeMethod(
        this, [this, channel, event = std::move(event)]() { deliver(channel, &event, nullptr); }, Qt::QueuedConnection);
}

void NativeMessenger::emitEventError(const QString& channel, PlatformException error) {
    QMetaObject::invokeMethod(
        this, [this, channel, error = std::move(error)]() { deliver(channel, nullptr, &error); }, Qt::QueuedConnection);
}

// Exactly one of event and error is non-null, as the two emit methods call it; both point into the
// queued lambda and are valid only during this call.
void NativeMessenger::deliver(const QString& channel, const Json* event, const PlatformException* error) {
    auto it = _listeners.find(channel);
    if (it == _listeners.end()) return;  // a broadcast stream drops events nobody listens to
    // Copy: a listener may cancel itself or others while being called.
    const auto listeners = it->second;
    for (const auto& l : listeners) {
        // Looked up afresh for each listener, because a callback may add or remove entries and so
        // move the vector. With ids 1 and 2, if 1 cancels 2, then 2 is skipped; a listener added
        // meanwhile is not in the copy and first hears the next event.
        const auto& current = _listeners[channel];
        const bool stillThere =
            std::any_of(current.begin(), current.end(), [&](const Listener& x) { return x.id == l.id; });
        if (!stillThere) continue;
        if (event && l.onEvent) l.onEvent(*event);
        if (error && l.onError) l.onError(*error);
    }
}

EventSubscription NativeMessenger::listen(const QString& channel, EventHandler onEvent, EventErrorHandler onError) {
    // Ids start at 1 and are not reused, so a removal cannot hit a later listener.
    const quint64 id = _nextListenerId++;
    _listeners[channel].push_back(Listener{id, std::move(onEvent), std::move(onError)});
    return EventSubscription(this, channel, id, _guard.watch());
}

int NativeMessenger::listenerCount(const QString& channel) const {
    auto it = _listeners.find(channel);
    return it == _listeners.end() ? 0 : int(it->second.size());
}

void NativeMessenger::removeListener(const QString& channel, quint64 id) {
    auto it = _listeners.find(channel);
    if (it == _listeners.end()) return;
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [id](const Listener& l) { return l.id == id; }), v.end());
}

// Clearing the source's messenger pointer keeps its destructor from cancelling the listener that
// now belongs to this object.
EventSubscription::EventSubscription(EventSubscription&& o) noexcept
    : _messenger(std::exchange(o._messenger, nullptr)), _channel(std::move(o._channel)), _id(o._id),
      _alive(std::move(o._alive)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& o) noexcept {
    if (this != &o) {
        // The listener held so far must be removed before its channel and id are overwritten, or
        // nothing could remove it any more.
        cancel();
        _messenger = std::exchange(o._messenger, nullptr);
        _channel = std::move(o._channel);
        _id = o._id;
        _alive = std::move(o._alive);
    }
    return *this;
}

void EventSubscription::cancel() {
    // Cleared first, so a second cancel, or the destructor after a cancel, does nothing.
    auto* m = std::exchange(_messenger, nullptr);
    if (!m) return;
    // The subscription may outlive the messenger; _alive comes from the messenger's guard and is
    // tested before the raw pointer is used.
    if (_alive) m->removeListener(_channel, _id);
}

MethodChannel::MethodChannel(QString name, NativeMessenger* messenger)
    : _name(std::move(name)), _messenger(messenger ? messenger : &NativeMessenger::instance()) {}

Task<Json> MethodChannel::invokeMethod(QString method, Json arguments) const {
    return _messenger->invokeNative(_name, MethodCall{std::move(method), std::move(arguments)});
}

void MethodChannel::setMethodCallHandler(MethodHandler handler) const {
    _messenger->setAppHandler(_name, std::move(handler));
}

EventChannel::EventChannel(QString name, NativeMessenger* messenger)
    : _name(std::move(name)), _messenger(messenger ? messenger : &NativeMessenger::instance()) {}

EventSubscription EventChannel::receiveBroadcastStream(EventHandler onEvent, EventErrorHandler onError) const {
    return _messenger->listen(_name, std::move(onEvent), std::move(onError));
}

} // namespace qn::native
