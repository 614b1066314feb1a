#pragma once
// The operator's boolean switches as the services that only read them see them. The root holds one
// relay, built before everything that reads a switch; the remote configuration attaches itself
// once it exists, so no service waits for it or reaches it late through a callback.
#include <QString>
#include <optional>

namespace qn {

class RemoteFlags {
public:
    virtual ~RemoteFlags() = default;
    // Nullopt when the switch is absent or not a boolean.
    virtual std::optional<bool> getBool(const QString& key) const = 0;
};

// Reads through to the source attached now; every switch is absent while none is.
class RemoteFlagsRelay final : public RemoteFlags {
public:
    RemoteFlagsRelay() = default;
    RemoteFlagsRelay(const RemoteFlagsRelay&) = delete;
    RemoteFlagsRelay& operator=(const RemoteFlagsRelay&) = delete;

    std::optional<bool> getBool(const QString& key) const override {
        return _source ? _source->getBool(key) : std::nullopt;
    }

    // Attached for the attachment's lifetime, so a source torn down first is never read.
    class Attachment {
    public:
        Attachment(RemoteFlagsRelay& relay, const RemoteFlags& source) : _relay(relay) { _relay._source = &source; }
        ~Attachment() { _relay._source = nullptr; }
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        RemoteFlagsRelay& _relay;
    };

private:
    const RemoteFlags* _source = nullptr;
};

} // namespace qn
