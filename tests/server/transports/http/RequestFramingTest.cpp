// How much of a request has arrived, judged before any thread serves it.
#include <gtest/gtest.h>

#include <vector>

#include "transports/http/RequestFraming.h"

using tiltor_driver::server::frame_request;
using tiltor_driver::server::RequestFraming;

// Hands frame_request the bytes received so far, with both limits at 100, and checks its verdict
// on each, from unfinished and complete requests to malformed ones and those over a limit.
TEST(RequestFramingTest, EachRequestIsJudgedByItsLineItsHeaderAndItsBody) {
    struct Case {
        std::string received;
        RequestFraming expected;
    };
    // 200 characters pass the header limit of 100 by themselves, so the verdict is the same
    // whether the bytes stop in the request line, stop in a field or end the header properly.
    const std::string big(200, 'a');
    // A bad request line is malformed even before the header ends. The bodies that are too large
    // never arrive: the declared length decides, 101 being one over the limit, and a length beyond
    // 64 bits still counts as too large, not malformed.
    const std::vector<Case> cases = {
        {"", RequestFraming::incomplete},
        {"GET /lamps HTTP/1.1\r\nHost: x\r\n", RequestFraming::incomplete},
        {"GET /lamps HTTP/1.1\r\nHost: x\r\n\r\n", RequestFraming::complete},
        {"GET /lamps HTTP/1.0\n\n", RequestFraming::complete},
        {"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", RequestFraming::complete},
        {"POST /a HTTP/1.1\r\ncontent-length: 4\r\n\r\nab", RequestFraming::incomplete},
        {"POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", RequestFraming::complete},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
         RequestFraming::incomplete},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         RequestFraming::complete},
        {"GET /lamps X\r\n", RequestFraming::malformed},
        {"GET /lamps HTTP/9.9\r\n\r\n", RequestFraming::malformed},
        {"GET /lamps\r\n\r\n", RequestFraming::malformed},
        {"GET /a HTTP/1.1\r\nContent-Length: -5\r\n\r\n", RequestFraming::malformed},
        {"GET /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", RequestFraming::body_too_large},
        {"GET /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         RequestFraming::body_too_large},
        {"GET /" + big, RequestFraming::header_too_large},
        {"GET /a HTTP/1.1\r\nX: " + big, RequestFraming::header_too_large},
        {"GET /a HTTP/1.1\r\nX: " + big + "\r\n\r\n", RequestFraming::header_too_large},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.received);
        EXPECT_EQ(frame_request(each.received, {100, 100}), each.expected);
    }
}
