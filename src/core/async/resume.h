#pragma once
// Suspended coroutines are resumed from the event loop, never on the stack of whoever released or
// completed what they waited for: a long chain of waiters then costs no stack depth.
#include <coroutine>
#include <cstddef>
#include <limits>

namespace qn {

// Queues the coroutine to be resumed on a later turn of the event loop; queued coroutines resume in
// the order they were queued. Without a QCoreApplication they resume at once, one after the other.
void resumeLater(std::coroutine_handle<> handle);

// Resumptions queued and not yet run.
size_t pendingResumptions();

// Runs queued resumptions, including the ones they queue, until none is left or max have run;
// answers how many ran.
size_t runPendingResumptions(size_t max = std::numeric_limits<size_t>::max());

// Delivers posted events and runs the resumptions they lead to until none is left, as the event
// loop would before going idle (at most `rounds` rounds): for code that drives time by hand (the
// fake clock) and for the end of a process.
void runUntilIdle(int rounds = 1000);

} // namespace qn
