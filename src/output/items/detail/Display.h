#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "output/items/OutputDisplay.h"
#include "tiltor/utility/Log.h"

namespace tiltor_driver::output::items::detail {

/// The text a display of 7 or 8 digits shows. Writers and the refresh thread meet under the
/// display's lock.
class Display : public OutputDisplay {
public:
    Display(uint8_t address, uint8_t id, unsigned digits, std::shared_ptr<utility::Log> log);

    void write_score(unsigned int score) override;
    void write_content(std::string content) override;
    unsigned get_digits() const override { return digits; }

    uint8_t get_address() const override;
    uint8_t get_id() const override;
    std::string get_content() const override;
    uint8_t get_number() const override;
    std::string get_shown() const override;

private:
    /// `score_string` padded with leading NULs to the digits; a longer text gives all nines.
    std::string fit_score_string(std::string score_string) const;

    const std::shared_ptr<utility::Log> log;
    std::string content;
    const unsigned digits;
    const uint8_t id;
    const uint8_t address;
    mutable std::mutex content_mutex;
};

}  // namespace tiltor_driver::output::items::detail
