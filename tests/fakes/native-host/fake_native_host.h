#pragma once
// A scripted native side for application-side tests: each method answers what the test queued
// (a value, a platform error, "not implemented", after an optional delay on a Clock), may emit
// state envelopes before answering, and every call is recorded. Unscripted methods are not
// implemented.
#include "core/async/liveness.h"
#include "core/time/clock.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"

#include <deque>
#include <optional>
#include <vector>

namespace qn::native {

class FakeNativeHost {
public:
    struct Reply {
        enum class Kind { value, platformError, notImplemented } kind = Kind::value;
        Json value;
        std::optional<PlatformException> error;
        // Emitted on the event channel (state envelopes are stamped when they carry no session).
        std::vector<Json> eventsBefore;
        qint64 delayMs = 0;

        static Reply of(Json v) { return Reply{Kind::value, std::move(v), std::nullopt, {}, 0}; }
        static Reply fail(QString code, QString message = {}, Json details = nullptr) {
            Reply r;
            r.kind = Kind::platformError;
            r.error = PlatformException(std::move(code), std::move(message), std::move(details));
            return r;
        }
        static Reply notImplemented() {
            Reply r;
            r.kind = Kind::notImplemented;
            return r;
        }
        Reply& after(qint64 ms) { delayMs = ms; return *this; }
        Reply& emitting(std::vector<Json> events) { eventsBefore = std::move(events); return *this; }
    };

    struct RecordedCall {
        QString channel;
        QString method;
        Json arguments;
    };

    explicit FakeNativeHost(NativeMessenger& messenger, Clock* clock = nullptr);
    ~FakeNativeHost();
    FakeNativeHost(const FakeNativeHost&) = delete;
    FakeNativeHost& operator=(const FakeNativeHost&) = delete;

    // Replies are used in order; the last one keeps answering.
    void script(const QString& method, Reply reply, const QString& channel = kVpnChannel);
    void clearScript(const QString& method, const QString& channel = kVpnChannel);
    // Computes the reply from the arguments (throw PlatformException to fail).
    void scriptFn(const QString& method, std::function<Json(const Json& args)> fn, const QString& channel = kVpnChannel);

    const std::vector<RecordedCall>& calls() const { return _calls; }
    int callCount(const QString& method) const;
    std::optional<RecordedCall> lastCall(const QString& method) const;

    // Native -> application.
    Json envelope(const QString& status, const Json& extra = Json::object()) { return _stamper.envelope(status, extra); }
    void emitState(const QString& status, const Json& extra = Json::object());
    void emitEvent(Json event);
    void emitEventError(PlatformException error);
    Task<Json> callApp(QString method, Json arguments = nullptr);
    StateEnvelopeStamper& stamper() { return _stamper; }

private:
    Task<Json> handle(QString channel, MethodCall call);
    NativeMessenger& _messenger;
    Clock* _clock;
    StateEnvelopeStamper _stamper;
    std::map<std::pair<QString, QString>, std::deque<Reply>> _replies;
    std::map<std::pair<QString, QString>, std::function<Json(const Json&)>> _fns;
    std::vector<RecordedCall> _calls;
    LivenessGuard _guard;
};

} // namespace qn::native
