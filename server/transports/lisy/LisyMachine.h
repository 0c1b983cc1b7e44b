#pragma once
// What MPF's LISY commands do on this machine, and what they answer: each becomes machine
// Commands, and what it asks of an item is read from the machine by catalogue index, with the
// items numbered as the machine's catalogue says (switches count 64; lamps are also its modern
// lights; displays are told ASCII, shown as BCD digits). Lamps are stated, never waited for.
// Where tiltor's safety differs from what MPF asks, the safe behaviour wins (see execute()).
// execute() and all_off() run on the LISY connection's thread; switch_changed() on the input
// driver's delivery thread; watchdog_expired() on any.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tiltor/machine/Machine.h"
#include "transports/lisy/CommandReader.h"

namespace tiltor_driver::server::lisy {

class LisyMachine {
public:
    using Clock = std::chrono::steady_clock;
    using Warn = std::function<void(const std::string&)>;
    /// Plays the sound of that name.
    using Play = std::function<void(const std::string&)>;

    static constexpr size_t MOST_QUEUED_CHANGES = 1024;
    static constexpr std::chrono::seconds WATCHDOG_TIME{1};
    /// A client polling "changed switches" more slowly than this is told (once, for
    /// information): a switch waits up to a poll's interval before the game hears of it. MPF
    /// on a loaded host polls ~200 times a second whatever its poll_hz.
    static constexpr double SLOWEST_GOOD_POLL_HZ = 100;

    /// `warn` takes every warning, `inform` what is only worth knowing; `play` plays a sound
    /// without keeping the caller waiting. With `document_rules_aside`, the rule document's
    /// rules stand aside while a client is connected: the client rules the machine.
    LisyMachine(machine::Machine& machine, Warn warn, Warn inform, Play play,
                bool document_rules_aside = true);

    /// Carries out one command at `now` and returns its answer (empty: none is expected).
    std::string execute(const Command& command, Clock::time_point now = Clock::now());
    /// Queues an accepted switch change for "changed switches".
    void switch_changed(uint8_t address, bool closed);
    /// Once a watchdog has come: true (once) when none came for WATCHDOG_TIME before `now`.
    bool watchdog_expired(Clock::time_point now);
    /// Every output off (lamps, flipper relays, coils, sounds) and the client's rules gone.
    void all_off();
    /// Who is connected ("the LISY client 127.0.0.1:5000"; empty: nobody) and its watchdog:
    /// "off" until its first, then "armed"; "expired" once one was missed. Thread-safe.
    struct Client {
        std::string who;
        std::string watchdog;
        /// Hold rules set on a solenoid so far (it pulses instead: held on, it would burn):
        /// a config whose numbers point a flipper at a coil.
        uint64_t holds_on_solenoids = 0;
        /// What MPF asked of a coil and did not get (a pulse cut to the document's, a rule
        /// refused), one line per coil.
        std::vector<std::string> coil_limits;
    };
    Client client() const;
    /// A client connected (`who` names it): it starts without a watchdog, and the rule
    /// document's rules stand aside for it unless they are kept.
    void client_arrived(const std::string& who);
    /// The client went: all_off(), its watchdog goes with it, the document's rules come back.
    void client_left();

private:
    struct Coil {
        std::string name;  // empty: no coil has that number
        bool relay = false;
        size_t index = 0;  // in the catalogue's solenoids, or its flipper relays
    };

    std::string info(uint8_t code) const;
    std::string switch_status(uint8_t address);
    std::string next_change();
    /// Counts the client's polls and warns once when it polls too slowly.
    void polled(Clock::time_point now);
    void lamp(size_t number, bool on);
    /// None: the document's pulse.
    void pulse(uint8_t number, std::optional<std::chrono::milliseconds> length);
    void enable(uint8_t number, bool on);
    void write_display(uint8_t index, const std::vector<uint8_t>& characters);
    /// MPF's ASCII text as a BCD display of `digits` shows it (see write_text).
    static std::string bcd_text(const std::vector<uint8_t>& characters, size_t digits);
    void play_sound(uint8_t id);
    void set_rule(const std::vector<uint8_t>& payload);
    /// The coil of that number, or none (with one warning).
    const Coil* coil(uint8_t number);
    /// The warning, the first time `what` happens.
    void warn_once(const std::string& what, const std::string& text);
    /// The first limit met on a coil: warned and kept for /status.
    void limited(uint8_t number, const std::string& text);
    /// A limit when `asked` is longer than the coil's document pulse.
    void cut_to_document(uint8_t number, const Coil& which, std::chrono::milliseconds asked,
                         const char* what);
    std::string rule_name(uint8_t coil) const;

    /// The machine's reply to the command (its failure is MPF's: it names what is not there).
    machine::Reply run(const std::string& kind, const std::string& item, const std::string& action,
                       const std::string& value = "");

    machine::Machine& machine;
    const machine::Catalogue& catalogue;
    const Warn warn;
    const Warn inform;
    const Play play;
    const bool document_rules_aside;
    std::vector<Coil> coils;
    std::map<uint8_t, std::chrono::milliseconds> pulse_times;  // as MPF set them
    std::set<uint8_t> ruled;                                   // coils MPF set a rule for
    std::set<std::string> warned;
    std::atomic<uint64_t> holds_on_solenoids{0};

    std::mutex changes_mutex;  // guards the three below
    std::deque<uint8_t> changes;
    bool overflowing = false;
    uint64_t dropped = 0;

    mutable std::mutex watchdog_mutex;  // guards the five below
    bool watchdog_armed = false;
    bool watchdog_missed = false;
    Clock::time_point last_watchdog;
    std::string connected;
    std::vector<std::string> coil_limits;

    // The polls of "changed switches" since `polls_since` (the connection's thread only).
    uint64_t polls = 0;
    Clock::time_point polls_since;
};

}  // namespace tiltor_driver::server::lisy
