// Gives the pages of a large parse that was refused back to the system: the allocator otherwise
// keeps them for the life of the process.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qn {

inline void releaseFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace qn
