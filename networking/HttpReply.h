#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace tiltor_driver::networking {

/// Answers with `status`, the error's display text as reason (line breaks as blanks) and an
/// empty body.
void send_error(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const Poco::Exception& error);

}  // namespace tiltor_driver::networking
