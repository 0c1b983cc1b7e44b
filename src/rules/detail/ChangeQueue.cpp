/*
 * Posts the semaphore once per queued change, so the extra post of wake() leaves one wait() with
 * nothing to pop.
 */
#include "rules/detail/ChangeQueue.h"

#include <cerrno>

namespace tiltor_driver::rules::detail {

ChangeQueue::ChangeQueue() { sem_init(&available, 0, 0); }

ChangeQueue::~ChangeQueue() { sem_destroy(&available); }

void ChangeQueue::switch_changed(const input::Event& change) {
    if (!changes.push(Change{change.address, !change.released})) {
        ++lost;
        return;
    }
    sem_post(&available);
}

bool ChangeQueue::wait(Change& change) {
    // A signal can interrupt the sleep; that is no wake-up, so wait again.
    while (sem_wait(&available) != 0 && errno == EINTR) {
    }
    return changes.pop(change);
}

void ChangeQueue::wake() { sem_post(&available); }

}  // namespace tiltor_driver::rules::detail
