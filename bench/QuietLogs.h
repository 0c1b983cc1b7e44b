#pragma once
// The driver's own log lines would drown a benchmark's figures: a sink that keeps none.

#include <memory>

#include "tiltor/utility/Log.h"

namespace bench {

inline std::shared_ptr<tiltor_driver::utility::Log> quiet_log() {
    return std::make_shared<tiltor_driver::utility::SilentLog>();
}

}  // namespace bench
