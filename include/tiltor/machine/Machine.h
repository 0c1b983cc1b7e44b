#pragma once
// The pinball machine: opened from its documents and its board, commanded in Commands, watched
// through its switch events. It owns every real-time thread (the scanner and the delivery, each
// I2C bus's owner, the pulse timer, the display refresh, the rules' bus worker, the watchdog and
// the heartbeat) and stops them in the safe order. Every front end goes through it.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tiltor/gpio/Boards.h"
#include "tiltor/input/InputDriver.h"
#include "tiltor/input/ScanOptions.h"
#include "tiltor/machine/Catalogue.h"
#include "tiltor/machine/Command.h"
#include "tiltor/safety/Heartbeat.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::machine {

/// The machine's documents, each by what it holds (paths).
struct Documents {
    std::string input_pins;  // input_config.json: the matrix's lines
    std::string matrix;      // the switches
    std::string solenoids;   // solenoids and flipper relays
    std::string lamps;
    std::string sounds;
    std::string displays;
    std::string rules;  // empty: none
};

/// The documents under their usual names (input_config.json, matrix_config.json, …,
/// rule_config.json) in `folder`; with no rule document unless `with_rules`.
inline Documents documents_in(const std::string& folder, bool with_rules) {
    return {folder + "/input_config.json",
            folder + "/matrix_config.json",
            folder + "/solenoid_config.json",
            folder + "/lamp_config.json",
            folder + "/sound_config.json",
            folder + "/display_config.json",
            with_rules ? folder + "/rule_config.json" : ""};
}

using Say = std::function<void(const std::string&)>;

struct Options {
    gpio::BoardSettings board;
    input::ScanOptions scan;
    /// A rule engine even without a rule document: a client (MPF) sets rules at run time.
    bool rules_at_run_time = false;
    /// The rule document read and checked, but no rule set up: a check of the machine, where a
    /// switch closed at start must not fire a coil.
    bool rules_checked_only = false;
    /// Where the outputs the machine drives are recorded, before any is driven, for a safe state
    /// after a crash; empty: not recorded (the simulated board never is: its outputs end with it).
    std::string output_record;
    /// The simulated board's line for each pin operation (a bring-up check leaves them out).
    bool log_pin_operations = true;
    /// Where the drivers and the rules write their lines; none: driver.log and standard output
    /// (utility/DriverLog.h).
    std::shared_ptr<utility::Log> log;
    /// Told what went wrong (warnings), what is only worth knowing (info) and that the machine
    /// is unsafe (critical); none: nobody is told. The board the machine makes says its own
    /// lines (its bus, its devices) here too; with none, on standard error.
    std::shared_ptr<utility::Log> reports;
    /// Told once, on the heartbeat's thread, why the heartbeat stopped for good (after the
    /// critical report).
    Say heartbeat_stopped = [](const std::string&) {};
};

/// What the bring-up check found: the board's lines, then the switches' (closed at start, the
/// settle).
struct BringUpReport {
    std::vector<std::string> board;
    std::vector<std::string> switches;
};

class Machine final {
public:
    /// Reads and checks every document, records the outputs, has the board claim every pin and
    /// starts the threads (the heartbeat too, with the board's heartbeat pin). Throws
    /// config::ConfigError naming document, item and key, or std::runtime_error naming the file
    /// or device; when it throws, nothing has been driven.
    Machine(const Documents& documents, const Options& options);
    /// The same on `board` (a model of a board, say), not on the one the options name.
    Machine(const Documents& documents, std::shared_ptr<gpio::Board> board, const Options& options);
    /// shutdown(), then every thread joined.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    /// Carries out one command, on the caller's thread. Thread-safe.
    Reply execute(const Command& command);

    /// The items in the documents' order, with their LISY numbers.
    const Catalogue& catalogue() const;
    /// An item by its place in the catalogue, as its "state" tells it but read without a
    /// command: a lamp or flipper relay on (never while the board holds every output low), a
    /// solenoid busy (pulsing or resting) and its document's pulse, a switch closed (by matrix
    /// address, as the scanner holds it). False (zero) for no such item. Thread-safe.
    bool lamp_on(size_t index) const;
    bool flipper_on(size_t index) const;
    bool solenoid_busy(size_t index) const;
    std::chrono::milliseconds solenoid_pulse(size_t index) const;
    bool switch_closed(uint8_t address) const;
    /// What an input::EventHandler subscribes to: every accepted switch change.
    const std::shared_ptr<input::InputDriver>& switch_events() const;
    /// Everything the panel shows: switches, lamps, relays, coils (busy), sounds (playing),
    /// displays, rules and the watchdog, each item with its LISY number when `numbered`.
    nlohmann::json state(bool numbered) const;
    /// The machine's part of /status: the scanner, each I2C bus, the displays' pace, the rules,
    /// the watchdog and the heartbeat ("off", "beating" or "stopped", and why it stopped).
    nlohmann::json status() const;
    /// Each real-time thread's rounds, for a watchdog over them.
    std::vector<safety::Progress> progress() const;
    /// Whether the board is the simulated one (the "simulation" commands work).
    bool simulated() const;

    /// From now on, `timeout` without a "watchdog" command disables the rules and releases the
    /// flipper relays (one warning). A zero timeout starts nothing.
    void start_watchdog(std::chrono::milliseconds timeout);

    /// For bringing a machine up: waits for a few passes, names the switches closed at start,
    /// stops the machine and reads every switch with the settle time and with ten times it.
    BringUpReport bring_up_check();

    /// At a stop, before the front ends end, for good: the watchdog stops, the rules are
    /// disabled, the heartbeat stops, every output goes low and is held low (a command still
    /// running cannot switch one on again). A second call does nothing.
    void switch_off();
    /// switch_off(), then every output low once more and the scanning stops. Call it once nothing
    /// else commands the machine; a second call does nothing.
    void shutdown();

    /// tiltor_server --safe-state: best effort, past every failure, from the record `record`
    /// (else from the documents, else every expander address). Each failure to `log` as an
    /// error, the rest as info; 0 when every output known was reached, else 1.
    static int drive_safe_state(const Documents& documents, const gpio::BoardSettings& board,
                                const std::string& record, utility::Log& log);
    /// Every pin the documents use, read and checked as the machine reads them; drives nothing.
    static gpio::PinPlan pin_plan(const Documents& documents);
    /// What the Pi's gpiod board would refuse of the documents' pins, one line each naming the
    /// document, item and key, as a start on that board would stop; drives nothing.
    static std::vector<std::string> pi_refusals(const Documents& documents);
    /// The catalogue the machine of those documents would have; drives nothing.
    static Catalogue read_catalogue(const Documents& documents);

private:
    class Parts;
    const std::unique_ptr<Parts> parts;
};

}  // namespace tiltor_driver::machine
