#include "gpio/i2c/Mcp23017.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace tiltor_driver::gpio::i2c {
namespace {

// IOCON: BANK 0, SEQOP clear (the address pointer moves on after each byte, so OLATA and OLATB
// go in one transfer), and HAEN set: it does nothing on an MCP23017 (its address pins are
// always on), so IOCON reads 0x08 while the set-up holds and 0x00 after a reset.
constexpr uint8_t IOCON_SET_UP = 0x08;

// GPA7 and GPB7 as inputs can corrupt SDA on current silicon: unused, they are driven low.
constexpr uint16_t OUTPUT_ONLY = 0x8080;

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string register_name(uint8_t reg) {
    switch (reg) {
        case Mcp23017::IOCON:
            return "IOCON";
        case Mcp23017::IODIRA:
            return "IODIRA";
        case Mcp23017::IODIRB:
            return "IODIRB";
        case Mcp23017::OLATA:
            return "OLATA";
        case Mcp23017::OLATB:
            return "OLATB";
        default:
            return "register " + hex(reg);
    }
}

}  // namespace

Mcp23017::Mcp23017(I2cBus& bus, int address) : bus(bus), address(address) {}

std::string Mcp23017::where() const {
    return "the MCP23017 at " + hex(address) + " on " + bus.name();
}

void Mcp23017::probe() {
    bus.check_free(address);
    try {
        bus.read_register(address, IODIRA);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("no MCP23017 answers at I2C address " + hex(address) + " on " +
                                 bus.name() + " (" + error.what() +
                                 "): check the expander's wiring and its i2c_address in the "
                                 "documents (i2cdetect -y <bus> lists what answers)");
    }
}

void Mcp23017::start(uint16_t outputs, uint16_t pulled_up) {
    this->outputs = outputs;
    this->pulled_up = pulled_up;
    set_up();
    for (int port = 0; port < 2; ++port) {
        const uint8_t wanted = expected(port == 0 ? IODIRA : IODIRB, nullptr);
        const uint8_t found = bus.read_register(address, port == 0 ? IODIRA : IODIRB);
        if (found != wanted) {
            throw std::runtime_error(where() + " did not take its directions (port " +
                                     std::string(1, static_cast<char>('A' + port)) + ": wrote " +
                                     hex(wanted) + ", read back " + hex(found) +
                                     "): check its power and its RESET pin (tied high?)");
        }
    }
}

void Mcp23017::set_up() {
    // A chip another program left in bank 1 has IOCON at 0x05 and its latches where bank 0 has
    // IOCON: clearing 0x05 first puts it in bank 0 (in bank 0 it only disables interrupts).
    bus.write_register(address, IOCON_IN_BANK_1, 0);
    bus.write_register(address, IOCON, IOCON_SET_UP);
    // Another program may have left the inputs inverted.
    bus.write_register(address, IPOLA, 0);
    bus.write_register(address, IPOLB, 0);
    bus.write_register(address, OLATA, 0);
    bus.write_register(address, OLATB, 0);
    set_directions(outputs, pulled_up);
}

void Mcp23017::set_directions(uint16_t outputs, uint16_t pulled_up) {
    this->outputs = outputs;
    this->pulled_up = pulled_up;
    // Every pin not driven is pulled up: the inputs asked for, and the unused ones, which
    // would otherwise float.
    const auto pulls = static_cast<uint16_t>(~driven());
    bus.write_register(address, GPPUA, static_cast<uint8_t>(pulls & 0xFF));
    bus.write_register(address, GPPUB, static_cast<uint8_t>(pulls >> 8));
    bus.write_register(address, IODIRA, expected(IODIRA, nullptr));
    bus.write_register(address, IODIRB, expected(IODIRB, nullptr));
}

void Mcp23017::restore(const uint8_t latches[2]) {
    set_up();
    write_latches(latches[0], latches[1]);
}

void Mcp23017::write_latch(int port, uint8_t value) {
    bus.write_register(address, port == 0 ? OLATA : OLATB, value);
}

void Mcp23017::write_latches(uint8_t a, uint8_t b) {
    bus.write_register_pair(address, OLATA, a, b);
}

uint8_t Mcp23017::read_register(uint8_t reg) { return bus.read_register(address, reg); }

uint16_t Mcp23017::driven() const {
    return static_cast<uint16_t>(outputs | (OUTPUT_ONLY & ~pulled_up));
}

uint8_t Mcp23017::expected(uint8_t reg, const uint8_t latches[2]) const {
    switch (reg) {
        case IOCON:
            return IOCON_SET_UP;
        case IODIRA:
            return static_cast<uint8_t>(~driven() & 0xFF);
        case IODIRB:
            return static_cast<uint8_t>(~(driven() >> 8) & 0xFF);
        case OLATA:
            return latches[0];
        case OLATB:
            return latches[1];
        default:
            throw std::logic_error("register " + hex(reg) + " is not checked");
    }
}

std::string Mcp23017::mismatch(const uint8_t latches[2]) {
    for (const uint8_t reg : CHECKED) {
        const uint8_t found = read_register(reg);
        const uint8_t wanted = expected(reg, latches);
        if (found != wanted)
            return register_name(reg) + " read " + hex(found) + ", not " + hex(wanted);
    }
    return "";
}

int Mcp23017::read(int pin) {
    const uint8_t port = bus.read_register(address, pin < 8 ? GPIOA : GPIOB);
    return (port >> (pin & 7)) & 1;
}

Mcp23017::Registers Mcp23017::read_back() {
    Registers found{};
    for (int port = 0; port < 2; ++port) {
        const auto offset = static_cast<uint8_t>(port);
        found.iodir[port] = bus.read_register(address, IODIRA + offset);
        found.gppu[port] = bus.read_register(address, GPPUA + offset);
        found.olat[port] = bus.read_register(address, OLATA + offset);
        found.gpio[port] = bus.read_register(address, GPIOA + offset);
    }
    return found;
}

void Mcp23017::make_safe() {
    const std::pair<uint8_t, uint8_t> safe[] = {
        {OLATA, 0}, {OLATB, 0}, {IODIRA, 0xFF}, {IODIRB, 0xFF}};
    for (const auto& [reg, value] : safe) bus.write_register(address, reg, value);
    // An acknowledgement is not proof: a bus whose data line is stuck low acknowledges
    // everything and takes nothing.
    for (const auto& [reg, value] : safe) {
        const uint8_t found = read_register(reg);
        if (found != value) {
            throw std::runtime_error(register_name(reg) + " read back " + hex(found) + ", not " +
                                     hex(value));
        }
    }
}

}  // namespace tiltor_driver::gpio::i2c
