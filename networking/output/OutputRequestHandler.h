#pragma once

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandler.h>

#include <boost/optional.hpp>
#include <memory>
#include <string>
#include <vector>

#include "networking/output/CommandTargets.h"

namespace tiltor_driver::networking {

/// Serves one command: the path alone says what to do (method, query, headers and body are
/// ignored). Unknown types, items and actions answer 404, an unreadable score 400, with the
/// reason in the status line.
class OutputRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit OutputRequestHandler(CommandTargets targets);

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
    Listing parseSwitch(const std::string& item_name, const std::string& action);
    Listing parseRule(const std::string& item_name, const std::string& action);

    const CommandTargets targets;
    output::OutputDriver* const output_driver;
};

}  // namespace tiltor_driver::networking
