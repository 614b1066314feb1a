#pragma once
#include <QString>

namespace qn {

// The account's standing as the client sees it.
enum class UserState { notLogin, loginNormal, loginExpired, loginSuspended, loginInactive };

inline QString userStateName(UserState s) {
    switch (s) {
    case UserState::notLogin: return "notLogin";
    case UserState::loginNormal: return "loginNormal";
    case UserState::loginExpired: return "loginExpired";
    case UserState::loginSuspended: return "loginSuspended";
    case UserState::loginInactive: return "loginInactive";
    }
    return "notLogin";
}

} // namespace qn
