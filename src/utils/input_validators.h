#pragma once
// Checks of user input that several screens share: e-mail format, DNS server entries and plain IP
// addresses. Each gives nothing for valid input, else the message to show.
#include <QString>
#include <optional>

namespace qn {

class InputValidators {
public:
    // Empty: emptyMessage, else "Email is required". Checked trimmed.
    static std::optional<QString> validateEmail(const std::optional<QString>& email, const QString& malformedMessage,
                                                const std::optional<QString>& emptyMessage = std::nullopt);
    // Plain IP addresses, the build's public resolver names (and their sub-domains), tls:// and
    // https:// resolvers. message: for an empty entry and a plain entry that is no IP address.
    static std::optional<QString> validateDns(const std::optional<QString>& entry, const QString& message);
    static std::optional<QString> validateIpAddress(const QString& text, const QString& message);
};

} // namespace qn
