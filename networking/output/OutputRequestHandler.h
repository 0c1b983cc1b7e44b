#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandler.h>

#include <boost/optional.hpp>
#include <memory>
#include <string>
#include <vector>

#include "output/OutputDriver.h"

namespace tiltor_driver::networking {

/// Serves one output command: the path alone says what to do (method, query, headers and body
/// are ignored). Unknown types, items and actions answer 404, an unreadable score 400, with the
/// reason in the status line.
class OutputRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit OutputRequestHandler(std::shared_ptr<output::OutputDriver> output_driver);

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

    /// The non-empty, percent-decoded segments of the URI's path.
    static std::vector<std::string> getPathSegments(const std::string& uri);

private:
    using Listing = boost::optional<Poco::JSON::Object>;

    Listing parseRequest(const std::string& item_type, const std::string& item_name,
                         const std::string& action, const std::string& score);
    Listing parseSolenoid(const std::string& item_name, const std::string& action);
    Listing parseLamp(const std::string& item_name, const std::string& action);
    Listing parseSound(const std::string& item_name, const std::string& action);
    Listing parseFlipper(const std::string& item_name, const std::string& action);
    Listing parseDisplay(const std::string& item_name, const std::string& action,
                         const std::string& score);

    const std::shared_ptr<output::OutputDriver> output_driver;
};

}  // namespace tiltor_driver::networking
