#pragma once
// A request handler's two sides without a socket: the request is read from raw bytes by Poco's
// own parser (as the server reads it), the response is kept in memory.

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace tiltor_test {

class InMemoryResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    std::ostream& send() override {
        sent_already = true;
        return body;
    }
    void sendFile(const std::string&, const std::string&) override { sent_already = true; }
    void sendBuffer(const void* data, std::size_t size) override {
        sent_already = true;
        body.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    void redirect(const std::string&, HTTPStatus) override { sent_already = true; }
    void requireAuthentication(const std::string&) override { sent_already = true; }
    bool sent() const override { return sent_already; }
    std::string text() const { return body.str(); }

private:
    std::ostringstream body;
    bool sent_already = false;
};

class InMemoryRequest : public Poco::Net::HTTPServerRequest {
public:
    /// Parses the head of `bytes`; throws Poco::Net::MessageException (or another Poco error)
    /// when the server would refuse it before any handler runs.
    explicit InMemoryRequest(const std::string& bytes)
        : input(bytes), params(new Poco::Net::HTTPServerParams) {
        read(input);
    }
    std::istream& stream() override { return input; }
    const Poco::Net::SocketAddress& clientAddress() const override { return address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return address; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *params; }
    Poco::Net::HTTPServerResponse& response() const override { return answer; }
    bool secure() const override { return false; }

private:
    std::istringstream input;
    Poco::AutoPtr<Poco::Net::HTTPServerParams> params;
    Poco::Net::SocketAddress address;
    mutable InMemoryResponse answer;
};

/// What a handler answered.
struct Answer {
    int status;
    std::string reason;
    std::string body;
};

/// Has the handler that `factory` makes for the request serve it; none when the HTTP layer
/// would refuse the request before any handler runs, or the handler sends nothing.
inline std::unique_ptr<Answer> serve(Poco::Net::HTTPRequestHandlerFactory& factory,
                                     const std::string& bytes) {
    std::unique_ptr<InMemoryRequest> request;
    try {
        request = std::make_unique<InMemoryRequest>(bytes);
    } catch (const Poco::Exception&) {
        return nullptr;
    }
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(factory.createRequestHandler(*request));
    handler->handleRequest(*request, request->response());
    auto& response = static_cast<InMemoryResponse&>(request->response());
    if (!response.sent()) return nullptr;
    return std::make_unique<Answer>(
        Answer{response.getStatus(), response.getReason(), response.text()});
}

}  // namespace tiltor_test
