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

/// What the machine answers: done (with what it tells, if anything), or not done and why
/// (refused: the item's bus was switched off for a fault, which the reason names).
struct Reply {
    enum class Status { done, not_found, bad_request, refused };
    Status status = Status::done;
    /// Why not: "No lamp with name \"Bumper\"!" (empty when done).
    std::string reason;
    /// What it tells, as the command socket sends it; null: nothing.
    nlohmann::json body;

    bool done() const { return status == Status::done; }
};

}  // namespace tiltor_driver::machine
