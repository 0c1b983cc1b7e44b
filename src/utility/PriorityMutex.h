#pragma once
// A mutex with priority inheritance (PTHREAD_PRIO_INHERIT): while an ordinary thread holds it
// and the real-time scanner waits for it, the holder runs at the scanner's priority, so no
// third thread can keep the scanner waiting by preempting the holder. Meets Lockable: use it
// with std::lock_guard / std::unique_lock, and wait on it with PriorityCondition (not
// std::condition_variable_any, whose plain internal mutex would undo the inheritance).

#include <pthread.h>

#include <mutex>  // std::lock_guard and std::unique_lock, used with it
#include <system_error>

namespace tiltor_driver::utility {

class PriorityMutex {
public:
    PriorityMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        const int error = pthread_mutex_init(&handle, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (error != 0) throw std::system_error(error, std::generic_category(), "mutex");
    }
    ~PriorityMutex() { pthread_mutex_destroy(&handle); }
    PriorityMutex(const PriorityMutex&) = delete;
    PriorityMutex& operator=(const PriorityMutex&) = delete;

    void lock() {
        const int error = pthread_mutex_lock(&handle);
        if (error != 0) throw std::system_error(error, std::generic_category(), "mutex lock");
    }
    bool try_lock() { return pthread_mutex_trylock(&handle) == 0; }
    void unlock() { pthread_mutex_unlock(&handle); }
    /// For PriorityCondition.
    pthread_mutex_t* native_handle() { return &handle; }

private:
    pthread_mutex_t handle;
};

}  // namespace tiltor_driver::utility
