#pragma once
// Locked memory for the real-time threads (lock-memory): while a MemoryLock lives, every mapping
// of the process is locked, those made meanwhile too, and threads start with a small stack, so
// the threads started meanwhile (the machine's) have their stacks prefaulted and locked as they
// are made, before they run. When it ends, what is mapped stays locked, later mappings (a
// connection thread's stack, say) are not, and threads get the usual stack size again.
// Construct it on the thread that starts the real-time threads, before any of them starts.

#include <cstddef>
#include <string>

namespace tiltor_driver::server::service {

class MemoryLock final {
public:
    /// Threads started from now on get `stack_bytes` of stack.
    explicit MemoryLock(size_t stack_bytes);
    ~MemoryLock();
    MemoryLock(const MemoryLock&) = delete;
    MemoryLock& operator=(const MemoryLock&) = delete;

    /// Why the system refused, for a person; empty when granted.
    const std::string& refused() const { return why; }

private:
    size_t usual_stack = 0;  // 0: not changed
    bool locked = false;
    std::string why;
};

}  // namespace tiltor_driver::server::service
