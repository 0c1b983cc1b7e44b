#pragma once

#include <string>

#include "tiltor/output/items/Item.h"

namespace tiltor_driver::output::items::detail {

class Item : public virtual items::Item {
public:
    explicit Item(std::string name) : name(std::move(name)) {}
    std::string get_name() const override { return name; }

private:
    const std::string name;
};

}  // namespace tiltor_driver::output::items::detail
