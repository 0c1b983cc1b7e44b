/*
 * Records which outputs a machine drives and later uses that record, without the original plan or
 * board object, to bring them to a safe state. A gpiod record goes to the device-level routine, a
 * simulated one needs nothing, and another board is rebuilt by name, claimed and released.
 */
#include "gpio/SafeState.h"

#include "gpio/gpiod/DeviceI2cBus.h"
#include "gpio/gpiod/GpiodChip.h"
#include "gpio/gpiod/SafeStateDrive.h"

namespace tiltor_driver::gpio {

OutputRecord output_record(const PinPlan& plan, const BoardSettings& settings) {
    OutputRecord record{settings.name,
                        settings.gpio_chip,
                        settings.i2c_bus,
                        plan.outputs,
                        plan.expanders,
                        false,
                        settings.interlock.expander_reset};
    // A negative pin means not wired: heartbeat 17 with expander_reset -1 appends just 17.
    for (int pin : {settings.interlock.heartbeat, settings.interlock.expander_reset}) {
        if (pin >= 0) record.outputs.push_back(pin);
    }
    return record;
}

OutputRecord every_expander(const BoardSettings& settings) {
    OutputRecord record{settings.name, settings.gpio_chip, settings.i2c_bus, {}, {}, true, -1};
    // All eight share pin base 0, since no plan assigns them one.
    for (int address = 0x20; address <= 0x27; ++address) record.expanders.push_back({0, address});
    return record;
}

SafeStateResult drive_safe_state(const OutputRecord& record, utility::Log& log) {
    if (record.board == "gpiod") {
        // The openers capture copies of these values, but the log by reference.
        const std::string chip = record.gpio_chip;
        const int bus = record.i2c_bus;
        return gpiod::drive_safe_state(
            record, [chip] { return gpiod::GpiodChip::open(chip); },
            [bus, &log] { return std::make_unique<gpiod::DeviceI2cBus>(bus, log); });
    }
    SafeStateResult result;
    if (record.board == "simulated") return result;  // its outputs ended with the process
    // Any other board: it takes its pins whole and lets them go safe.
    try {
        // An unknown board name throws here and becomes a failure entry.
        auto board = make_board({record.board, record.gpio_chip, record.i2c_bus, {}, 0, {}});
        board->claim({record.expanders, {}, record.outputs, std::nullopt});
        board->release();
        // Counted after release returned, so a throw leaves both counts at 0.
        result.lines = record.outputs.size();
        result.expanders = record.expanders.size();
    } catch (const std::exception& error) {
        result.failures.push_back("the " + record.board + " board: " + error.what());
    }
    return result;
}

}  // namespace tiltor_driver::gpio
