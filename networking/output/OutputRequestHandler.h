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

    /// The segments after the item type: /<type>/<item_name>/<action>/<score>.
    struct Command {
        std::string item_name;
        std::string action;
        std::string score;
    };

private:
    using Listing = boost::optional<Poco::JSON::Object>;

    /// By a table of the item types.
    Listing parseRequest(const std::string& item_type, const Command& command);
    Listing parseSolenoid(const Command& command);
    Listing parseLamp(const Command& command);
    Listing parseSound(const Command& command);
    Listing parseFlipper(const Command& command);
    Listing parseDisplay(const Command& command);
    Listing parseSwitch(const Command& command);
    Listing parseRule(const Command& command);

    const CommandTargets targets;
    output::OutputDriver* const output_driver;
};

}  // namespace tiltor_driver::networking
