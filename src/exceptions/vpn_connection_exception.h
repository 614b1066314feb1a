#pragma once
// The one error type of connect, node switch and start dispatch. Its text form is its message, so
// retry and rule-set classifications see the native text it carries.
#include "core/json/json.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace qn {

class VPNConnectionException : public std::exception {
public:
    explicit VPNConnectionException(QString message, std::optional<QString> code = std::nullopt,
                                    std::optional<QString> localizationKey = std::nullopt, Json details = nullptr)
        : message(std::move(message)), code(std::move(code)), localizationKey(std::move(localizationKey)),
          details(std::move(details)), _what(this->message.toStdString()) {}

    QString message;
    std::optional<QString> code;
    std::optional<QString> localizationKey;
    Json details;  // null or a map

    bool isElevationSignal() const { return message == QLatin1String("ELEVATION_REQUIRED"); }
    bool hasCode(const char* c) const { return code && *code == QLatin1String(c); }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

namespace vpn_error_codes {
inline constexpr const char* superseded = "CONNECTION_MODE_SUPERSEDED";
inline constexpr const char* cancelledByUser = "connect_cancelled_by_user";
inline constexpr const char* uiUnmounted = "connect_ui_unmounted";
// The core could not bind a local port another program took after the ports were chosen.
inline constexpr const char* corePortBusy = "CORE_PORT_BUSY";
} // namespace vpn_error_codes

} // namespace qn
