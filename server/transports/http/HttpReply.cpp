/*
 * Maps machine replies and path errors onto HTTP responses. send_reply writes a success itself and
 * hands a refusal to send_error, which puts the text into the reason phrase. path_segments_or_400
 * answers a malformed path on its own, so its caller only has to return when the result is empty.
 */
#include "transports/http/HttpReply.h"

#include <Poco/URI.h>

#include <algorithm>

namespace tiltor_driver::server {

void send_error(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const Poco::Exception& error) {
    std::string reason = error.displayText();
    // A line break would end the status line early and make the rest of the text read as headers.
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    response.setStatusAndReason(status, reason);
    response.send();
}

void send_reply(Poco::Net::HTTPServerResponse& response, const machine::Reply& reply) {
    using Poco::Net::HTTPResponse;
    using Code = machine::Reply::Code;
    if (reply.done()) {
        std::ostream& body = response.send();
        // A null body is skipped because dump() would write the word null.
        if (!reply.body.is_null()) body << reply.body.dump();
        return;
    }
    // Must be set before send_error, whose send() writes the headers out.
    response.set(REFUSAL_HEADER, machine::code_name(reply.code));
    switch (reply.code) {
        case Code::bad_value:
            return send_error(response, HTTPResponse::HTTP_BAD_REQUEST,
                              Poco::InvalidArgumentException(reply.reason));
        case Code::fault:
            return send_error(response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                              Poco::IllegalStateException(reply.reason));
        // Every code without a case of its own becomes 404, one added later included.
        default:
            return send_error(response, HTTPResponse::HTTP_NOT_FOUND,
                              Poco::NotFoundException(reply.reason));
    }
}

std::vector<std::string> path_segments(const std::string& uri) {
    std::vector<std::string> segments;
    Poco::URI(uri).getPathSegments(segments);
    return segments;
}

std::optional<std::vector<std::string>> path_segments_or_400(
    const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        return path_segments(request.getURI());
    } catch (const Poco::SyntaxException& error) {  // a broken percent-escape
        response.set(REFUSAL_HEADER, machine::code_name(machine::Reply::Code::bad_value));
        send_error(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error);
        return std::nullopt;
    }
}

}  // namespace tiltor_driver::server
