#pragma once
// The password operations of the billing add-on: ask for a reset code, confirm a reset with the
// code, change the password of a signed-in account. Input is checked first; nothing throws: every
// outcome is a result with an English message and, where a screen acts on it, an error code.
#include "core/async/task.h"

#include <QString>
#include <memory>
#include <optional>

namespace qn {

class ApiPathService;
class Clock;
class HttpTransport;

// Codes of the checks made before anything is sent; the sheet words them in the user's language.
inline constexpr const char* kMissingField = "MISSING_FIELD";
inline constexpr const char* kBadEmail = "INVALID_EMAIL_FORMAT";
inline constexpr const char* kBadCodeFormat = "INVALID_CODE_FORMAT";
inline constexpr const char* kShortPassword = "PASSWORD_TOO_SHORT";
inline constexpr const char* kSamePassword = "SAME_PASSWORD";

struct PasswordResetResult {
    bool success = false;
    QString message;
    std::optional<QString> errorCode;  // BAD_REQUEST, AUTH_FAILED, RATE_LIMIT, NETWORK_ERROR, CODE_EXPIRED, ...

    static PasswordResetResult succeeded(QString message) { return {true, std::move(message), std::nullopt}; }
    static PasswordResetResult failure(QString message, std::optional<QString> errorCode = std::nullopt) {
        return {false, std::move(message), std::move(errorCode)};
    }
};

class PasswordResetService {
public:
    // transport unset: a client of its own (API headers, 10 s to send and to receive).
    explicit PasswordResetService(ApiPathService& apiPath, std::shared_ptr<HttpTransport> transport = {}, Clock* clock = nullptr);

    Task<PasswordResetResult> requestPasswordReset(QString email);
    Task<PasswordResetResult> confirmPasswordReset(QString code, QString email, QString newPassword);
    Task<PasswordResetResult> changePassword(QString currentPassword, QString email, QString newPassword);

private:
    ApiPathService* _apiPath;
    std::shared_ptr<HttpTransport> _transport;
};

} // namespace qn
