#pragma once
// Haptic feedback and the platform's autofill as the sign-in screens use them. A Linux desktop has
// neither: the default does nothing, and a platform that has them supplies its own.
namespace qn {

class AuthPlatformFeedback {
public:
    virtual ~AuthPlatformFeedback() = default;
    virtual void selectionClick() {}
    virtual void heavyImpact() {}
    // Ends the autofill context; save asks the platform to offer storing the entered pair.
    virtual void finishAutofill(bool save) { (void)save; }

    static AuthPlatformFeedback& none() {
        static AuthPlatformFeedback instance;
        return instance;
    }
};

} // namespace qn
