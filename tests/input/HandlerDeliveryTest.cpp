// The stuck-handler check on the test's clock: a call is stuck once it has run the handler
// time-out, not a moment before; while stuck its events are dropped, and counted when it
// returns.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "input/detail/HandlerDelivery.h"
#include "support/BoardRecorder.h"
#include "support/Capture.h"
#include "tiltor/utility/LoggerFactory.h"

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
    tiltor_test::TemporaryDirectory directory;
    tiltor_driver::utility::LoggerFactory::CreateInputLogger();
    std::promise<void> release;
    BlockingHandler handler(release.get_future().share());
    {
        detail::HandlerDelivery delivery(&handler, {});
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
        ASSERT_TRUE(tiltor_test::wait_until([&] {
            return directory.read("driver.log")
                       .find("finished again; 3 events were dropped while it was stuck") !=
                   std::string::npos;
        }));
    }
    // Delivery has stopped: whatever was dropped never comes.
    EXPECT_EQ(handler.wait_for(2), (std::vector<std::string>{"block", "kept"}));
    const std::string log = directory.read("driver.log");
    const std::string warning = "didn't finish in 2000 milliseconds. Aborting Execution!";
    ASSERT_NE(log.find(warning), std::string::npos);
    EXPECT_EQ(log.find(warning), log.rfind(warning));
}
