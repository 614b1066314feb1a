#pragma once
// A service's clock comes from its creator; a missing one is a wiring fault, never a reason to read real time.
#include <stdexcept>
#include <string>

namespace qn {

class Clock;

inline Clock& requiredClock(Clock* clock, const char* owner) {
    if (!clock) throw std::logic_error(std::string(owner) + " was created without a clock");
    return *clock;
}

} // namespace qn
