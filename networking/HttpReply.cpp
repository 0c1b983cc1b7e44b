/*
 * Turns an exception's text into a status line; a CR or LF left in it would end that line early
 * and start a header.
 */
#include "networking/HttpReply.h"

#include <algorithm>

namespace tiltor_driver::networking {

void send_error(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const Poco::Exception& error) {
    std::string reason = error.displayText();
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    response.setStatusAndReason(status, reason);
    response.send();
}

}  // namespace tiltor_driver::networking
