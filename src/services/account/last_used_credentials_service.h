#pragma once
// The pair last submitted on the sign-in or registration form, in memory only: never stored.
#include <QString>
#include <map>
#include <optional>

namespace qn {

class LastUsedCredentialsService {
public:
    static void set(const QString& email, const QString& password) {
        _email = email;
        _password = password;
    }
    static void clear() {
        _email.reset();
        _password.reset();
    }
    static std::map<QString, std::optional<QString>> getLastUsedCredentials() {
        return {{QStringLiteral("email"), _email}, {QStringLiteral("password"), _password}};
    }

private:
    static inline std::optional<QString> _email;
    static inline std::optional<QString> _password;
};

} // namespace qn
