#pragma once
// The server's settings, as server_config.json and the command line give them: one name per
// setting, the same in both places. Values are checked as they are set.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tiltor/gpio/Boards.h"
#include "tiltor/input/ScanOptions.h"
#include "tiltor/machine/Machine.h"

namespace tiltor_driver::server {

struct ServerSettings {
    static const std::string NOT_SET;
    /// A port setting of "any": a free port the system chooses, said in the start-up output.
    static constexpr int ANY_PORT = -1;

    int input_port = 9980;
    int output_port = 9981;  // reported only
    /// The browser panel's TCP port; 0: no panel.
    int panel_port = 9982;
    /// Whether panel_port was given (file or command line): a default port that is taken only
    /// costs the panel, a chosen one that is taken stops the start.
    bool panel_port_chosen = false;
    /// The address the panel listens on: whoever reaches it can fire coils.
    std::string panel_address = "127.0.0.1";
    /// The LISY front end's TCP port (MPF); 0: none.
    int lisy_port = 0;
    /// The address the LISY front end listens on: whoever reaches it drives the machine.
    std::string lisy_address = "127.0.0.1";
    /// Whether the rule document's rules stand aside while a LISY client is connected.
    bool lisy_document_rules_aside = true;
    std::string input_config = NOT_SET;
    std::string matrix_config = NOT_SET;
    std::string lamp_config = NOT_SET;
    std::string solenoid_config = NOT_SET;
    std::string sound_config = NOT_SET;
    std::string display_config = NOT_SET;
    /// Empty: no switch rules.
    std::string rule_config;
    /// 0: no watchdog.
    std::chrono::milliseconds watchdog{0};
    /// Events a stream client may fall behind before it is cut off.
    long stream_backlog = 10000;
    /// A pass over the switch matrix every period.
    std::chrono::microseconds scan_period{500};
    /// The matrix's settle time after a change of the select lines, and more after a row's.
    std::chrono::nanoseconds settle{800};
    std::chrono::nanoseconds row_settle{0};
    /// The scanner as these settings run it.
    input::ScanOptions scan_options() const;
    /// SCHED_FIFO priority of the scanner; 0: ordinary scheduling.
    int scan_priority = 50;
    /// The CPU the scanner is pinned to; -1: any.
    int scan_cpu = -1;
    /// Locks the process's memory (mlockall), so page faults cannot stall the scanner.
    bool lock_memory = false;
    /// The board the machine hangs on, chosen at run time.
    std::string board = "simulated";
    /// The gpiod board's GPIO chip; empty: the Pi's pin controller, found by its label.
    std::string gpio_chip;
    /// The gpiod board's I2C bus, /dev/i2c-<i2c_bus>.
    int i2c_bus = 1;
    /// The gpiod board's matrix lines through the SoC's registers where it can.
    bool gpio_fast_path = true;
    /// A header pin for a hardware interlock's heartbeat; -1: none.
    int heartbeat_pin = -1;
    /// Whether a heartbeat stopped for good ends the service (a failure status: the safe state
    /// and a restart follow), or the server goes on serving with the coils' power cut.
    bool heartbeat_stop_ends = true;
    /// A header pin wired to every expander's RESET; -1: none.
    int expander_reset_pin = -1;
    /// On the simulated board: (output pin, switch address) pairs, the switch closed while the
    /// pin is high.
    std::vector<std::pair<int, int>> simulated_wires;
    /// The driver's log: only warnings and errors, or a line per command too; the file's size
    /// and how many are kept.
    bool log_warnings_only = false;
    long log_file_kilobytes = 2048;
    int log_files = 4;
    /// Where a start records what it drives, for the safe state; empty: output_record_path().
    std::string output_record;
    /// What the simulated board charges for each call: a model of a Pi's pins and I2C bus.
    gpio::BoardCosts board_costs;

    /// One setting: the same name on the command line and in server_config.json.
    struct Definition {
        std::string name;
        std::string short_name;  // empty: none
        std::string argument;    // empty: a flag without value
        std::string help;
        /// Checks and stores the value; throws config::ConfigError as set() does.
        std::function<void(ServerSettings&, const std::string& value, const std::string& source)>
            apply;
        /// Where a configuration document's path is kept: such a setting is required unless
        /// server_config.json gives it. None for other settings.
        std::string ServerSettings::*document = nullptr;
    };
    /// Every setting, in the order --help lists them.
    static const std::vector<Definition>& definitions();

    /// The board these settings choose, as make_board takes it.
    /// The bus owner runs just below the scanner.
    gpio::BoardSettings board_settings() const;
    /// The machine's documents as the settings name them.
    machine::Documents documents() const;

    /// The output record's file: output_record where set, else outputs.json in the systemd
    /// state directory ($STATE_DIRECTORY) where there is one, else in the working folder.
    std::string output_record_path() const;

    /// Sets the setting called `name` from its text. Returns false for a name that is no
    /// setting. Throws config::ConfigError naming `source` (the file, or "command line"), the
    /// name and the value when the value is unusable.
    bool set(const std::string& name, const std::string& value, const std::string& source);

    /// The port to bind for a port setting: ANY_PORT becomes 0, which the system fills in.
    static int bind_port(int setting) { return setting == ANY_PORT ? 0 : setting; }

    /// For a setting that no longer does what it did: what a person should know (a warning);
    /// empty for every other name.
    static std::string replaced(const std::string& name);
};

}  // namespace tiltor_driver::server
