#include "utils/credential_error_text.h"

#include <initializer_list>

namespace qn {

namespace {
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (text.contains(QLatin1String(n))) return true;
    return false;
}
} // namespace

bool isCredentialErrorText(const QString& text) {
    const QString lower = text.toLower();
    // Network trouble says nothing about the credentials, whatever else the text mentions.
    if (containsAny(lower, {"socketexception", "connection refused", "connectionrefused", "network error", "network is unreachable",
                            "connection timed out", "timeout", "no internet", "no internet connection", "failed host lookup"}))
        return false;
    return containsAny(lower, {"email or password invalid", "invalid credentials", "authentication failed", "incorrect password",
                               "invalid password", "user not found", "invalid email", "unauthorized", "authentication error",
                               "auth failed", "credentials changed"});
}

} // namespace qn
