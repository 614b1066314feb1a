#pragma once
// One sweep over the public IP lookup services, in order, until one names an address; what the
// sweep saw on the way (transport failures) travels with the result.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qn {

class HttpTransport;

struct IpApiEndpoint {
    QString url;
    std::optional<QString> field;  // a JSON answer's member; none: the whole body is the address
};

enum class PublicIpSweepSource { none, remotePublic };

struct PublicIpSweepResult {
    std::optional<QString> ip;
    PublicIpSweepSource source = PublicIpSweepSource::none;
    bool proxyFailure = false;
    bool success = false;
    bool transportFailure = false;
    QString toString() const;
};

class PublicIpMeasurer {
public:
    static constexpr qint64 kLookupTimeoutMs = 10000;
    static constexpr qsizetype kMaxBodyChars = 1000;

    // The build's three lookup services ("publicIpEndpoints"), in the order they are asked.
    static QList<IpApiEndpoint> endpoints();
    // Never fails: every lookup error is logged and counted. Stops between endpoints when
    // shouldContinue answers false; cancelling `cancel` ends the lookup in flight.
    static Task<PublicIpSweepResult> measureOnce(HttpTransport& client, QList<IpApiEndpoint> endpoints,
                                                 std::function<bool()> shouldContinue = {}, CancellationToken cancel = {});
    // The address an answer names, or none.
    static std::optional<QString> extractIpFromResponseData(const QByteArray& body, const IpApiEndpoint& endpoint);
};

} // namespace qn
