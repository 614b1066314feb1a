#pragma once
// What the application and its native side share about a method channel, so that services can
// call the native side without including it: the typed failures of a call and the calling end.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <exception>
#include <string>

namespace qn::native {

// An error the native side raised: {code, message, details}.
class PlatformException : public std::exception {
public:
    PlatformException(QString code, QString message = {}, Json details = nullptr);
    QString code;
    QString message;
    Json details;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

// Nobody on the native side implements the method.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(QString method, QString channel);
    QString method;
    QString channel;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    std::string _what;
};

// The application's end of one named channel. Throws PlatformException or MissingPluginException.
class MethodInvoker {
public:
    virtual ~MethodInvoker() = default;
    virtual Task<Json> invokeMethod(QString method, Json arguments = nullptr) const = 0;
};

} // namespace qn::native
