#pragma once
// The driver's own log lines would drown a benchmark's figures: a sink that keeps none.

#include <memory>

#include "tiltor/utility/Log.h"

namespace bench {

class QuietLog final : public tiltor_driver::utility::Log {
public:
    void write(tiltor_driver::utility::Severity, const std::string&, const std::string&) override {}
};

inline std::shared_ptr<tiltor_driver::utility::Log> quiet_log() {
    return std::make_shared<QuietLog>();
}

}  // namespace bench
