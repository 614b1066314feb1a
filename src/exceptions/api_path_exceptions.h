#pragma once
// Failures of running a request on an API origin.
#include <QString>
#include <stdexcept>

namespace qn {

// Thrown by a request function to have its attempt retried on another origin.
class ApiPathRetryableException : public std::runtime_error {
public:
    explicit ApiPathRetryableException(const QString& message)
        : std::runtime_error(("ApiPathRetryableException: " + message).toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The caller's shouldContinue answered false at a stage of the run.
class ApiPathOperationCancelled : public std::runtime_error {
public:
    explicit ApiPathOperationCancelled(const QString& stage)
        : std::runtime_error(("ApiPathOperationCancelled(" + stage + ")").toStdString()), _stage(stage) {}
    const QString& stage() const { return _stage; }

private:
    QString _stage;
};

// No origin could be found. Callers recognise the case by the message text, which starts with
// "No working API path available".
class ApiPathUnavailableException : public std::runtime_error {
public:
    explicit ApiPathUnavailableException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The origin list could not be had from any source.
class ApiPathsFetchException : public std::runtime_error {
public:
    ApiPathsFetchException() : std::runtime_error("Failed to fetch API paths from all fallback domains") {}
};

} // namespace qn
