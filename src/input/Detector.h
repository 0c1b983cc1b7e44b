#pragma once

namespace tiltor_driver::input {

/// The scanning thread of the input side; its whole behaviour is that thread.
class Detector {
public:
    virtual ~Detector() = default;
};

}  // namespace tiltor_driver::input
