#pragma once

#include <cstdint>
#include <vector>

#include "tiltor/input/ScanOptions.h"

namespace tiltor_driver::input {

/// The scanning thread of the input side; its whole behaviour is that thread.
class MatrixScanner {
public:
    virtual ~MatrixScanner() = default;
    /// What the scanner has done so far. Thread-safe.
    virtual ScanStatistics statistics() const = 0;
    /// Ends the scanning for good (the thread is joined) and leaves the select lines low. Not
    /// from the scanning thread.
    virtual void stop() = 0;
    /// Once stopped: each switch read in scanning order with the settle time, and again with
    /// `slower` times it; the addresses whose readings differ. Empty before stop().
    virtual std::vector<uint8_t> read_differently(unsigned slower) = 0;
};

}  // namespace tiltor_driver::input
