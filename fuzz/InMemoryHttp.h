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

namespace tiltor_fuzz {

class InMemoryResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    std::ostream& send() override {
        sent_already = true;
        return body;
    }
    void sendFile(const std::string&, const std::string&) override { sent_already = true; }
    void sendBuffer(const void*, std::size_t) override { sent_already = true; }
    void redirect(const std::string&, HTTPStatus) override { sent_already = true; }
    void requireAuthentication(const std::string&) override { sent_already = true; }
    bool sent() const override { return sent_already; }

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

/// Parses `bytes` as the server would and, when it would accept them, has the handler that
/// `factory` makes for them serve the request. A handler that returns without answering is a
/// finding (abort); so is any exception, which libFuzzer reports.
inline void serve(Poco::Net::HTTPRequestHandlerFactory& factory, const uint8_t* data, size_t size) {
    std::unique_ptr<InMemoryRequest> request;
    try {
        request = std::make_unique<InMemoryRequest>(
            std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Poco::Exception&) {
        return;  // refused by the HTTP layer before any handler runs
    }
    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(factory.createRequestHandler(*request));
    handler->handleRequest(*request, request->response());
    if (!request->response().sent()) std::abort();
}

}  // namespace tiltor_fuzz
