/*
 * Turns each LISY command into a query or a request to the machine and gives back the bytes to
 * answer, an empty string meaning no answer. Numbers from the wire are looked up in the catalogue,
 * and unknown ones get a status or are ignored with a single warning. Switch changes enter through
 * switch_changed() and wait in a queue that the client empties one per poll. client_arrived() and
 * client_left() bracket a connection; the latter removes the client's rules and turns everything
 * off. The queue and the watchdog's state have a mutex each, and neither is held while a request
 * runs.
 */
#include "transports/lisy/LisyMachine.h"

namespace tiltor_driver::server::lisy {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t NO_CHANGE = 127;
constexpr uint8_t NO_SUCH = 2;       // the status of an item that does not exist
constexpr uint8_t ASCII = 5;         // the display type: a character a byte, no dots
constexpr size_t MOST_DISPLAYS = 7;  // 0x1E-0x24
constexpr uint8_t INVERTED = 0x80;
constexpr uint8_t TRIGGERS = 0x01, RELEASE_ENDS = 0x02;  // hardware rule flags
const std::string HARDWARE_NAME = "tiltor";  // not LISY1/LISY80: MPF numbers coils from zero
const std::string API = "0.10";              // modern lights: their count in two bytes
constexpr uint8_t HALF_BRIGHT = 127;         // a modern light above it is on

// The zero is added as a counted character: appending the literal "\0" would add nothing.
std::string text(const std::string& value) { return value + std::string(1, '\0'); }
std::string byte(unsigned value) { return std::string(1, static_cast<char>(value)); }

std::string hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

LisyMachine::LisyMachine(machine::Machine& machine, Warn warn, Warn inform, Play play,
                         bool document_rules_aside)
    : machine(machine),
      catalogue(machine.catalogue()),
      warn(std::move(warn)),
      inform(std::move(inform)),
      play(std::move(play)),
      document_rules_aside(document_rules_aside) {
    // The index is the coil's LISY number, and an empty name marks a number without a coil.
    // coil_count() has to cover every flipper_number(), as the loop below writes there unchecked.
    // The stored index is the position within solenoids or flippers, which the machine's status
    // queries take.
    coils.resize(catalogue.coil_count());  // the numbers between solenoids and relays: none
    for (size_t i = 0; i < catalogue.solenoids.size(); ++i)
        coils[i] = {catalogue.solenoids[i], false, i};
    for (size_t i = 0; i < catalogue.flippers.size(); ++i)
        coils[catalogue.flipper_number(i)] = {catalogue.flippers[i], true, i};
}

// The one way to change the machine, sounds to be played aside; only set_rule() looks at the
// reply.
machine::Reply LisyMachine::run(const std::string& kind, const std::string& item,
                                const std::string& action, const std::string& value) {
    return machine.execute({kind, item, action, value});
}

// The payload is indexed without size checks: CommandReader has already cut each command to its
// length, for example 10 bytes for HARDWARE_RULE and at least 5 for a fade.
std::string LisyMachine::execute(const Command& c, Clock::time_point now) {
    using namespace command;
    const auto& p = c.payload;
    switch (c.code) {
        case HARDWARE:
        case FIRMWARE_VERSION:
        case API_VERSION:
        case GAME_INFO:
        case LAMP_COUNT:
        case SOLENOID_COUNT:
        case SOUND_COUNT:
        case DISPLAY_COUNT:
        case SWITCH_COUNT:
        case MODERN_LIGHT_COUNT:
            return info(c.code);
        case DISPLAY_DETAILS: {
            const auto display = catalogue.displays.find(
                static_cast<uint8_t>(machine::Catalogue::display_address(p[0])));
            if (p[0] >= MOST_DISPLAYS || display == catalogue.displays.end())
                return byte(0) + byte(0);
            return byte(ASCII) + byte(display->second);
        }
        case LAMP_STATUS:
            if (p[0] >= catalogue.lamps.size()) return byte(NO_SUCH);
            return byte(machine.lamp_on(p[0]));
        case LAMP_ON:
        case LAMP_OFF:
            lamp(p[0], c.code == LAMP_ON);
            return "";
        case FADE_MODERN_LIGHTS:  // first light (2 bytes), fade (2, ignored), count, levels
            // Payload 0, 10, 0, 0, 2, 200, 50 starts at lamp 10 with two levels: lamp 10 goes on
            // and lamp 11 off. A level of exactly 127 is off.
            for (size_t i = 5; i < p.size(); ++i)
                lamp(static_cast<size_t>(p[0]) * 256 + p[1] + (i - 5), p[i] > HALF_BRIGHT);
            return "";
        case SOLENOID_STATUS: {
            // Tests the number itself instead of calling coil(), since the client gets NO_SUCH as
            // its answer and needs no warning.
            if (p[0] >= coils.size() || coils[p[0]].name.empty()) return byte(NO_SUCH);
            const Coil& which = coils[p[0]];
            return byte(which.relay ? machine.flipper_on(which.index)
                                    : machine.solenoid_busy(which.index));
        }
        case SOLENOID_ON:
        case SOLENOID_OFF:
            enable(p[0], c.code == SOLENOID_ON);
            return "";
        case SOLENOID_PULSE: {
            const auto set = pulse_times.find(p[0]);
            // Without a time set for this coil, no length is passed on and the document's pulse
            // applies.
            pulse(p[0], set == pulse_times.end() ? std::nullopt : std::optional(set->second));
            return "";
        }
        case SOLENOID_PULSE_TIME:
            // Only remembered here; a later SOLENOID_PULSE uses it. Rules and pulse-and-hold bring
            // their own times.
            pulse_times[p[0]] = std::chrono::milliseconds(p[1]);
            return "";
        case SOLENOID_RECYCLE_TIME:
            // coil() has already warned when the number is unknown; a relay is passed over
            // silently.
            if (const Coil* which = coil(p[0]); which && !which->relay)
                run("solenoids", which->name, "rest", std::to_string(p[1]));
            return "";
        case SOLENOID_PULSE_AND_HOLD:
            pulse(p[0], std::chrono::milliseconds(p[1]));
            // For a relay this call does the work: pulse() merely warns about it, and enable()
            // switches it on.
            if (p[3] > 0) enable(p[0], true);
            return "";
        case SWITCH_STATUS:
            return switch_status(p[0]);
        case CHANGED_SWITCHES:
            polled(now);
            return next_change();
        case PLAY_SOUND:
            // The first payload byte is not used.
            play_sound(p[1]);
            return "";
        case STOP_SOUNDS:
            for (const auto& [id, name] : catalogue.sounds) run("sounds", name, "stop");
            return "";
        case PLAY_SOUND_FILE:
        case TEXT_TO_SPEECH:
        case SOUND_VOLUME:
            warn_once("unsupported " + hex(c.code),
                      "LISY: command " + hex(c.code) +
                          " (sound files, speech, volume) is not supported by "
                          "this machine; ignored");
            return "";
        case HARDWARE_RULE:
            set_rule(p);
            return "";
        case RESET:
            // Rules and outputs go first, then the times the client had set, then the queued
            // switch changes. The watchdog and the record of warnings already given stay as they
            // are.
            all_off();
            pulse_times.clear();
            for (const auto& name : catalogue.solenoids) run("solenoids", name, "rest", "0");
            {
                std::lock_guard<std::mutex> lock(changes_mutex);
                changes.clear();
                // Cleared together with the queue, or the next poll would report losses from
                // before the reset.
                overflowing = false;
                dropped = 0;
            }
            return byte(0);
        case WATCHDOG: {
            std::lock_guard<std::mutex> lock(watchdog_mutex);
            watchdog_armed = true;
            // A client that missed its time and then resumes shows as armed again.
            watchdog_missed = false;
            last_watchdog = now;
            return byte(0);
        }
        default:
            if (c.code >= DISPLAY_0 && c.code <= DISPLAY_6) {
                // The code gives the index, 0x1E being display 0 and 0x24 display 6; the payload's
                // first byte is the text's length and is left out.
                write_display(static_cast<uint8_t>(c.code - DISPLAY_0),
                              std::vector<uint8_t>(p.begin() + 1, p.end()));
            }
            return "";
    }
}

std::string LisyMachine::info(uint8_t code) const {
    using namespace command;
    switch (code) {
        case HARDWARE:
        case GAME_INFO:
            return text(HARDWARE_NAME);
        case FIRMWARE_VERSION:
            return text(TILTOR_VERSION);
        case API_VERSION:
            return text(API);
        case LAMP_COUNT:
            // The answer has one byte: without the cap, 300 lamps would be reported as 44.
            return byte(static_cast<unsigned>(std::min<size_t>(catalogue.lamps.size(), 255)));
        case SOLENOID_COUNT:
            return byte(static_cast<unsigned>(std::min<size_t>(coils.size(), 255)));
        case SOUND_COUNT:
            // PLAY_SOUND carries the id in one byte, so sounds with a higher id cannot be reached
            // and are not counted.
            return byte(static_cast<unsigned>(
                std::count_if(catalogue.sounds.begin(), catalogue.sounds.end(),
                              [](const auto& s) { return s.first <= 255; })));
        case DISPLAY_COUNT: {
            uint8_t count = 0;
            for (const auto& [number, digits] : catalogue.displays)
                if (number <= MOST_DISPLAYS) count = std::max(count, number);
            return byte(count);
        }
        case SWITCH_COUNT:
            // Fixed, whichever switches exist; switch_status() answers NO_SUCH for an address
            // without one.
            return byte(64);
        default: {  // modern lights: the lamps, numbered alike
            const auto count =
                static_cast<unsigned>(std::min<size_t>(catalogue.lamps.size(), 0xFFFF));
            // High byte first: 300 lamps are sent as 1, 44.
            return byte(count >> 8) + byte(count & 0xFF);
        }
    }
}

std::string LisyMachine::switch_status(uint8_t address) {
    if (catalogue.switch_at(address).empty()) return byte(NO_SUCH);
    return byte(machine.switch_closed(address) ? 1 : 0);
}

void LisyMachine::switch_changed(uint8_t address, bool closed) {
    std::lock_guard<std::mutex> lock(changes_mutex);
    // When the queue is full the newest change is dropped, so those already waiting stay in order
    // without a gap between them.
    if (changes.size() >= MOST_QUEUED_CHANGES) {
        ++dropped;
        overflowing = true;
        return;
    }
    // The top bit carries the state: switch 0x12 is queued as 0x92 when it closes and as 0x12 when
    // it opens. Addresses therefore have to stay below 0x80.
    changes.push_back(static_cast<uint8_t>(address | (closed ? 0x80 : 0)));
}

std::string LisyMachine::next_change() {
    uint64_t lost = 0;
    uint8_t change = NO_CHANGE;
    {
        std::lock_guard<std::mutex> lock(changes_mutex);
        // Reported only once the queue has run empty, so that one overflow gives one warning with
        // the full count, including changes dropped while the client was catching up.
        if (overflowing && changes.empty()) {
            lost = dropped;
            overflowing = false;
            dropped = 0;
        }
        if (!changes.empty()) {
            change = changes.front();
            changes.pop_front();
        }
    }
    // Warned after the lock is released, so that a slow callback cannot hold up switch_changed().
    if (lost > 0) {
        warn("LISY: " + std::to_string(lost) +
             " switch changes were lost: the client polled too "
             "slowly and more than " +
             std::to_string(MOST_QUEUED_CHANGES) + " waited");
    }
    return byte(change);
}

bool LisyMachine::watchdog_expired(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(watchdog_mutex);
    // A gap of exactly WATCHDOG_TIME already counts as expired.
    if (!watchdog_armed || now - last_watchdog < WATCHDOG_TIME) return false;
    // Disarming makes each lapse reported once: further calls return false however much time
    // passes.
    watchdog_armed = false;  // until the next watchdog
    watchdog_missed = true;
    return true;
}

// A missed watchdog is looked at before an armed one, and client_left() does not clear it, so
// "expired" stays visible after the client has gone, until another arrives. The lock also covers
// the client's name and the list of coil limits.
LisyMachine::Client LisyMachine::client() const {
    std::lock_guard<std::mutex> lock(watchdog_mutex);
    return {connected,
            watchdog_missed  ? "expired"
            : watchdog_armed ? "armed"
                             : "off",
            holds_on_solenoids.load(), coil_limits};
}

// Measures the poll rate over windows of at least two seconds. The first poll opens the window and
// completes no interval, hence polls - 1: 201 polls in 2 s are 200 intervals, 100 a second, and a
// wait of up to 10 ms.
void LisyMachine::polled(Clock::time_point now) {
    constexpr auto WINDOW = std::chrono::seconds(2);
    if (polls == 0) polls_since = now;
    ++polls;
    const std::chrono::duration<double> elapsed = now - polls_since;
    if (elapsed < WINDOW) return;
    const double hz = static_cast<double>(polls - 1) / elapsed.count();
    polls = 0;
    // The order matters: a good rate leaves the set untouched, so the first slow window can still
    // give the message, once in this object's life.
    if (hz >= SLOWEST_GOOD_POLL_HZ || !warned.insert("slow polls").second) return;
    inform("LISY: the client asks for changed switches about " +
           std::to_string(static_cast<int>(hz + 0.5)) + " times a second, so a switch can wait " +
           std::to_string(static_cast<int>(1000 / std::max(hz, 1.0))) +
           " ms before the game hears of it; for MPF set poll_hz: 1000 "
           "in the lisy: section of its machine config");
}

void LisyMachine::client_arrived(const std::string& who) {
    {
        std::lock_guard<std::mutex> lock(watchdog_mutex);
        // The newcomer starts without a watchdog, whatever state the previous client left behind.
        watchdog_armed = watchdog_missed = false;
        connected = who;
    }
    if (document_rules_aside) run("rules", "", "stand_aside", who);
}

void LisyMachine::client_left() {
    // The client's rules and outputs go before the standing of the document's rules is changed, so
    // the two sets do not act together.
    all_off();
    if (document_rules_aside) run("rules", "", "stand_aside", "");
    {
        std::lock_guard<std::mutex> lock(watchdog_mutex);
        watchdog_armed = false;  // the watchdog was the client's: nobody feeds it now
        connected.clear();
    }
    // The next client opens a new window; otherwise the time without a connection would count as
    // slow polling.
    polls = 0;
}

void LisyMachine::all_off() {
    // Rules go before the outputs: one still set could fire its coil again after everything was
    // turned off. `ruled` holds just the rules the machine accepted.
    for (const auto& number : ruled) run("rules", rule_name(number), "remove");
    ruled.clear();
    run("machine", "", "all_off");
}

// The number is wider than a byte because a modern light's comes in two.
void LisyMachine::lamp(size_t number, bool on) {
    if (number >= catalogue.lamps.size()) {
        warn_once("lamp " + std::to_string(number),
                  "LISY: no lamp " + std::to_string(number) + " (this machine has " +
                      std::to_string(catalogue.lamps.size()) + "); ignored");
        return;
    }
    // Stated, not waited for: the bus writes each expander port once per turn however many of
    // its lamps changed.
    run("lamps", catalogue.lamps[number], "set", on ? "on" : "off");
}

// The pointer leads into `coils`, which the constructor sizes once. Null means there is no such
// coil, and the warning has then been given.
const LisyMachine::Coil* LisyMachine::coil(uint8_t number) {
    if (number < coils.size() && !coils[number].name.empty()) return &coils[number];
    warn_once("coil " + std::to_string(number),
              "LISY: no coil " + std::to_string(number) +
                  " (solenoids count from 0, flipper relays from 64); ignored");
    return nullptr;
}

void LisyMachine::pulse(uint8_t number, std::optional<std::chrono::milliseconds> length) {
    const Coil* which = coil(number);
    if (!which) return;
    if (!which->relay) {
        // Only tells of the limit; the length asked for goes to the machine unchanged.
        if (length) cut_to_document(number, *which, *length, "pulse");
        // Never longer than the document's pulse.
        run("solenoids", which->name, "pulse", length ? std::to_string(length->count()) : "");
        return;
    }
    warn_once("pulse " + which->name, "LISY: flipper relay \"" + which->name +
                                          "\" is switched, not pulsed; a pulse was ignored");
}

void LisyMachine::enable(uint8_t number, bool on) {
    const Coil* which = coil(number);
    if (!which) return;
    if (which->relay) {
        run("flippers", which->name, on ? "activate" : "deactivate");
        return;
    }
    if (!on) {
        run("solenoids", which->name, "release");
        return;
    }
    // A coil held at full power burns: it gets one pulse.
    run("solenoids", which->name, "pulse");
    warn_once("enable " + which->name, "LISY: solenoid \"" + which->name +
                                           "\" cannot be held on (it would burn): pulsed once "
                                           "instead");
}

void LisyMachine::write_display(uint8_t index, const std::vector<uint8_t>& characters) {
    const int address = machine::Catalogue::display_address(index);
    const auto display = catalogue.displays.find(static_cast<uint8_t>(address));
    if (display == catalogue.displays.end()) {
        warn_once("display " + std::to_string(index),
                  "LISY: no display " + std::to_string(index) + "; ignored");
        return;
    }
    run("displays", std::to_string(address), "write_text", bcd_text(characters, display->second));
}

// With 6 digits, "1,234" becomes "  1234" and "12345678" becomes "345678": short text is padded on
// the left, long text loses its leading characters. Commas and dots are dropped before the length
// is compared, so they cost no position.
std::string LisyMachine::bcd_text(const std::vector<uint8_t>& characters, size_t digits) {
    // A BCD display forms digits only: a comma or dot would take a position of its own, so it
    // goes; anything else (a space, a letter) is a blank. Right-aligned, as MPF aligns text.
    std::string text;
    for (uint8_t c : characters) {
        if (c == ',' || c == '.') continue;
        text += c >= '0' && c <= '9' ? static_cast<char>(c) : ' ';
    }
    if (text.size() > digits) return text.substr(text.size() - digits);
    return std::string(digits - text.size(), ' ') + text;
}

void LisyMachine::play_sound(uint8_t id) {
    const auto found = catalogue.sounds.find(id);
    if (found == catalogue.sounds.end()) {
        warn_once("sound " + std::to_string(id),
                  "LISY: no sound with id " + std::to_string(id) + "; ignored");
        return;
    }
    // Goes through the callback given at construction, not through run(), which the stop command
    // uses.
    play(found->second);
}

// One name for each coil number, so that setting, removing and all_off() mean the same rule.
std::string LisyMachine::rule_name(uint8_t coil) const {
    return "mpf coil " + std::to_string(coil);
}

void LisyMachine::set_rule(const std::vector<uint8_t>& p) {
    // Byte 1 is the switch with its inversion bit. Bytes 8 and 9 are only compared with zero
    // below, and bytes 2, 3 and 5 are not read.
    const uint8_t number = p[0], first = p[1], pulse_ms = p[4], hold_power = p[6], flags = p[7];
    const Coil* which = coil(number);
    if (!which) return;
    // Handled before the switch is looked at, so a removal works whatever the switch byte holds.
    if (flags == 0 && p[8] == 0 && p[9] == 0) {  // all flags clear: the rule goes
        run("rules", rule_name(number), "remove");
        ruled.erase(number);
        return;
    }
    // A switch byte of 0x85 means switch 5, inverted; the low seven bits are the address, and the
    // inversion is refused below.
    const uint8_t address = first & 0x7F;
    const std::string switch_name = catalogue.switch_at(address);
    if (switch_name.empty() || (first & INVERTED) || !(flags & TRIGGERS)) {
        limited(number, "a rule for coil " + std::to_string(number) + " \"" + which->name +
                            "\" on switch " + std::to_string(address) +
                            " cannot be carried out (no such switch, an inverted switch, or no "
                            "trigger); ignored");
        return;
    }
    nlohmann::json rule = {{"switch", switch_name}};
    if (which->relay) {
        rule["hold"] = which->name;  // a relay follows its switch
    } else {
        rule["pulse"] = which->name;
        rule["milliseconds"] = pulse_ms;
        cut_to_document(number, *which, std::chrono::milliseconds(pulse_ms), "rule's pulse");
        if (hold_power > 0 && (flags & RELEASE_ENDS)) {
            // Counts every such rule, while the warning is given once per solenoid.
            ++holds_on_solenoids;
            warn_once("hold " + which->name,
                      "LISY: solenoid \"" + which->name +
                          "\" cannot be held on by a rule (it would burn): it pulses instead");
        }
    }
    const auto reply = run("rules", rule_name(number), "set", rule.dump());
    if (!reply.done())
        return limited(
            number, "a rule for coil " + std::to_string(number) + " was refused: " + reply.reason);
    // Noted only after the machine accepted the rule, since all_off() removes whatever is in this
    // set.
    ruled.insert(number);
}

void LisyMachine::warn_once(const std::string& what, const std::string& text) {
    // insert() reports true for a new key only. The keys begin with the kind of item, so lamp 3
    // and coil 3 are warned of separately.
    if (warned.insert(what).second) warn(text);
}

// Keyed by the coil alone: the first limit met is warned of and kept for client(), and later ones
// for the same coil are passed over, whatever their kind. The list thus holds at most one text per
// coil number.
void LisyMachine::limited(uint8_t number, const std::string& text) {
    if (!warned.insert("limited " + std::to_string(number)).second) return;
    warn("LISY: " + text);
    std::lock_guard<std::mutex> lock(watchdog_mutex);
    coil_limits.push_back(text);
}

void LisyMachine::cut_to_document(uint8_t number, const Coil& which,
                                  std::chrono::milliseconds asked, const char* what) {
    const long longest = static_cast<long>(machine.solenoid_pulse(which.index).count());
    // Only compares and reports. With a document's pulse of 30 ms, a request for 30 passes
    // silently and one for 50 is recorded.
    if (asked.count() <= longest) return;
    limited(number, "coil " + std::to_string(number) + " \"" + which.name + "\": a " + what +
                        " of " + std::to_string(asked.count()) + " ms was asked, it lasts " +
                        std::to_string(longest) +
                        " ms (its document's pulse; a longer one needs a longer pulse there)");
}

}  // namespace tiltor_driver::server::lisy
