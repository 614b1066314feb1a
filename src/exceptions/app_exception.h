#pragma once
// Base of the application's failures: a code, a catalogue key for the user-facing text, a message
// for logs and optional details.
#include "core/json/json.h"

#include <QString>
#include <stdexcept>

namespace qn {

class AppException : public std::runtime_error {
public:
    AppException(QString code, QString message, QString localizationKey = {}, Json details = {})
        : std::runtime_error(message.toStdString()),
          _code(std::move(code)),
          _message(std::move(message)),
          _localizationKey(std::move(localizationKey)),
          _details(std::move(details)) {}

    const QString& code() const { return _code; }
    const QString& message() const { return _message; }
    const QString& localizationKey() const { return _localizationKey; }
    const Json& details() const { return _details; }

private:
    QString _code;
    QString _message;
    QString _localizationKey;
    Json _details;
};

// A broken internal invariant.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString& message) : std::logic_error(message.toStdString()) {}
};

} // namespace qn
