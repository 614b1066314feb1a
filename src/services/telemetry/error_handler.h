#pragma once
// Words an error that ended a VPN connection attempt for the user, decides whether and how it
// reaches the crash-report service, and answers the connect path's retry questions.
#include "core/random.h"

#include <QString>
#include <exception>

namespace qn {

class SentryService;

class ErrorHandler {
public:
    static constexpr double kHandshakeReportRate = 0.1;
    static const QString& operationLabel();  // "VPN Connection"

    // The user message. With report off nothing is reported. The facade and the sampling source
    // default to the root's and the process's.
    static QString handleError(std::exception_ptr error, bool report = true, const QString& stackTrace = {},
                               SentryService* sentry = nullptr, RandomSource* random = nullptr);
    static bool isHandshakeException(std::exception_ptr error);
    static bool isRetryableError(std::exception_ptr error);
    static bool _shouldReportToSentry(std::exception_ptr error);
    // The message of an HTTP status with the server's answer body.
    static QString httpStatusMessage(int status, const QByteArray& body);
};

} // namespace qn
