#pragma once

#include <string>

namespace tiltor_driver::output::items {

/// Anything the output driver holds by name. A virtual base of every item interface.
class Item {
public:
    virtual ~Item() = default;
    virtual std::string get_name() const = 0;
};

}  // namespace tiltor_driver::output::items
