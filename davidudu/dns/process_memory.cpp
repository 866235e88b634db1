#include "davidudu/dns/process_memory.h"

#include <cstdlib> // names the C library, which the test below asks for

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace omba::dns {

bool limit_malloc_arenas() {
#if defined(__GLIBC__)
    return ::mallopt(M_ARENA_MAX, kMallocArenas) == 1;
#else
    return true;
#endif
}

} // namespace omba::dns
