/*
 * The constructor changes two process-wide states, the default thread stack size and memory
 * locking, and the destructor restores the size and ends the locking of future mappings. The two
 * steps are independent: a refused lock still leaves the small stack in force.
 */
#include "service/MemoryLock.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tiltor_driver::server::service {

MemoryLock::MemoryLock(size_t stack_bytes) {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        if (pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
            pthread_setattr_default_np(&attributes) == 0) {
            // Kept only once both calls worked, so the destructor restores a size only when one
            // was changed.
            usual_stack = size;
        }
        pthread_attr_destroy(&attributes);
    }
    // Mappings made under MCL_FUTURE past RLIMIT_MEMLOCK would fail (a malloc, a thread): only
    // without a limit (the unit's LimitMEMLOCK=infinity).
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    const bool unlimited = limit.rlim_cur == RLIM_INFINITY;
    if (mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT) != 0) {
        why = std::string("mlockall refused (") + std::strerror(errno) + ")";
        return;
    }
    locked = true;
    if (!unlimited) {
        // Here refused() gives a text although locked is true, so the destructor still calls
        // mlockall.
        why =
            "RLIMIT_MEMLOCK is limited: what is mapped now is locked, the threads' stacks are "
            "not";
    }
}

MemoryLock::~MemoryLock() {
    // The new call replaces the earlier flags, while pages already mapped stay locked.
    if (locked) mlockall(MCL_CURRENT);  // MCL_FUTURE no more: the real-time threads are made
    if (usual_stack == 0) return;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, usual_stack);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

}  // namespace tiltor_driver::server::service
