/*
 * Routes calls on two channels into handle(), which records the call, tries a scripted function,
 * then the queued replies, and throws MissingPluginException when neither exists. Events and calls
 * towards the application leave through the same messenger. States emitted directly and states
 * stamped ahead of a reply share one stamper.
 */
#include "fake_native_host.h"

namespace qn::native {

// The handlers capture this and the messenger is kept by reference, so the messenger must outlive
// this object.
FakeNativeHost::FakeNativeHost(NativeMessenger& messenger, Clock* clock) : _messenger(messenger), _clock(clock) {
    for (const char* channel : {kVpnChannel, kCoreChannel}) {
        const QString name = channel;
        _messenger.setNativeHandler(name, [this, name](MethodCall call) { return handle(name, std::move(call)); });
    }
}

FakeNativeHost::~FakeNativeHost() {
    // Revoked so that a handle() still waiting out its delay finds the host gone when it resumes.
    _guard.revoke();
    _messenger.setNativeHandler(kVpnChannel, {});
    _messenger.setNativeHandler(kCoreChannel, {});
}

void FakeNativeHost::script(const QString& method, Reply reply, const QString& channel) {
    _replies[{channel, method}].push_back(std::move(reply));
}

void FakeNativeHost::clearScript(const QString& method, const QString& channel) {
    _replies.erase({channel, method});
    _fns.erase({channel, method});
}

void FakeNativeHost::scriptFn(const QString& method, std::function<Json(const Json&)> fn, const QString& channel) {
    _fns[{channel, method}] = std::move(fn);
}

int FakeNativeHost::callCount(const QString& method) const {
    return int(std::count_if(_calls.begin(), _calls.end(), [&](const RecordedCall& c) { return c.method == method; }));
}

std::optional<FakeNativeHost::RecordedCall> FakeNativeHost::lastCall(const QString& method) const {
    // Searched from the newest call back; the copy returned stays valid when later calls grow the
    // list.
    for (auto it = _calls.rbegin(); it != _calls.rend(); ++it)
        if (it->method == method) return *it;
    return std::nullopt;
}

void FakeNativeHost::emitState(const QString& status, const Json& extra) {
    _messenger.emitEvent(kVpnEventsChannel, _stamper.envelope(status, extra));
}

void FakeNativeHost::emitEvent(Json event) { _messenger.emitEvent(kVpnEventsChannel, std::move(event)); }

void FakeNativeHost::emitEventError(PlatformException error) {
    _messenger.emitEventError(kVpnEventsChannel, std::move(error));
}

Task<Json> FakeNativeHost::callApp(QString method, Json arguments) {
    return _messenger.invokeApp(kVpnChannel, MethodCall{std::move(method), std::move(arguments)});
}

Task<Json> FakeNativeHost::handle(QString channel, MethodCall call) {
    _calls.push_back(RecordedCall{channel, call.method, call.arguments});
    const auto key = std::make_pair(channel, call.method);
    // A function wins over queued replies and answers at once, with no events or delay; what it
    // throws reaches the caller.
    if (auto fn = _fns.find(key); fn != _fns.end()) co_return fn->second(call.arguments);
    auto it = _replies.find(key);
    if (it == _replies.end() || it->second.empty()) throw MissingPluginException(call.method, channel);
    Reply reply = it->second.front();
    // With A and B queued, calls get A, B, B. If C is queued after that, the next call still gets
    // B and the one after it C, unless clearScript() runs first.
    if (it->second.size() > 1) it->second.pop_front();
    for (auto& e : reply.eventsBefore) {
        // The status must be a string here; the whole event goes along as the envelope's extra
        // fields.
        if (e.is_object() && !e.contains("stateSession") && e.contains("status"))
            e = _stamper.envelope(toQString(e["status"].get<std::string>()), e);
        _messenger.emitEvent(kVpnEventsChannel, e);
    }
    if (reply.delayMs > 0) {
        const Liveness alive = _guard.watch();
        Clock& clock = _clock ? *_clock : Clock::instance();
        co_await clock.delay(reply.delayMs);
        // The members may be destroyed by now, so from here on only the coroutine's own copies are
        // used.
        if (!alive) throw MissingPluginException(call.method, channel);
    }
    switch (reply.kind) {
    case Reply::Kind::value: co_return reply.value;
    case Reply::Kind::platformError: throw *reply.error;
    case Reply::Kind::notImplemented: break;
    }
    throw MissingPluginException(call.method, channel);
}

} // namespace qn::native
