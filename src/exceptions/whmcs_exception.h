#pragma once
// The failure of every account API request: a code that is also the catalogue key of the
// user-facing text, message arguments, an English message and whether the network was at fault.
#include "exceptions/app_exception.h"

#include <optional>

namespace qn {

// What became of the forced sign-out that a credential rejection of a ticket request started.
enum class TicketCredentialTeardownResult {
    completed,
    staleSession,
    supersededBySuccessor,
    teardownInProgress,
    unavailable,
    failed,
};

class WHMCSException : public AppException {
public:
    // args: message arguments (only "message" is used); null when there are none.
    WHMCSException(QString code, QString message, bool isNetworkError, Json args = nullptr,
                   std::optional<TicketCredentialTeardownResult> teardownResult = std::nullopt)
        : AppException(code, std::move(message), code, args),
          _args(std::move(args)),
          _isNetworkError(isNetworkError),
          _teardownResult(teardownResult) {}

    const Json& args() const { return _args; }
    bool isNetworkError() const { return _isNetworkError; }
    const std::optional<TicketCredentialTeardownResult>& teardownResult() const { return _teardownResult; }

private:
    Json _args;
    bool _isNetworkError;
    std::optional<TicketCredentialTeardownResult> _teardownResult;
};

} // namespace qn
