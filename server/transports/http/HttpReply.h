#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <optional>
#include <string>
#include <vector>

#include "tiltor/machine/Command.h"

namespace tiltor_driver::server {

/// Answers with `status`, the error's display text as reason (line breaks as blanks) and an
/// empty body.
void send_error(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const Poco::Exception& error);

/// Names a refusal's code ("no_such_item", …: machine::code_name) beside its status line, so
/// that a client need not read the reason's text.
inline const std::string REFUSAL_HEADER = "Tiltor-Refusal";

/// The machine's reply: 200 with its body (if any); else 404 "Not found: <why>" (no such kind,
/// item or action), 400 "Invalid argument: <why>" (a bad value) or 503 "Illegal state: <why>"
/// (a fault), with the code in REFUSAL_HEADER.
void send_reply(Poco::Net::HTTPServerResponse& response, const machine::Reply& reply);

/// The non-empty, percent-decoded segments of the URI's path; Poco::SyntaxException for a broken
/// percent-escape.
std::vector<std::string> path_segments(const std::string& uri);
/// The same of the request's path; none, and 400 answered (a bad_value), for a broken
/// percent-escape.
std::optional<std::vector<std::string>> path_segments_or_400(
    const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

}  // namespace tiltor_driver::server
