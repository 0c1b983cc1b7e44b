/*
 * Builds a machine from its documents and keeps it in Parts, to which the Machine methods pass
 * their calls. Construction checks the documents, writes the output record, obtains the board,
 * builds the drivers on it, and then adds rules, item lists, status and heartbeat. Commands go
 * through carry_out on the shared MachineParts, while reads by index use item pointers gathered at
 * the start. The machine ends in two stages, switch_off and then shutdown, each of which does its
 * work once and in a fixed order.
 */
#include "tiltor/machine/Machine.h"

#include <mutex>
#include <sstream>

#include "machine/BringUp.h"
#include "machine/CommandTable.h"
#include "machine/DocumentFiles.h"
#include "machine/MachineState.h"
#include "machine/SimulationCommands.h"
#include "safety/OutputRecordFile.h"
#include "tiltor/utility/DriverLog.h"
#include "tiltor/utility/Threads.h"

namespace tiltor_driver::machine {
namespace {

// Lamps, solenoids, flippers and switches keep their order in the configuration, and the first
// three are later found by that index. Sounds are keyed by id and displays by address, so a
// repeated key would keep the last entry.
Catalogue catalogue_of(const MachineConfiguration& configuration) {
    Catalogue catalogue;
    const auto& output = *configuration.output;
    for (const auto& lamp : output.lamps) catalogue.lamps.push_back(lamp.name);
    for (const auto& solenoid : output.solenoids) catalogue.solenoids.push_back(solenoid.name);
    for (const auto& flipper : output.flippers) catalogue.flippers.push_back(flipper.name);
    for (const auto& sound : output.sounds) catalogue.sounds[sound.id] = sound.name;
    for (const auto& display : output.displays)
        catalogue.displays[display.address] = display.digits;
    for (const auto& each : configuration.input->switches)
        catalogue.switches.push_back({each.name, each.address});
    return catalogue;
}

// Before anything is driven: a crash from then on leaves the record for the safe state.
void record_outputs(const MachineConfiguration& configuration, const Options& options) {
    // A simulated board has no real outputs to make safe, and an empty path turns the record off.
    if (options.board.name == "simulated" || options.output_record.empty()) return;
    try {
        safety::write_output_record(options.output_record,
                                    gpio::output_record(configuration.plan, options.board));
    } catch (const std::exception& error) {
        // A record that cannot be written is only warned about; the machine still starts.
        TILTOR_LOG(*options.reports, warning) << std::string("output-record: ") + error.what() +
                                                     "; --safe-state will go by the documents";
    }
}

std::shared_ptr<rules::RuleEngine> build_rules(const std::string& document, const Options& options,
                                               const Drivers& drivers, utility::Log& log) {
    const int bus_priority = utility::threads::RULE_OUTPUTS.priority(options.scan.priority);
    if (document.empty()) {
        // Without an engine, rule listings are empty and commands on a named rule find none.
        if (!options.rules_at_run_time) return nullptr;
        // An empty rule document yields an engine without rules, so that rules can still be set by
        // command later.
        std::istringstream none(R"({"rules": []})");
        return rules::get_RuleEngine(none, drivers.input, drivers.output, bus_priority, log);
    }
    std::ifstream rules = open_document(document);
    // The document is checked against the real drivers' items, but no engine is made, so no switch
    // acts on an output.
    if (options.rules_checked_only) {
        rules::check_rules(rules, *drivers.input, *drivers.output, log);
        return nullptr;
    }
    return rules::get_RuleEngine(rules, drivers.input, drivers.output, bus_priority, log);
}

constexpr std::chrono::milliseconds DISPLAY_STALL_LIMIT(1000);

// A machine nobody listens to tells nobody.
Options told_somebody(Options options) {
    // Works on a copy, so the caller's options keep their null; the constructor still looks at
    // those to choose where the board reports. After this, reports can be used without a null
    // check.
    if (!options.reports) options.reports = std::make_shared<utility::SilentLog>();
    return options;
}

}  // namespace

// Everything behind a Machine. Members are destroyed in reverse order of declaration, so the
// heartbeat, whose callback uses this object, goes before the mutex and strings it writes, and the
// drivers and rules go before the log.
class Machine::Parts {
public:
    Parts(const Documents& documents, std::shared_ptr<gpio::Board> board, const Options& given)
        : options(told_somebody(given)),
          log(options.log ? options.log : std::make_shared<utility::DriverLog>()) {
        // Must live until build_machine returns, since the streams handed over refer to it.
        OpenDocuments files(documents);
        parts.drivers = build_machine(
            files.streams(), options.scan,
            [&](const MachineConfiguration& configuration) {
                // The documents hold and nothing is driven yet: the record, then the board.
                record_outputs(configuration, options);
                // The configuration is at hand only inside this callback, so what is needed of it
                // later is copied out now.
                parts.catalogue = catalogue_of(configuration);
                // The board says its own lines where the machine's reports go, or where it
                // always did when nobody listens to those.
                parts.board =
                    board ? std::move(board) : gpio::make_board(options.board, given.reports);
                // Null for a real board. The type decides, not the board's name in the options, so
                // a simulated board handed in by the caller is recognised too.
                parts.simulated = std::dynamic_pointer_cast<gpio::SimulatedBoard>(parts.board);
                if (parts.simulated && !options.log_pin_operations)
                    parts.simulated->set_logging(false);
                return parts.board;
            },
            log);
        // Comes after build_machine, because rules are tied to the switches and outputs of the
        // finished drivers.
        parts.rules = build_rules(documents.rules, options, parts.drivers, *log);
        index_items();
        status = std::make_unique<MachineStatus>(parts);
        const int pin = options.board.interlock.heartbeat;
        // A negative pin means no heartbeat: the pointer stays null and the status stays "off".
        if (pin >= 0) {
            TILTOR_LOG(*options.reports, info)
                << "Heartbeat: pin " + std::to_string(pin) +
                       " toggles every 0.5 ms while every real-time thread goes on";
            heartbeat = std::make_unique<safety::Heartbeat>(
                parts.board, pin, progress(),
                safety::Heartbeat::Options{
                    std::chrono::microseconds(500),
                    utility::threads::HEARTBEAT.priority(options.scan.priority)},
                [this](const std::string& stalled) {
                    // Recorded before the handler is told, so a status read from the handler
                    // onwards already gives the reason.
                    set_heartbeat("stopped", stalled);
                    TILTOR_LOG(*this->options.reports, critical) << "Heartbeat: " + stalled;
                    this->options.heartbeat_stopped(stalled);
                });
            // The heartbeat may already have stopped by now; set_heartbeat then keeps "stopped",
            // so this cannot hide it.
            set_heartbeat("beating", "");
        }
    }

    // The catalogue's lamps, relays and solenoids, for a read by index without a look-up.
    void index_items() {
        // A name the driver does not know still takes a slot, as a null pointer, so index i here
        // stays index i in the catalogue.
        const auto& output = *parts.drivers.output;
        for (const auto& name : parts.catalogue.lamps)
            lamps.push_back(output.get_lamp(name).value_or(nullptr));
        for (const auto& name : parts.catalogue.flippers)
            flippers.push_back(output.get_flipper(name).value_or(nullptr));
        for (const auto& name : parts.catalogue.solenoids)
            solenoids.push_back(output.get_solenoid(name).value_or(nullptr));
    }

    template <typename Item>
    static const Item* at(const std::vector<std::shared_ptr<Item>>& items, size_t index) {
        return index < items.size() ? items[index].get() : nullptr;  // null: none
    }

    // As "state" tells it: off while the board holds every output low.
    bool is_on(const output::items::SwitchedOutput* item) const {
        // Takes a null item as off. The bus is asked last, and so only for an item that is
        // activated.
        return item && item->is_activated() && bus_fault(parts).empty();
    }

    // What /status says of the heartbeat; a status request may come while it stops or ends.
    void set_heartbeat(const std::string& state, const std::string& why) {
        std::lock_guard<std::mutex> lock(heartbeat_mutex);
        // Even the "off" of a later switch_off does not replace it, so the reason for the stop
        // stays readable.
        if (heartbeat_state == "stopped") return;  // for good
        heartbeat_state = state;
        heartbeat_stop = why;
    }
    nlohmann::json heartbeat_status() const {
        // Both strings are read under one lock, so a state is never paired with another state's
        // reason.
        std::lock_guard<std::mutex> lock(heartbeat_mutex);
        return {{"heartbeat", heartbeat_state}, {"heartbeat_stop", heartbeat_stop}};
    }

    std::vector<safety::Progress> progress() const {
        // The counters below capture shared pointers by value, so a list handed out by
        // Machine::progress keeps the driver and board objects alive by itself.
        const auto input = parts.drivers.input;
        const auto output = parts.drivers.output;
        std::vector<safety::Progress> all{
            {"the scanner", [input] { return input->get_scan_statistics().passes; }},
            {"the pulse timer", [output] { return output->get_pulse_timer_turns(); }},
            // Each digit counts (a digit waits for the bus); a slow display burns no coil, so
            // only one stalled for far longer than a bus fault lasts stops the heartbeat.
            {"the display refresh",
             [output] { return output->get_refresh_passes() + output->get_display_digits(); },
             DISPLAY_STALL_LIMIT}};
        const auto board = parts.board;
        // The number of buses is fixed here, at one counter each. Each counter captures its own
        // index and checks it against fresh statistics on every call, giving 0 should that bus be
        // absent.
        const size_t buses = board->bus_statistics().size();
        for (size_t bus = 0; bus < buses; ++bus) {
            all.push_back({"the I2C bus's owner", [board, bus] {
                               const auto statistics = board->bus_statistics();
                               return bus < statistics.size() ? statistics[bus].turns : 0;
                           }});
        }
        return all;
    }

    void switch_off() {
        // The flag is set before the steps, so when shutdown calls this after an explicit
        // switch_off, nothing is done twice.
        if (switched_off) return;
        switched_off = true;
        // The watchdog first: its expiry must not act on a machine being switched off.
        if (parts.watchdog) parts.watchdog->stop();
        // Rules go before the outputs, so that a switch closing meanwhile does not switch one on
        // again.
        if (parts.rules) parts.rules->disable_all();
        // Before the hold, which it would take for a fault: a stop is none.
        heartbeat.reset();
        // The heartbeat is gone by now, so its callback can no longer write the state after this.
        set_heartbeat("off", "");
        // The board is held low first, which covers all outputs at once; the driver then brings
        // its items to their safe state.
        parts.board->hold_low();
        parts.drivers.output->switch_to_safe_state();
    }

    void shutdown() {
        // Both bring_up_check and the destructor come here, so a second call has to do nothing.
        if (shut_down) return;
        shut_down = true;
        switch_off();
        // A command that raced the hold may have written before it: its item is switched off too.
        parts.drivers.output->switch_to_safe_state();
        // Last: until here a switch could still have ended a hold rule's relay.
        parts.drivers.input->stop_scanning();
        if (parts.simulated) {
            TILTOR_LOG(*options.reports, info)
                << "Simulated board: output pins high after shutdown: " +
                       high_output_pins(*parts.simulated);
        }
    }

    const Options options;
    // Kept until the drivers and the rules, which write to it, are gone.
    const std::shared_ptr<utility::Log> log;
    MachineParts parts;
    std::unique_ptr<MachineStatus> status;
    // These three run parallel to the catalogue's lists and may hold null pointers; read them
    // through at(), which also handles an index past the end.
    std::vector<std::shared_ptr<output::items::Lamp>> lamps;
    std::vector<std::shared_ptr<output::items::Flipper>> flippers;
    std::vector<std::shared_ptr<output::items::Solenoid>> solenoids;
    mutable std::mutex heartbeat_mutex;  // guards the two below
    std::string heartbeat_state = "off";
    std::string heartbeat_stop;
    std::unique_ptr<safety::Heartbeat> heartbeat;  // none without a heartbeat pin
    bool switched_off = false;
    bool shut_down = false;
};

// A null board makes the constructor build one from options.board.
Machine::Machine(const Documents& documents, const Options& options)
    : Machine(documents, nullptr, options) {}

Machine::Machine(const Documents& documents, std::shared_ptr<gpio::Board> board,
                 const Options& options)
    : parts(std::make_unique<Parts>(documents, std::move(board), options)) {}

// Switches the machine off even when its owner never called shutdown, while all the parts still
// exist.
Machine::~Machine() { parts->shutdown(); }

Reply Machine::execute(const Command& command) { return carry_out(command, parts->parts); }

const Catalogue& Machine::catalogue() const { return parts->parts.catalogue; }

bool Machine::lamp_on(size_t index) const { return parts->is_on(Parts::at(parts->lamps, index)); }

bool Machine::flipper_on(size_t index) const {
    return parts->is_on(Parts::at(parts->flippers, index));
}

bool Machine::solenoid_busy(size_t index) const {
    const auto* solenoid = Parts::at(parts->solenoids, index);
    return solenoid && solenoid->is_busy();
}

// Zero stands for an index without a solenoid.
std::chrono::milliseconds Machine::solenoid_pulse(size_t index) const {
    const auto* solenoid = Parts::at(parts->solenoids, index);
    return solenoid ? solenoid->pulse_length() : std::chrono::milliseconds(0);
}

// An address without a switch reads as open.
bool Machine::switch_closed(uint8_t address) const {
    for (const auto& state : parts->parts.drivers.input->get_switches())
        if (state.address == address) return state.closed;
    return false;
}

const std::shared_ptr<input::InputDriver>& Machine::switch_events() const {
    return parts->parts.drivers.input;
}

nlohmann::json Machine::state(bool numbered) const { return machine_state(parts->parts, numbered); }

nlohmann::json Machine::status() const {
    nlohmann::json status = parts->status->now();
    // Merges the two heartbeat keys into the status object, replacing keys of the same name.
    status.update(parts->heartbeat_status());
    return status;
}

std::vector<safety::Progress> Machine::progress() const { return parts->progress(); }

bool Machine::simulated() const { return parts->parts.simulated != nullptr; }

void Machine::start_watchdog(std::chrono::milliseconds timeout) {
    // A timeout of zero means no watchdog, and feeding is then a no-op.
    if (timeout.count() == 0) return;
    MachineParts& p = parts->parts;
    // The callback holds copies of the shared pointers and not the Machine, so it does not depend
    // on this object's address or lifetime.
    p.watchdog = std::make_shared<safety::Watchdog>(
        timeout,
        [rules = p.rules, output = p.drivers.output, reports = parts->options.reports, timeout] {
            // Rules first: one still enabled could switch a relay on again right after the next
            // line switched it off. Lamps and solenoids are left alone.
            if (rules) rules->disable_all();
            output->deactivate_all_flipper_relays();
            TILTOR_LOG(*reports, warning)
                << "Watchdog: no command for " + std::to_string(timeout.count()) +
                       " ms, flipper relays switched off and switch rules disabled";
        });
}

// A one-way check: it shuts the machine down and releases the board, so the machine cannot be run
// afterwards.
BringUpReport Machine::bring_up_check() {
    BringUpReport report;
    report.board = parts->parts.board->describe();
    input::InputDriver& input = *parts->parts.drivers.input;
    // Needs the scanner running, so it comes before the shutdown; the settle report needs it
    // stopped, so it comes after. The drivers outlive the shutdown, which keeps `input` valid for
    // both.
    report.switches = closed_at_start(input);
    parts->shutdown();
    const auto settle = settle_report(input, parts->options.scan);
    report.switches.insert(report.switches.end(), settle.begin(), settle.end());
    // Comes last, once the settle report has taken its readings.
    parts->parts.board->release();
    return report;
}

void Machine::switch_off() { parts->switch_off(); }

void Machine::shutdown() { parts->shutdown(); }

// Like the two functions after it, this reads and checks the documents without making a board, so
// it drives nothing; a bad document throws.
gpio::PinPlan Machine::pin_plan(const Documents& documents) {
    return read_documents(documents).plan;
}

std::vector<std::string> Machine::pi_refusals(const Documents& documents) {
    // Kept whole, because the plan tells which pins are refused and `pins` describes each of them.
    const MachineConfiguration configuration = read_documents(documents);
    std::vector<std::string> lines;
    for (const auto& refused : gpio::pi_refusals(configuration.plan))
        lines.push_back(configuration.pins.describe(refused));
    return lines;
}

Catalogue Machine::read_catalogue(const Documents& documents) {
    return catalogue_of(read_documents(documents));
}

}  // namespace tiltor_driver::machine
