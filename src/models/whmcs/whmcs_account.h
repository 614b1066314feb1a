#pragma once
// Answers of the account status check, the notification delta and the billing system's own
// sign-in check.
#include "core/json/json.h"
#include "models/whmcs/whmcs_announcement.h"

#include <QString>
#include <map>
#include <optional>
#include <variant>

namespace qn {

struct AccountStatusResponse {
    bool closed = true;
    // True when the check did not complete and closed is the fail-closed default.
    bool failedClosed = true;
};

// The server answered protocol version 1 with usable digests (category to digest).
struct NotifDeltaSupported {
    std::map<QString, QString> digests;
};
// The server answered, but the answer cannot be used.
struct NotifDeltaProtocolFailure {
    QString reason;
};
// Every origin tried, at least two, reported the endpoint missing or unusable.
struct NotifDeltaUnsupported {};

using NotifDeltaResult = std::variant<NotifDeltaSupported, NotifDeltaProtocolFailure, NotifDeltaUnsupported>;

// The billing system's answer to its own API calls.
struct WHMCSResponse {
    QString result;  // "success" or "error"
    std::optional<QString> message;
    std::optional<QList<WHMCSAnnouncement>> announcements;
    std::optional<Json> clientDetails;

    // Throws FormatError when result is not a text or another member has the wrong type.
    static WHMCSResponse fromJson(const Json& json);
    Json toJson() const;
};

} // namespace qn
