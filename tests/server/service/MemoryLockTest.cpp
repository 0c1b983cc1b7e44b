// lock-memory: the threads started while the lock lives get small stacks (locked as they are
// made, where the system grants it); later threads the usual size.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <string>
#include <thread>

#include "service/MemoryLock.h"

using tiltor_driver::server::service::MemoryLock;

namespace {

size_t stack_of_a_new_thread() {
    size_t size = 0;
    std::thread thread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    });
    thread.join();
    return size;
}

// VmLck of /proc/self/status, in kB.
long locked_kilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

TEST(MemoryLock, ThreadsStartedWhileItLivesHaveSmallStacksLaterOnesTheUsualSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is not to be locked";
#endif
    constexpr size_t SMALL = 256 * 1024;
    const size_t usual = stack_of_a_new_thread();
    ASSERT_GT(usual, SMALL);
    {
        MemoryLock lock(SMALL);
        EXPECT_EQ(stack_of_a_new_thread(), SMALL);
        if (lock.refused().empty()) {
            EXPECT_GT(locked_kilobytes(), 0);
        }
    }
    EXPECT_EQ(stack_of_a_new_thread(), usual);
}
