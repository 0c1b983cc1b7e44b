#pragma once
// The one vocabulary every front end speaks to the machine in: the command socket's paths, the
// panel's buttons, MPF's LISY bytes and the simulation's controls each become Commands.

#include <nlohmann/json.hpp>
#include <string>

namespace tiltor_driver::machine {

/// What is asked: of a kind of item ("solenoids", "lamps", "flippers", "sounds", "displays",
/// "switches", "rules", "simulation", or "machine" for every output at once), the item (its
/// name; a display's number; empty: every item of the kind), the action (empty: tell), and
/// what the action takes (a score, milliseconds, a rule).
struct Command {
    std::string kind;
    std::string item;
    std::string action;
    std::string value;
};

/// What the machine answers: done (with what it tells, if anything), or not done, why, and a
/// code for the why that a client acts on without reading the text.
struct Reply {
    enum class Code {
        done,
        no_such_kind,    // "No item type called motors"
        no_such_item,    // no lamp (switch, pin, display, …) of that name or number
        no_such_action,  // the item has no such action, or the path names no control
        bad_value,       // a score, milliseconds, text or rule that cannot be read
        fault,           // refused: the item's bus was switched off for a fault
    };
    Code code = Code::done;
    /// Why not: "No lamp with name \"Bumper\"!" (empty when done).
    std::string reason;
    /// What it tells, as the command socket sends it; null: nothing.
    nlohmann::json body;

    bool done() const { return code == Code::done; }
};

/// The code as clients read it: "no_such_item", …; "done".
const char* code_name(Reply::Code code);

/// The kinds of item a front end reaches by name ("lamps", …, "rules"): the table's kinds but
/// "machine" and the simulation's.
bool is_item_kind(const std::string& kind);

/// The answer to a command of a kind no front end reaches.
Reply no_such_kind(const std::string& kind);

}  // namespace tiltor_driver::machine
