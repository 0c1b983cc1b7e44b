// The scanning thread allocates nothing in its passes, closures and releases included: a heap
// allocation may take a lock another thread holds, or fault a page in. A binary of its own: it
// replaces the global operator new to count the scanner's allocations.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#include "support/BoardRecorder.h"
#include "support/Documents.h"
#include "support/RecordingHandler.h"
#include "tiltor/DriverFactory.h"
#include "tiltor/utility/Threads.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> scanner_allocations{0};

void count() {
    if (!counting.load(std::memory_order_relaxed)) return;
    char name[16] = "";
    prctl(PR_GET_NAME, name);  // a system call: it allocates nothing itself
    if (std::strcmp(name, tiltor_driver::utility::threads::SCANNER.name) == 0)
        ++scanner_allocations;
}

void* allocate(std::size_t size) {
    count();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    count();
    const auto align = static_cast<std::size_t>(alignment);
    if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

// Names longer than a string keeps in place: a copy of one on the scanner would allocate.
TEST(ScanAllocation, PassesWithClosuresAndReleasesAllocateNothingOnTheScanner) {
    const std::string matrix = R"({"global_bounce_time": 0, "input_matrix": [
        {"name": "Left Outlane Rollover", "address": 12, "priority": 3},
        {"name": "Right Slingshot Kicker", "address": 20, "priority": 9}]})";
    std::istringstream pins(tiltor_test::INPUT_PINS), switches(matrix);
    const auto board = tiltor_test::quiet_board();
    const auto input = tiltor_driver::get_InputDriver(pins, switches, {}, board);
    tiltor_test::RecordingHandler handler(input);
    auto passes = [&] { return input->get_scan_statistics().passes; };
    auto closed = [&](uint8_t address) {
        for (const auto& state : input->get_switches())
            if (state.address == address) return state.closed;
        return false;
    };
    const auto hang_guard = std::chrono::seconds(60);
    ASSERT_TRUE(tiltor_test::wait_until([&] { return passes() > 10; }, hang_guard));
    counting = true;  // the scanner's start (its name, its scheduling) is behind it
    constexpr size_t PRESSES = 20;
    for (size_t press = 0; press < PRESSES; ++press) {
        const uint8_t address = press % 2 ? 20 : 12;
        board->set_switch(address, true);
        ASSERT_EQ(handler.wait_for(press + 1, hang_guard).size(), press + 1);
        board->set_switch(address, false);
        ASSERT_TRUE(tiltor_test::wait_until([&] { return !closed(address); }, hang_guard));
    }
    const uint64_t after = passes();
    ASSERT_TRUE(tiltor_test::wait_until([&] { return passes() > after + 10; }, hang_guard));
    counting = false;
    EXPECT_EQ(scanner_allocations.load(), 0u);
    EXPECT_EQ(handler.received().size(), PRESSES);
}
