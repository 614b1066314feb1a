#pragma once
// Base of service-call failures: a catalogue key for the user-facing text, a fallback message, the
// server's code and HTTP status where there is one, and extra details.
#include "exceptions/app_exception.h"

#include <optional>

namespace qn {

class ServiceException : public AppException {
public:
    ServiceException(QString localizationKey, QString message, QString code = {}, std::optional<int> status = {},
                     Json data = Json::object())
        : AppException(std::move(code), std::move(message), std::move(localizationKey), data),
          _status(status),
          _data(data.is_object() ? std::move(data) : Json::object()) {}

    std::optional<int> status() const { return _status; }
    const Json& data() const { return _data; }

private:
    std::optional<int> _status;
    Json _data;
};

} // namespace qn
