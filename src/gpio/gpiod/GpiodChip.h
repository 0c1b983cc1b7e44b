#pragma once

#include <gpiod.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpio/gpiod/LineChip.h"

namespace tiltor_driver::gpio::gpiod {

/// A GPIO chip through libgpiod 1.6.
class GpiodChip : public LineChip {
public:
    /// The chip named (name, path, number or label); empty: the Pi's pin controller, found by
    /// its label. Throws std::runtime_error naming the device and the fix.
    static std::unique_ptr<GpiodChip> open(const std::string& name);
    ~GpiodChip() override;
    GpiodChip(const GpiodChip&) = delete;
    GpiodChip& operator=(const GpiodChip&) = delete;

    std::string name() const override;
    std::string label() const override;
    unsigned line_count() const override;
    bool has_line(int offset) const override;
    std::string holder(int offset) const override;
    void request_inputs(const std::vector<int>& offsets) override;
    int request_outputs(const std::vector<int>& offsets) override;
    int get_value(int offset) override;
    void set_values(int request, const std::vector<int>& levels) override;

private:
    explicit GpiodChip(gpiod_chip* chip);
    gpiod_line_bulk lines_of(const std::vector<int>& offsets) const;

    gpiod_chip* const chip;
    // Each input line is a request of its own, kept from the request: libgpiod reads a line of
    // a bulk request as the bulk's first line, and looking a line up again costs an ioctl.
    std::map<int, gpiod_line*> inputs;     // by offset
    std::vector<gpiod_line_bulk> outputs;  // by request number
};

}  // namespace tiltor_driver::gpio::gpiod
