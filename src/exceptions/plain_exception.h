#pragma once
// A failure that is only a message (the server's words, a refused answer). Its text form is
// "Exception: " followed by the message; screens strip that first prefix before showing it.
#include <QString>
#include <stdexcept>

namespace qn {

class PlainException : public std::runtime_error {
public:
    explicit PlainException(const QString& message)
        : std::runtime_error(("Exception: " + message).toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

} // namespace qn
