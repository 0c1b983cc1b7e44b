/*
 * Drives a 16-pin I2C expander one register at a time. Writes are merged into a cached latch per
 * port and sent only when it differs from what was last sent, while reads ask the chip each time.
 * start() and make_safe() reset that cache together with the chip's own latches.
 */
#include "gpio/gpiod/Mcp23017.h"

#include <cstdio>
#include <stdexcept>

namespace tiltor_driver::gpio::gpiod {
namespace {

constexpr uint8_t SEQUENTIAL_OFF = 0x20;  // IOCON.SEQOP: each transfer names its register

}  // namespace

Mcp23017::Mcp23017(I2cBus& bus, int address) : bus(bus), address(address) {}

void Mcp23017::probe() {
    try {
        // The value is dropped; only whether the transfer succeeds matters.
        bus.read_register(address, IODIRA);
    } catch (const std::runtime_error& error) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", address);
        throw std::runtime_error(std::string("no MCP23017 answers at I2C address ") + hex + " on " +
                                 bus.name() + " (" + error.what() +
                                 "): check the expander's wiring and its i2c_address in the "
                                 "documents (i2cdetect -y <bus> lists what answers)");
    }
}

void Mcp23017::start(uint16_t outputs) {
    bus.write_register(address, IOCON, SEQUENTIAL_OFF);
    // Latches are cleared before the directions, so pins that become outputs start low.
    bus.write_register(address, OLATA, 0);
    bus.write_register(address, OLATB, 0);
    latch[0] = latch[1] = written[0] = written[1] = 0;
    // A set direction bit means input, hence the inversion: outputs 0x0103 writes 0xFC to port A
    // and 0xFE to port B.
    bus.write_register(address, IODIRA, static_cast<uint8_t>(~outputs & 0xFF));
    bus.write_register(address, IODIRB, static_cast<uint8_t>(~(outputs >> 8) & 0xFF));
}

void Mcp23017::write(int pin, int level) {
    // Pin 10 becomes bit 0x04 of port 1.
    const uint8_t bit = static_cast<uint8_t>(1u << (pin & 7));
    write_port(pin >> 3, bit, level ? bit : 0);
}

void Mcp23017::write_port(int port, uint8_t mask, uint8_t bits) {
    // Bits outside the mask keep their level: latch 0x05 with mask 0x03 and bits 0x02 becomes
    // 0x06.
    latch[port] = static_cast<uint8_t>((latch[port] & ~mask) | (bits & mask));
    if (latch[port] == written[port]) return;
    bus.write_register(address, port == 0 ? OLATA : OLATB, latch[port]);
    written[port] = latch[port];  // a failed transfer is made good by the port's next write
}

int Mcp23017::read(int pin) {
    const uint8_t port = bus.read_register(address, pin < 8 ? GPIOA : GPIOB);
    return (port >> (pin & 7)) & 1;
}

void Mcp23017::make_safe() {
    bus.write_register(address, OLATA, 0);
    bus.write_register(address, OLATB, 0);
    latch[0] = latch[1] = written[0] = written[1] = 0;
    bus.write_register(address, IODIRA, 0xFF);
    bus.write_register(address, IODIRB, 0xFF);
}

}  // namespace tiltor_driver::gpio::gpiod
