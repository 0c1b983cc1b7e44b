#pragma once
// The GPIO chip as the gpiod board uses it: lines found, requested once, then read and set.
// One implementation talks to the kernel through libgpiod; tests give their own.

#include <string>
#include <vector>

namespace tiltor_driver::gpio::gpiod {

class LineChip {
public:
    virtual ~LineChip() = default;

    /// The chip's name for messages ("gpiochip0").
    virtual std::string name() const = 0;
    /// What the kernel calls its controller ("pinctrl-bcm2711").
    virtual std::string label() const = 0;
    virtual unsigned line_count() const = 0;
    virtual bool has_line(int offset) const = 0;
    /// Who holds the line now (its consumer); empty when it is free.
    virtual std::string holder(int offset) const = 0;
    /// Requests the lines as inputs (consumer "tiltor"). Throws std::runtime_error.
    virtual void request_inputs(const std::vector<int>& offsets) = 0;
    /// Requests the lines together as outputs, low, pulled down where the kernel can (consumer
    /// "tiltor"); returns the request's number for set_values. Throws std::runtime_error.
    virtual int request_outputs(const std::vector<int>& offsets) = 0;
    /// A requested input line's level. Throws std::runtime_error when the kernel refuses.
    virtual int get_value(int offset) = 0;
    /// Every line of a request, in the order it was requested: one call to the kernel. Throws
    /// std::runtime_error when the kernel refuses.
    virtual void set_values(int request, const std::vector<int>& levels) = 0;
};

}  // namespace tiltor_driver::gpio::gpiod
