/*
 * Lets a test drive and inspect the simulated board over HTTP. The handler splits the path into
 * segments and answer() matches them by count and words: readings return a JSON object, controls
 * act on the board and return none, which goes out as an empty 200. The helpers that parse numbers
 * throw NotFoundException for text that names nothing, and handleRequest alone turns exceptions
 * into error replies. All handlers share the one board, and the method of the request is not
 * looked at.
 */
#include "networking/simulation/SimulationRequestHandlerFactory.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <algorithm>

#include "networking/HttpReply.h"
#include "networking/output/OutputRequestHandler.h"

namespace tiltor_driver::networking::simulation {
namespace {

using gpio::SimulatedBoard;
using Poco::JSON::Object;

// Only plain decimal 0..63: anything else names no switch.
int switch_address(const std::string& text) {
    // The length is tested before stoi, which therefore sees one or two digits and cannot
    // overflow. "07" is taken as 7, while "-1" and "64" are refused.
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw Poco::NotFoundException("No switch with address \"" + text + "\"!");
    }
    const int address = std::stoi(text);
    if (address >= SimulatedBoard::MATRIX_SIZE) {
        throw Poco::NotFoundException("No switch with address \"" + text + "\"!");
    }
    return address;
}

Object closed_switches(const SimulatedBoard& board) {
    Poco::JSON::Array closed;
    for (int address : board.closed_switches()) closed.add(address);
    Object object;
    object.set("closed", closed);
    return object;
}

// Counted on the steady clock, so the numbers are good for differences between two readings, not
// as a time of day.
int64_t nanoseconds(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Only plain decimal 0..255.
int pin_number(const std::string& text) {
    // The tests run left to right, so stoi is reached only with one to three digits; it would
    // throw its own exception on empty text or letters.
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) >= SimulatedBoard::PIN_COUNT) {
        throw Poco::NotFoundException("No pin \"" + text + "\"!");
    }
    return std::stoi(text);
}

// A plain decimal number up to `most`, as the documents write I2C addresses; else not found.
int decimal(const std::string& text, int most, const std::string& what) {
    // Six digits are enough for the largest limit used here, 600000, and keep stoi within an int.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > most) {
        throw Poco::NotFoundException("No " + what + " \"" + text + "\"!");
    }
    return std::stoi(text);
}

// A fault of the expander at that I2C address: "reset", or "fail" for some milliseconds.
void expander_fault(SimulatedBoard& board, const std::vector<std::string>& segments) {
    // I2C addresses have seven bits, so 127 is the highest.
    const int address = decimal(segments[1], 127, "expander");
    try {
        if (segments.size() == 3 && segments[2] == "reset") return board.reset_expander(address);
        if (segments.size() == 4 && segments[2] == "fail") {
            // At most 600000 ms, which is ten minutes.
            return board.fail_expander(
                address, std::chrono::milliseconds(decimal(segments[3], 600000, "duration")));
        }
    } catch (const std::out_of_range& error) {
        // handleRequest catches only Poco exceptions, so the standard one is translated to become
        // a 404. A NotFoundException from decimal() is not an out_of_range and passes through
        // unchanged.
        throw Poco::NotFoundException(error.what());
    }
    throw Poco::NotFoundException("No simulation control at this path");
}

Object switch_timing(const SimulatedBoard& board, int address) {
    Object object;
    // One copy of the list serves both ends of the search.
    const auto closed = board.closed_switches();
    object.set("closed", std::find(closed.begin(), closed.end(), address) != closed.end());
    object.set("changed_ns", nanoseconds(board.last_switch_change(address)));
    return object;
}

Object pin_timing(const SimulatedBoard& board, int pin) {
    Object object;
    const auto all = board.pins();
    const auto found = all.find(pin);
    // A pin absent from the board's map reads "none"; its level and last rise are still asked for
    // below.
    object.set("mode", found == all.end()                            ? "none"
                       : found->second.mode == gpio::PinMode::output ? "output"
                                                                     : "input");
    object.set("level", board.level(pin));
    object.set("rose_ns", nanoseconds(board.last_rise(pin)));
    return object;
}

Object pins(const SimulatedBoard& board) {
    Object object;
    for (const auto& [pin, state] : board.pins()) {
        Object entry;
        entry.set("mode", state.mode == gpio::PinMode::output ? "output" : "input");
        entry.set("level", state.level);
        // JSON keys are text, so pin 17 is found under "17".
        object.set(std::to_string(pin), entry);
    }
    return object;
}

class SimulationRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit SimulationRequestHandler(std::shared_ptr<SimulatedBoard> board)
        : board(std::move(board)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
        try {
            auto segments = OutputRequestHandler::getPathSegments(request.getURI());
            // Worked out before anything is sent: once send() has written the status line, an
            // exception could no longer become a 404.
            boost::optional<Object> body = answer(*board, segments);
            response.setContentType("text/json");
            std::ostream& out = response.send();
            if (body) body->stringify(out);
        } catch (const Poco::NotFoundException& error) {
            send_error(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, error);
        } catch (const Poco::SyntaxException& error) {  // a broken percent-escape
            send_error(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, error);
        }
    }

private:
    // Each test checks the number of segments before reading one, so no index runs past the end. A
    // path that fits none of them falls through to the exception at the end.
    static boost::optional<Object> answer(SimulatedBoard& board,
                                          const std::vector<std::string>& segments) {
        if (segments.size() == 1 && segments[0] == "pins") return pins(board);
        if (segments.size() == 1 && segments[0] == "switches") return closed_switches(board);
        if (segments.size() == 2 && segments[0] == "switches") {
            return switch_timing(board, switch_address(segments[1]));
        }
        if (segments.size() == 2 && segments[0] == "pins")
            return pin_timing(board, pin_number(segments[1]));
        if (segments.size() == 3 && segments[0] == "switches" &&
            (segments[2] == "close" || segments[2] == "open")) {
            // The address is parsed before the board is touched, so a bad one changes nothing.
            board.set_switch(switch_address(segments[1]), segments[2] == "close");
            return boost::none;
        }
        if (segments.size() == 3 && segments[0] == "wires") {  // /wires/<pin>/<switch>|none
            // "none" is passed as -1, which lies outside the switch addresses 0..63.
            board.wire(pin_number(segments[1]),
                       segments[2] == "none" ? -1 : switch_address(segments[2]));
            return boost::none;
        }
        // Longer paths are let through too, since "fail" has a fourth segment; expander_fault
        // sorts out the rest.
        if (segments.size() >= 3 && segments[0] == "expanders") {
            expander_fault(board, segments);
            return boost::none;
        }
        throw Poco::NotFoundException("No simulation control at this path");
    }

    const std::shared_ptr<SimulatedBoard> board;
};

}  // namespace

// Lists the pins that are outputs and high, as "17, 22", or "none". An input that reads high is
// left out.
std::string high_output_pins(const SimulatedBoard& board) {
    std::string list;
    for (const auto& [pin, state] : board.pins()) {
        if (state.mode == gpio::PinMode::output && state.level == 1) {
            list += (list.empty() ? "" : ", ") + std::to_string(pin);
        }
    }
    return list.empty() ? "none" : list;
}

SimulationRequestHandlerFactory::SimulationRequestHandlerFactory(
    std::shared_ptr<SimulatedBoard> board)
    : board(std::move(board)) {}

// A new handler for each request, owned by the server; the shared pointer keeps the board alive
// while it runs.
Poco::Net::HTTPRequestHandler* SimulationRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest&) {
    return new SimulationRequestHandler(board);
}

}  // namespace tiltor_driver::networking::simulation
