// The stuck-handler check on the test's clock: a call is stuck once it has run the handler
// time-out, not a moment before; while stuck its events are dropped, and counted when it
// returns.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "input/detail/HandlerDelivery.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "support/CapturingLog.h"
#include "support/RecordingHandler.h"

using namespace tiltor_driver::input;
using Clock = std::chrono::steady_clock;

namespace {

// Not registered with its driver: the test delivers to it itself. "block" waits for release.
class BlockingHandler : public EventHandler {
public:
    explicit BlockingHandler(std::shared_future<void> released) : released(std::move(released)) {}

    void handle(Event& event) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(event.name);
        }
        changed.notify_all();
        if (event.name == "block") released.wait();
    }

    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return names.size() >= count; });
        return names;
    }

private:
    const std::shared_future<void> released;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
};

}  // namespace

TEST(HandlerDelivery, ACallIsStuckExactlyFromTheTimeOutUntilItReturns) {
    tiltor_test::CapturingLog log;
    std::promise<void> release;
    BlockingHandler handler(release.get_future().share());
    {
        detail::HandlerDelivery delivery(&handler, {}, log);
        const auto before = Clock::now();
        delivery.deliver(Event(1, 1, "block"));
        ASSERT_EQ(handler.wait_for(1).size(), 1u);
        const auto after = Clock::now();  // the call under way started in [before, after]

        const auto timeout = detail::HandlerDelivery::HANDLER_TIMEOUT;
        delivery.check_overrun(before + timeout - std::chrono::milliseconds(1));  // not yet
        delivery.deliver(Event(1, 1, "kept"));
        delivery.check_overrun(after + timeout);      // stuck now
        delivery.check_overrun(after + 2 * timeout);  // reported once only
        for (int i = 0; i < 3; ++i) delivery.deliver(Event(1, 1, "dropped"));
        release.set_value();
        EXPECT_EQ(handler.wait_for(2), (std::vector<std::string>{"block", "kept"}));
        ASSERT_TRUE(log.wait_for("finished again; 3 events were dropped while it was stuck"));
    }
    // Delivery has stopped: whatever was dropped never comes.
    EXPECT_EQ(handler.wait_for(2), (std::vector<std::string>{"block", "kept"}));
    EXPECT_EQ(log.count("didn't finish in 2000 milliseconds. Aborting Execution!"), 1u);
}
