#pragma once
// The driver's own log lines would drown a benchmark's figures: off, once the driver built last
// has configured its loggers (each driver built sets them up anew).

#include <easylogging++.h>

namespace bench {

inline void quiet_logs() {
    el::Configurations quiet;
    quiet.setToDefault();
    quiet.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureAllLoggers(quiet);
}

}  // namespace bench
